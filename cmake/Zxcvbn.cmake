# zxcvbn-c (Debian libzxcvbn-dev) as the target ostrel_zxcvbn; it ships no pkg-config file.
if(TARGET ostrel_zxcvbn)
    return()
endif()
find_path(OSTREL_ZXCVBN_INCLUDE_DIR zxcvbn.h REQUIRED)
find_library(OSTREL_ZXCVBN_LIBRARY NAMES zxcvbn REQUIRED)
add_library(ostrel_zxcvbn INTERFACE)
target_include_directories(ostrel_zxcvbn INTERFACE "${OSTREL_ZXCVBN_INCLUDE_DIR}")
target_link_libraries(ostrel_zxcvbn INTERFACE "${OSTREL_ZXCVBN_LIBRARY}")
