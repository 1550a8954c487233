# The program as the desktop knows it: a desktop entry, the icon in the hicolor theme and the
# AppStream metainfo, all named by OSTREL_APP_ID. They install under the component
# "desktop_integration", so that the tests can install them alone to validate them.

set(OSTREL_DESKTOP_FILE "${PROJECT_BINARY_DIR}/desktop/${OSTREL_APP_ID}.desktop")
set(OSTREL_METAINFO_FILE "${PROJECT_BINARY_DIR}/desktop/${OSTREL_APP_ID}.metainfo.xml")
configure_file("${PROJECT_SOURCE_DIR}/data/desktop/app.desktop.in" "${OSTREL_DESKTOP_FILE}" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/data/desktop/app.metainfo.xml.in" "${OSTREL_METAINFO_FILE}"
               @ONLY)

# The PNG sizes committed beside the SVG (scripts/render-icons.sh makes them).
set(OSTREL_ICON_SIZES 16 24 32 48 64 128 256 512)

if(UNIX AND NOT APPLE)
    install(FILES "${OSTREL_DESKTOP_FILE}" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications"
            COMPONENT desktop_integration)
    install(FILES "${OSTREL_METAINFO_FILE}" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo"
            COMPONENT desktop_integration)
    install(FILES "${PROJECT_SOURCE_DIR}/data/icons/app.svg"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
            RENAME "${OSTREL_APP_ID}.svg" COMPONENT desktop_integration)
    foreach(size IN LISTS OSTREL_ICON_SIZES)
        install(FILES "${PROJECT_SOURCE_DIR}/data/icons/hicolor/${size}x${size}/app.png"
                DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
                RENAME "${OSTREL_APP_ID}.png" COMPONENT desktop_integration)
    endforeach()
endif()
