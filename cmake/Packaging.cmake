# Packages made of the install: a Debian package on Linux (cpack -G DEB), an MSI on Windows
# (cpack -G WIX). The README gives the commands.

set(CPACK_PACKAGE_NAME "ostrel")
set(CPACK_PACKAGE_VENDOR "Ostrel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${OSTREL_APP_SUMMARY}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${OSTREL_HOMEPAGE_URL}")
set(CPACK_PACKAGE_CONTACT "Ostrel <packages@ostrel.app>")
set(CPACK_STRIP_FILES ON)

# Debian: under /usr, the shared libraries' packages found by dpkg-shlibdeps; what the program
# loads at run time without linking it (QML modules, Qt plugins) is added when the package is
# made (cmake/DebianRuntimeDepends.cmake).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${OSTREL_APP_SUMMARY}
 A password vault for the desktop: an account, a local lock with a master
 password, and a vault that syncs through the cloud.")
if(NOT WIN32)
    set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
endif()
set(OSTREL_QMLIMPORTSCANNER "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_LIBEXECS}/qmlimportscanner")
set(OSTREL_QML_IMPORTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_QML}")
set(OSTREL_QT_PLUGINS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/CPackProjectConfig.cmake.in"
               "${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake")

# Windows (not run on these machines: see the README's platform section): an MSI whose upgrade
# code never changes, so that a newer one replaces an older one.
set(CPACK_WIX_UPGRADE_GUID "6A0E1C52-8F0B-4C4B-9E35-2D7F4B1A9C63")
set(CPACK_WIX_PRODUCT_ICON "${PROJECT_SOURCE_DIR}/data/icons/app.ico")
set(CPACK_WIX_PROGRAM_MENU_FOLDER ".")
set(CPACK_WIX_LICENSE_RTF "${PROJECT_SOURCE_DIR}/data/packaging/license.rtf")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${OSTREL_APP_NAME}")
set(CPACK_PACKAGE_EXECUTABLES "ostrel;${OSTREL_APP_NAME}")

if(WIN32)
    set(CPACK_GENERATOR "WIX")
else()
    set(CPACK_GENERATOR "DEB")
endif()
include(CPack)
