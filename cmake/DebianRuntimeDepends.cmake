# Sets CPACK_DEBIAN_PACKAGE_DEPENDS to the Debian packages of what the program loads at run
# time without linking it, which dpkg-shlibdeps cannot see: every QML module its QML imports
# (and the Qt Quick Dialogs files that Qt loads where the desktop has no native file dialog),
# found by qmlimportscanner as tests/app/test_qml_runtime_modules.cpp finds them, each named by
# the package that installed it; the Qt plugins it needs; and the public suffix list.
set(dialogs "${OSTREL_QML_IMPORTS}/QtQuick/Dialogs/quickimpl/qml")
execute_process(
    COMMAND "${OSTREL_QMLIMPORTSCANNER}" -rootPath "${OSTREL_SOURCE_DIR}/src" -rootPath "${dialogs}"
            -importPath "${OSTREL_QML_IMPORTS}"
    OUTPUT_VARIABLE scanned RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "qmlimportscanner failed")
endif()
set(qmldirs)
string(JSON count LENGTH "${scanned}")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON type ERROR_VARIABLE none GET "${scanned}" ${i} type)
    string(JSON path ERROR_VARIABLE none GET "${scanned}" ${i} path)
    if(type STREQUAL "module" AND path AND EXISTS "${path}/qmldir")
        list(APPEND qmldirs "${path}/qmldir")
    endif()
endforeach()
# The X11 window system and the local store's SQLite driver.
foreach(plugin "platforms/libqxcb.so" "sqldrivers/libqsqlite.so")
    list(APPEND qmldirs "${OSTREL_QT_PLUGINS}/${plugin}")
endforeach()
execute_process(COMMAND dpkg-query -S ${qmldirs}
    OUTPUT_VARIABLE owners RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-query could not name the package of every QML module and plugin")
endif()
# Each line is "package[:architecture][, package...]: path".
string(REPLACE "\n" ";" lines "${owners}")
set(depends)
foreach(line IN LISTS lines)
    string(REGEX REPLACE ": .*$" "" names "${line}")
    string(REPLACE ", " ";" names "${names}")
    foreach(name IN LISTS names)
        string(REGEX REPLACE ":.*$" "" name "${name}")
        if(name)
            list(APPEND depends "${name}")
        endif()
    endforeach()
endforeach()
# Data read at run time: the public suffix list, by which the browser's pages get their logins.
list(APPEND depends publicsuffix)
list(REMOVE_DUPLICATES depends)
list(SORT depends)
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
message(STATUS "Run-time packages: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
