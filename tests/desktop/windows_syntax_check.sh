#!/usr/bin/env bash
# windows_syntax_check.sh SOURCE GENERATED QT_INCLUDE KEYCHAIN_INCLUDE
# Compiles the sources that only a Windows build compiles, for syntax only, with MinGW-w64's
# Windows headers and this machine's Qt headers: a Windows build is never made here. The
# Windows Hello verifier needs C++/WinRT from the Windows SDK, which MinGW lacks: not checked.
set -euo pipefail
source_dir=$1 generated=$2 qt=$3 keychain=$4
compiler=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++ || true)
if [ -z "$compiler" ]; then
    echo "SKIPPED: MinGW-w64 is not installed (scripts/install-deps.sh installs it)"
    exit 77
fi
# QtKeychain's headers are included as <qt6keychain/...>: a folder of their own, without the
# rest of /usr/include, whose Linux headers would shadow Windows'.
includes=$(mktemp -d)
trap 'rm -rf "$includes"' EXIT
ln -s "$keychain" "$includes/qt6keychain"
failed=0
for file in platform/instance_channel_name_windows.cpp platform/windows_session_lock_watcher.cpp \
    platform/session_lock_watcher.cpp \
    platform/clipboard.cpp platform/keychain_secure_store.cpp platform/verification.cpp \
    platform/autostart.cpp platform/windows_autostart.cpp \
    platform/tray_icon.cpp platform/widgets_tray_icon.cpp platform/windows_auto_type.cpp \
    browser_protocol/browser_socket.cpp browser_protocol/public_suffix_list.cpp \
    browser_host/standard_streams.cpp browser_bridge/host_manifests.cpp \
    browser_bridge/browser_integration.cpp \
    services/vault_import.cpp services/vault_export.cpp; do
    if "$compiler" -std=c++20 -fsyntax-only -DUNICODE -D_UNICODE -DNOMINMAX \
        -DOSTREL_SECURE_STORE_KEYCHAIN -DOSTREL_SESSION_LOCK_WINDOWS \
        -DOSTREL_VERIFICATION_WINDOWS_HELLO -DOSTREL_AUTOSTART_WINDOWS -DOSTREL_TRAY_WIDGETS \
        -I "$source_dir/src" -I "$generated" -I "$qt" -I "$qt/QtCore" -I "$qt/QtGui" \
        -I "$qt/QtNetwork" -I "$qt/QtWidgets" -I "$qt/QtQml" -I "$includes" \
        "$source_dir/src/$file"; then
        echo "ok: $file"
    else
        echo "FAILED: $file"
        failed=1
    fi
done
exit "$failed"
