# Platform features: each is an interface in src/platform with implementations chosen here.

find_package(Qt6Keychain QUIET)
if(Qt6Keychain_FOUND)
    set(OSTREL_SECURE_STORE "keychain")
else()
    # The null store refuses every operation: there is no insecure fallback.
    message(WARNING "QtKeychain not found: the master key store will refuse every operation")
    set(OSTREL_SECURE_STORE "null")
endif()
message(STATUS "Secure store: ${OSTREL_SECURE_STORE}")

# Biometric and device-credential verification: Windows Hello on Windows (C++/WinRT, MSVC),
# polkit and fprintd over the system bus where Qt has D-Bus, otherwise the null verifier,
# which answers no to everything.
# Locking the vault when the desktop session locks or the machine sleeps: Windows' session and
# power notices on Windows, the screen savers and logind where Qt has D-Bus, otherwise nothing
# asks for it.
# Where the keychain is the Secret Service (Linux), a read that found nothing is checked for a
# record that is only locked.
find_package(Qt6 QUIET COMPONENTS DBus)
set(OSTREL_VERIFICATION "null")
set(OSTREL_SESSION_LOCK "null")
set(OSTREL_LOCKED_SECRET_PROBE "null")
if(WIN32)
    set(OSTREL_SESSION_LOCK "windows")
    if(MSVC)
        set(OSTREL_VERIFICATION "windows_hello")
    endif()
elseif(Qt6DBus_FOUND AND UNIX AND NOT APPLE)
    set(OSTREL_VERIFICATION "polkit")
    set(OSTREL_SESSION_LOCK "dbus")
    set(OSTREL_LOCKED_SECRET_PROBE "dbus")
endif()
if(OSTREL_VERIFICATION STREQUAL "null")
    message(WARNING "No platform verification: biometric unlock will never be offered")
endif()
if(OSTREL_SESSION_LOCK STREQUAL "null")
    message(WARNING "No session lock watch: the vault will not lock with the desktop")
endif()
message(STATUS "Verification: ${OSTREL_VERIFICATION}")
message(STATUS "Session lock: ${OSTREL_SESSION_LOCK}")
# polkit reads action files from this folder only, whatever the install prefix.
set(OSTREL_POLKIT_ACTIONS_DIR "/usr/share/polkit-1/actions" CACHE PATH
    "Where the polkit action of the vault unlock is installed")

# Auto-type (typing an entry into another program's window, and its global shortcut): SendInput
# and RegisterHotKey on Windows, Xlib with XTEST and XKB where X11 is (refusing at run time in a
# Wayland session), otherwise an auto-type that is never available.
set(OSTREL_AUTO_TYPE "null")
if(WIN32)
    set(OSTREL_AUTO_TYPE "windows")
elseif(UNIX AND NOT APPLE)
    find_package(X11 QUIET)
    if(X11_FOUND AND X11_Xtst_FOUND AND X11_xkbcommon_FOUND)
        set(OSTREL_AUTO_TYPE "x11")
    endif()
endif()
if(OSTREL_AUTO_TYPE STREQUAL "null")
    message(WARNING "No auto-type: Xlib, XTest or xkbcommon not found")
endif()
message(STATUS "Auto-type: ${OSTREL_AUTO_TYPE}")

# Starting with the desktop session: an XDG autostart entry on Linux and the BSDs, a value under
# HKCU\...\Run on Windows, otherwise never.
set(OSTREL_AUTOSTART "null")
if(WIN32)
    set(OSTREL_AUTOSTART "windows")
elseif(UNIX AND NOT APPLE)
    set(OSTREL_AUTOSTART "xdg")
endif()
message(STATUS "Autostart: ${OSTREL_AUTOSTART}")

# The tray icon: Qt Widgets' QSystemTrayIcon (XEmbed or StatusNotifierItem on Linux, the
# notification area on Windows), which makes the program a QApplication; without Qt Widgets
# there is no icon and closing the window quits.
find_package(Qt6 QUIET COMPONENTS Widgets)
if(Qt6Widgets_FOUND)
    set(OSTREL_TRAY "widgets")
else()
    message(WARNING "Qt Widgets not found: no tray icon")
    set(OSTREL_TRAY "null")
endif()
message(STATUS "Tray: ${OSTREL_TRAY}")
