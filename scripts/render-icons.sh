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
# The README's picture of the icon at 256 and 48 px, on a light and a dark ground. librsvg
# reads images only beside or below its SVG: the sheet is written among the icons for a moment.
sheet="$icons/sheet.svg"
trap 'rm -f "$sheet"' EXIT
cat >"$sheet" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="720" height="340">
  <rect width="360" height="340" fill="#f4f7f6"/>
  <rect x="360" width="360" height="340" fill="#1d2322"/>
  <image x="24" y="24" width="256" height="256" xlink:href="hicolor/256x256/app.png"/>
  <image x="296" y="128" width="48" height="48" xlink:href="hicolor/48x48/app.png"/>
  <image x="384" y="24" width="256" height="256" xlink:href="hicolor/256x256/app.png"/>
  <image x="656" y="128" width="48" height="48" xlink:href="hicolor/48x48/app.png"/>
  <g font-family="Roboto" font-size="16" text-anchor="middle">
    <text x="152" y="312" fill="#1d2322">256 px</text>
    <text x="320" y="200" fill="#1d2322">48 px</text>
    <text x="512" y="312" fill="#e8efed">256 px</text>
    <text x="680" y="200" fill="#e8efed">48 px</text>
  </g>
</svg>
SVG
rsvg-convert "$sheet" -o "$icons/../../docs/screenshots/app-icon.png"
