# cmake -DBUILD=DIR -DWORK=DIR -DAPP_ID=ID -DTOOL=desktop-file-validate|appstreamcli
#       -DPROGRAM=PATH -P validate_desktop_files.cmake
# Installs the build's desktop integration alone into WORK, as a package would lay it out, and
# runs one validator over it. Any issue the validator reports fails, not only its errors.
cmake_minimum_required(VERSION 3.24)
if(NOT PROGRAM)
    message(FATAL_ERROR "${TOOL} is not installed (scripts/install-deps.sh installs it)")
endif()
file(REMOVE_RECURSE "${WORK}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --component desktop_integration
            --prefix "${WORK}/usr"
    RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "installing the desktop integration failed")
endif()
set(share "${WORK}/usr/share")

# run(ARGS...): runs PROGRAM, fails on a non-zero exit or an issue in what it printed.
function(run)
    execute_process(COMMAND "${PROGRAM}" ${ARGN}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    message("${TOOL} ${ARGN}:\n${output}")
    # desktop-file-validate: "file: error: ...", "file: warning: ..."; appstreamcli: "E: ",
    # "W: ", "I: ", "P: " (pedantic).
    if(NOT result EQUAL 0 OR output MATCHES ": (error|warning):|(^|\n) *[EWIP]: ")
        message(FATAL_ERROR "${TOOL} found issues")
    endif()
endfunction()

if(TOOL STREQUAL "desktop-file-validate")
    # Its hints are left out: the one it gives asks for a menu category beside Security
    # (Settings or System), which would file a password manager among the system's settings.
    run(--no-hints "${share}/applications/${APP_ID}.desktop")
    # The icon the entry names is in the theme, scalable and in every PNG size.
    file(GLOB pngs "${share}/icons/hicolor/*x*/apps/${APP_ID}.png")
    if(NOT EXISTS "${share}/icons/hicolor/scalable/apps/${APP_ID}.svg" OR NOT pngs)
        message(FATAL_ERROR "the icon ${APP_ID} is not installed in the hicolor theme")
    endif()
elseif(TOOL STREQUAL "appstreamcli")
    # --no-net: the screenshots' addresses are checked for form only, so that the test runs
    # offline. validate-tree also finds the desktop file the metainfo launches.
    run(validate --pedantic --strict --no-net "${share}/metainfo/${APP_ID}.metainfo.xml")
    run(validate-tree --pedantic --strict --no-net "${WORK}")
else()
    message(FATAL_ERROR "unknown TOOL ${TOOL}")
endif()
file(REMOVE_RECURSE "${WORK}")
