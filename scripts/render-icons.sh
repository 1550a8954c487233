#!/usr/bin/env bash
# Renders the program's icon (data/icons/app.svg) to the committed PNG sizes of the hicolor
# theme and to the Windows icon (data/icons/app.ico, PNG entries). Run it after changing the
# SVG; tests/app/test_app_icon.cpp fails while the two disagree.
# Needs rsvg-convert (Debian librsvg2-bin, installed by scripts/install-deps.sh) and python3.
set -euo pipefail
icons=$(cd "$(dirname "$0")/../data/icons" && pwd)
sizes=(16 24 32 48 64 128 256 512)
for s in "${sizes[@]}"; do
    mkdir -p "$icons/hicolor/${s}x${s}"
    rsvg-convert -w "$s" -h "$s" "$icons/app.svg" -o "$icons/hicolor/${s}x${s}/app.png"
done
# Windows takes PNG-compressed entries up to 256 px.
python3 - "$icons" 16 24 32 48 64 128 256 <<'PY'
import struct, sys
icons, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
images = [open(f"{icons}/hicolor/{s}x{s}/app.png", "rb").read() for s in sizes]
out = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for s, data in zip(sizes, images):
    out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open(f"{icons}/app.ico", "wb").write(out + b"".join(images))
PY
