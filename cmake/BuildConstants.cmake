# The build constants of the installer: the release service's origin, and the vendor's Ed25519
# release public key or the first root document of its chain of keys. They are compiled into a small library of their own, so the
# same core can be linked with the product's values or with the values of a test service.
# A test build may add a third: the PEM file of the only certificate authorities it trusts.

function(nv_check_build_constants origin key)
    string(LENGTH "${key}" key_length)
    # A build that names its first root needs no key of its own.
    if(NV_ROOT AND key_length EQUAL 0)
    elseif(NOT key MATCHES "^[0-9a-f]+$" OR NOT key_length EQUAL 64)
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

# nv_add_build_constants(name origin key [authorities] [ROOT file]): without authorities, the
# system's; with ROOT, the text of the first root document of the vendor's chain of keys, and then
# the key may be empty.
function(nv_add_build_constants name origin key)
    cmake_parse_arguments(ARG "" "ROOT" "" ${ARGN})
    set(NV_ROOT "")
    if(ARG_ROOT)
        if(NOT EXISTS "${ARG_ROOT}")
            message(FATAL_ERROR "NV_TRUSTED_ROOT names no file: '${ARG_ROOT}'.")
        endif()
        file(READ "${ARG_ROOT}" root_text)
        string(STRIP "${root_text}" root_text)
        # As a C string literal.
        string(REPLACE "\\" "\\\\" root_text "${root_text}")
        string(REPLACE "\"" "\\\"" root_text "${root_text}")
        string(REPLACE "\n" "\\n" root_text "${root_text}")
        string(REPLACE "\r" "" root_text "${root_text}")
        set(NV_ROOT "${root_text}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ARG_ROOT}")
    endif()
    nv_check_build_constants("${origin}" "${key}")
    set(NV_ORIGIN "${origin}")
    set(NV_KEY "${key}")
    set(NV_AUTHORITIES "${ARG_UNPARSED_ARGUMENTS}")
    set(source "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/BuildConstants.cpp.in" "${source}" @ONLY)
    # An object library, so that the constants are linked into each program directly and the
    # core's archive finds them whatever the link order.
    add_library(${name} OBJECT "${source}")
    target_link_libraries(${name} PUBLIC nv-core)
endfunction()
