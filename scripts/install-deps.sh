#!/usr/bin/env bash
# Installs the system packages and the pinned npm packages this project needs.
# Safe to run repeatedly: apt-get and npm ci skip what is already in place.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-svg-dev libqt6svg6 qt6-qpa-plugins libgl-dev libxkbcommon-dev
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript qml6-module-qtquick
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qttest qml6-module-qtquick-dialogs
  qml6-module-qt-labs-folderlistmodel qml6-module-qtquick-shapes
  qt6-shadertools-dev qt6-shader-baker
  qtkeychain-qt6-dev
  libqt6sql6-sqlite libsodium-dev libzxcvbn-dev
  # diceware ships the EFF long word list, which the build compiles into the passphrase generator.
  diceware
  qt6-httpserver-dev qt6-websockets-dev
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools libsecret-1-0
  gcr xdotool x11-utils
  # A tray (XEmbed) on the test display, for the tray icon's tests.
  trayer
  # Auto-type on X11 (XTEST); its test switches layouts and reads the keymap before and after.
  libxtst-dev x11-xkb-utils x11-xserver-utils
  polkitd util-linux mount
  # The browser extension: its end-to-end test runs Debian's Chromium, and Firefox ESR to see
  # that the same extension reaches the app there; logins are matched to pages by the public
  # suffix list.
  chromium firefox-esr publicsuffix
  fonts-roboto fonts-dejavu-core
  curl ca-certificates
  desktop-file-utils appstream librsvg2-bin dpkg-dev file
  g++-mingw-w64-x86-64-posix
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v java >/dev/null; then missing+=(default-jre-headless); fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then missing+=(nodejs npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi

# puppeteer-core for the browser extension's end-to-end test (it drives /usr/bin/chromium and
# downloads no browser of its own).
if [ -f tests/browser/package-lock.json ]; then
  if [ ! -d tests/browser/node_modules ] ||
     [ tests/browser/package-lock.json -nt tests/browser/node_modules/.package-lock.json ]; then
    (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
