# cmake -DSOURCE=DIR -DWORK=DIR -P configure_check.cmake
# Configures the project in a fresh folder with each combination of settings that must be
# refused, and fails unless the configure fails with a message naming the settings.
cmake_minimum_required(VERSION 3.24)
set(cases
    # project id | emulator host | what the message must say
    "acme-vault|127.0.0.1|OSTREL_FIREBASE_PROJECT_ID \"acme-vault\" names a real project.*OSTREL_EMULATOR_HOST is set"
    "acme-vault|localhost|OSTREL_FIREBASE_PROJECT_ID \"acme-vault\" names a real project.*OSTREL_EMULATOR_HOST is set"
    "demo-ostrel|192.168.1.20|OSTREL_FIREBASE_PROJECT_ID \"demo-ostrel\" is a demo- project.*OSTREL_EMULATOR_HOST \\(\"192.168.1.20\"\\) is not a loopback address"
    "demo-ostrel||OSTREL_EMULATOR_HOST \\(\"\"\\) is not a loopback address"
    "demo-ostrel|127.0.0.1.attacker.example|not a loopback address")
set(n 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 project)
    list(GET fields 1 host)
    list(GET fields 2 expected)
    math(EXPR n "${n} + 1")
    set(build "${WORK}/case-${n}")
    file(REMOVE_RECURSE "${build}")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${build}" -G Ninja
                -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF
                "-DOSTREL_FIREBASE_PROJECT_ID=${project}" "-DOSTREL_EMULATOR_HOST=${host}"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    # CMake wraps its messages: compare them as one line.
    string(REGEX REPLACE "[ \n]+" " " output "${output}")
    if(result EQUAL 0)
        message(FATAL_ERROR "project \"${project}\" with emulator host \"${host}\" configured")
    endif()
    if(NOT output MATCHES "${expected}")
        message(FATAL_ERROR "project \"${project}\", emulator host \"${host}\": the configure "
                            "failed without the expected message:\n${output}")
    endif()
    message(STATUS "refused: project \"${project}\", emulator host \"${host}\"")
    file(REMOVE_RECURSE "${build}")
endforeach()
