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
