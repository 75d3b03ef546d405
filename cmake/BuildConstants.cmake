# The two build constants of the installer: the release service's origin and the vendor's
# Ed25519 release public key. They are compiled into a small library of their own, so the
# same core can be linked with the product's values or with the values of a test service.
# A test build may add a third: the PEM file of the only certificate authorities it trusts.

function(nv_check_build_constants origin key)
    string(LENGTH "${key}" key_length)
    if(NOT key MATCHES "^[0-9a-f]+$" OR NOT key_length EQUAL 64)
        message(FATAL_ERROR
            "NV_RELEASE_PUBLIC_KEY must be the vendor's Ed25519 public key as 64 lowercase "
            "hexadecimal characters (norvane-release keygen prints one); got '${key}'.")
    endif()
    set(loopback "^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?$")
    if(NOT origin MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$" AND NOT origin MATCHES "${loopback}")
        message(FATAL_ERROR
            "NV_SERVICE_ORIGIN must be an https:// origin such as https://releases.example.com "
            "(http:// only for 127.0.0.1, localhost or [::1]), with no path; got '${origin}'.")
    endif()
endfunction()

# nv_add_build_constants(name origin key [authorities]): without authorities, the system's.
function(nv_add_build_constants name origin key)
    nv_check_build_constants("${origin}" "${key}")
    set(NV_ORIGIN "${origin}")
    set(NV_KEY "${key}")
    set(NV_AUTHORITIES "${ARGN}")
    set(source "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/BuildConstants.cpp.in" "${source}" @ONLY)
    # An object library, so that the constants are linked into each program directly and the
    # core's archive finds them whatever the link order.
    add_library(${name} OBJECT "${source}")
    target_link_libraries(${name} PUBLIC nv-core)
endfunction()
