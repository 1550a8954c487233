# The seven Firebase project options and the local emulator endpoints. They are build
# settings: pass them with -D, or keep them in firebase-options.cmake (ignored by git),
# which is read first when present:
#     set(OSTREL_FIREBASE_API_KEY "AIza..." CACHE STRING "" FORCE)
# An empty OSTREL_EMULATOR_HOST builds against the real Firebase project over HTTPS.

if(EXISTS "${PROJECT_SOURCE_DIR}/firebase-options.cmake")
    include("${PROJECT_SOURCE_DIR}/firebase-options.cmake")
endif()

set(OSTREL_FIREBASE_API_KEY "demo-api-key" CACHE STRING "Firebase API key")
set(OSTREL_FIREBASE_APP_ID "1:000000000000:web:0000000000000000000000" CACHE STRING "Firebase application id")
set(OSTREL_FIREBASE_MESSAGING_SENDER_ID "000000000000" CACHE STRING "Firebase messaging sender id")
set(OSTREL_FIREBASE_PROJECT_ID "demo-ostrel" CACHE STRING "Firebase project id")
set(OSTREL_FIREBASE_AUTH_DOMAIN "demo-ostrel.firebaseapp.com" CACHE STRING "Firebase auth domain")
set(OSTREL_FIREBASE_STORAGE_BUCKET "demo-ostrel.appspot.com" CACHE STRING "Firebase storage bucket")
set(OSTREL_FIREBASE_MEASUREMENT_ID "" CACHE STRING "Firebase measurement id")

set(OSTREL_EMULATOR_HOST "127.0.0.1" CACHE STRING "Host of the local emulators; empty for a real project")
set(OSTREL_AUTH_EMULATOR_PORT "9099" CACHE STRING "Port of the Auth emulator")
set(OSTREL_FIRESTORE_EMULATOR_PORT "8080" CACHE STRING "Port of the Firestore emulator")

# A build talks plain HTTP and gRPC to the emulator host: a real project with it set would send
# account passwords and tokens to whatever listens there, so the two never go together.
if(OSTREL_EMULATOR_HOST AND NOT OSTREL_FIREBASE_PROJECT_ID MATCHES "^demo-")
    message(FATAL_ERROR
        "OSTREL_FIREBASE_PROJECT_ID \"${OSTREL_FIREBASE_PROJECT_ID}\" names a real project (it does "
        "not begin with \"demo-\") while OSTREL_EMULATOR_HOST is set (\"${OSTREL_EMULATOR_HOST}\"): "
        "the build would send account passwords in plain text to that host. Build a real "
        "project with an empty OSTREL_EMULATOR_HOST, or the emulators with a demo- project id.")
endif()
if(OSTREL_FIREBASE_PROJECT_ID MATCHES "^demo-" AND NOT OSTREL_EMULATOR_HOST MATCHES
   "^(localhost|127\\.[0-9]+\\.[0-9]+\\.[0-9]+|::1|\\[::1\\])$")
    message(FATAL_ERROR
        "OSTREL_FIREBASE_PROJECT_ID \"${OSTREL_FIREBASE_PROJECT_ID}\" is a demo- project, which "
        "only the local emulators serve, but OSTREL_EMULATOR_HOST (\"${OSTREL_EMULATOR_HOST}\") is "
        "not a loopback address (localhost, 127.x.x.x or ::1): plain text would leave this machine.")
endif()

# Escapes a value for a C++ string literal.
function(ostrel_cxx_string out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

foreach(name API_KEY APP_ID MESSAGING_SENDER_ID PROJECT_ID AUTH_DOMAIN STORAGE_BUCKET MEASUREMENT_ID)
    ostrel_cxx_string(OSTREL_CXX_${name} "${OSTREL_FIREBASE_${name}}")
endforeach()
ostrel_cxx_string(OSTREL_CXX_EMULATOR_HOST "${OSTREL_EMULATOR_HOST}")
foreach(port AUTH FIRESTORE)
    if(NOT OSTREL_${port}_EMULATOR_PORT MATCHES "^[0-9]+$")
        message(FATAL_ERROR "OSTREL_${port}_EMULATOR_PORT must be a number")
    endif()
endforeach()

# The local backend scripts read the same values, so that they start the emulators
# exactly where this build looks for them.
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/backend.env" CONTENT
"OSTREL_PROJECT_ID='${OSTREL_FIREBASE_PROJECT_ID}'
OSTREL_EMULATOR_HOST='${OSTREL_EMULATOR_HOST}'
OSTREL_AUTH_EMULATOR_PORT='${OSTREL_AUTH_EMULATOR_PORT}'
OSTREL_FIRESTORE_EMULATOR_PORT='${OSTREL_FIRESTORE_EMULATOR_PORT}'
")
