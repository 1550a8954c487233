# zxcvbn-c as the target ostrel_zxcvbn: Debian's libzxcvbn-dev (it ships no pkg-config file),
# or, where no package has it (vcpkg has no port), built from its source at a pinned commit
# with its own CMakeLists, which makes the dictionary first.
if(TARGET ostrel_zxcvbn)
    return()
endif()
option(OSTREL_ZXCVBN_FROM_SOURCE "Build zxcvbn-c from its source" ${WIN32})
if(OSTREL_ZXCVBN_FROM_SOURCE)
    include(FetchContent)
    FetchContent_Declare(zxcvbn_c
        GIT_REPOSITORY https://github.com/tsyrogit/zxcvbn-c.git
        GIT_TAG 53c411e33b8660c64fa6554d8e9329f02cb7d21e) # v2.6
    FetchContent_GetProperties(zxcvbn_c)
    if(NOT zxcvbn_c_POPULATED)
        FetchContent_Populate(zxcvbn_c)
        # Its CMakeLists links the maths library, which Windows does not have: a stand-in
        # target keeps find_library(LIBM m) from failing there.
        if(WIN32 AND NOT TARGET ostrel_no_libm)
            add_library(ostrel_no_libm INTERFACE)
            set(LIBM ostrel_no_libm CACHE STRING "The maths library (none on Windows)" FORCE)
        endif()
        # Only its static library: its shared one and tests stay out of the build.
        add_subdirectory("${zxcvbn_c_SOURCE_DIR}" "${zxcvbn_c_BINARY_DIR}" EXCLUDE_FROM_ALL)
    endif()
    add_library(ostrel_zxcvbn INTERFACE)
    target_link_libraries(ostrel_zxcvbn INTERFACE zxcvbn-static)
    return()
endif()
find_path(OSTREL_ZXCVBN_INCLUDE_DIR zxcvbn.h REQUIRED)
find_library(OSTREL_ZXCVBN_LIBRARY NAMES zxcvbn REQUIRED)
add_library(ostrel_zxcvbn INTERFACE)
target_include_directories(ostrel_zxcvbn INTERFACE "${OSTREL_ZXCVBN_INCLUDE_DIR}")
target_link_libraries(ostrel_zxcvbn INTERFACE "${OSTREL_ZXCVBN_LIBRARY}")
