#!/usr/bin/env bash
# package_test.sh SOURCE BUILD PROJECT AUTH_PORT FIRESTORE_PORT APP_ID VERSION_LINE
# Makes the Debian package from the suite's own build (BUILD, configured for the suite's
# backend; a second, Release build of the program would take as long again as the rest of the
# suite), installs it with dpkg, runs `ostrel --version`, starts the installed program on the
# suite's display until its first frame, removes it, and checks that nothing of it is left
# under /usr. What is packaged, and how, is the same as from the Release build the README's
# command makes. Needs root; exit 77 (skipped) without it.
set -euo pipefail
source_dir=$1 build=$2 project=$3 auth_port=$4 firestore_port=$5 app_id=$6 version_line=$7
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: installing a package needs root (CI runs the suite as root)"
    exit 77
fi
for tool in dpkg dpkg-deb dpkg-shlibdeps cpack; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)"; exit 1; }
done

work=$(mktemp -d /tmp/ostrel-package.XXXXXX)
cmake --build "$build" -j"$(nproc)" --target ostrel
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
deb=$(ls "$work"/package/*.deb)
package=$(dpkg-deb -f "$deb" Package)
echo "Package $deb: Depends: $(dpkg-deb -f "$deb" Depends)"

program=""
cleanup() {
    [ -z "$program" ] || kill "$program" 2>/dev/null || true
    dpkg -s "$package" >/dev/null 2>&1 && dpkg -r "$package" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# A package left by an earlier run would hide what this one leaves.
if dpkg -s "$package" >/dev/null 2>&1; then dpkg -r "$package" >/dev/null; fi
find /usr -xdev | sort >"$work/before"

# The pages' logins are matched by the system's public suffix list, which no library links.
dpkg-deb -f "$deb" Depends | grep -qw publicsuffix ||
    { echo "FAIL: the package does not depend on publicsuffix"; exit 1; }
dpkg -i "$deb"
for path in /usr/bin/ostrel /usr/bin/ostrel-browser-host /usr/share/applications/$app_id.desktop \
    /usr/share/metainfo/$app_id.metainfo.xml /usr/share/icons/hicolor/scalable/apps/$app_id.svg \
    /usr/share/icons/hicolor/48x48/apps/$app_id.png; do
    [ -e "$path" ] || { echo "FAIL: $path is not installed"; exit 1; }
done
version=$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/ostrel --version)
[ "$version" = "$version_line" ] || { echo "FAIL: --version said '$version'"; exit 1; }
echo "ostrel --version: $version"

# The installed program alone: run from / with a fresh home and no paths into the build.
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
(cd / && exec env -u QML_IMPORT_PATH -u QML2_IMPORT_PATH -u QT_PLUGIN_PATH -u LD_LIBRARY_PATH \
    HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_DATA_HOME="$work/home/.local/share" OSTREL_REPORT_FIRST_FRAME=1 \
    /usr/bin/ostrel) 2>"$work/program.log" &
program=$!
for _ in $(seq 600); do
    grep -q "first frame" "$work/program.log" && break
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q "first frame" "$work/program.log"; then
    echo "FAIL: the installed program drew no frame:"
    cat "$work/program.log"
    exit 1
fi
grep "first frame" "$work/program.log"
kill "$program"
wait "$program" 2>/dev/null || true
program=""

dpkg -r "$package"
find /usr -xdev | sort >"$work/after"
# Caches that the desktop's triggers (update-desktop-database, gtk-update-icon-cache) keep for
# every package are not the package's own.
left=$(comm -13 "$work/before" "$work/after" |
    grep -vE '^/usr/share/(applications/mimeinfo\.cache|icons/hicolor/icon-theme\.cache)$' || true)
if [ -n "$left" ]; then
    echo "FAIL: left under /usr after dpkg -r:"
    echo "$left"
    exit 1
fi
echo "Removed; nothing left under /usr"
