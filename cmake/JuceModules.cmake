# The JUCE modules are compiled once, into two static libraries: the GUI-free modules that the
# core, the command line and the vendor's tool link, and the GUI modules that only the window
# program and its tests link. Each module is one translation unit of JUCE's own, compiled here
# only; the libraries re-export the module headers and the definitions that every includer must
# agree on. JUCE's CMake scripts are not needed, only the module sources.

set(NV_JUCE_MODULES_DIR "/usr/share/juce/modules" CACHE PATH "The JUCE 7.0.5 module sources")
set(NV_JUCE_VERSION_HEADER "${NV_JUCE_MODULES_DIR}/juce_core/system/juce_StandardHeader.h")
if(NOT EXISTS "${NV_JUCE_VERSION_HEADER}")
    message(FATAL_ERROR "No JUCE modules in ${NV_JUCE_MODULES_DIR} (Debian: juce-modules-source-data)")
endif()
file(STRINGS "${NV_JUCE_VERSION_HEADER}" NV_JUCE_VERSION_LINES REGEX "#define JUCE_(MAJOR|MINOR)_VERSION|#define JUCE_BUILDNUMBER")
string(REGEX REPLACE "[^0-9;]" "" NV_JUCE_VERSION "${NV_JUCE_VERSION_LINES}")
if(NOT NV_JUCE_VERSION STREQUAL "7;0;5")
    message(FATAL_ERROR "JUCE 7.0.5 is needed; ${NV_JUCE_MODULES_DIR} holds ${NV_JUCE_VERSION}")
endif()

find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(JUCE_IMAGE_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg)

if(WIN32)
    # Windows speaks HTTP through WinINet and draws text through GDI; these are the system
    # libraries JUCE's Windows code links.
    set(NV_JUCE_PLATFORM_DEFINITIONS JUCE_USE_CURL=0)
    set(NV_JUCE_CORE_LIBRARIES uuid wsock32 wininet version ole32 ws2_32 oleaut32 imm32 comdlg32 shlwapi
        rpcrt4 winmm dxgi vfw32 comctl32 gdi32 user32 shell32 advapi32 dbghelp crypt32 winhttp)
    set(NV_JUCE_GUI_LIBRARIES)
else()
    find_package(CURL REQUIRED)
    pkg_check_modules(JUCE_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
    set(NV_JUCE_PLATFORM_DEFINITIONS JUCE_USE_CURL=1 JUCE_LOAD_CURL_SYMBOLS_LAZILY=0 LINUX=1)
    set(NV_JUCE_CORE_LIBRARIES CURL::libcurl ${CMAKE_DL_LIBS} rt)
    set(NV_JUCE_GUI_LIBRARIES PkgConfig::JUCE_FREETYPE)
endif()

set(NV_JUCE_DEFINITIONS
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_WEB_BROWSER=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    ${NV_JUCE_PLATFORM_DEFINITIONS}
    $<IF:$<CONFIG:Debug>,DEBUG=1,NDEBUG=1>)

function(nv_add_juce_library name)
    cmake_parse_arguments(ARG "" "" "MODULES;LIBRARIES" ${ARGN})
    add_library(${name} STATIC)
    set(module_definitions)
    foreach(module IN LISTS ARG_MODULES)
        target_sources(${name} PRIVATE "${NV_JUCE_MODULES_DIR}/${module}/${module}.cpp")
        list(APPEND module_definitions JUCE_MODULE_AVAILABLE_${module}=1)
    endforeach()
    target_include_directories(${name} SYSTEM PUBLIC "${NV_JUCE_MODULES_DIR}")
    target_compile_definitions(${name} PUBLIC ${NV_JUCE_DEFINITIONS} ${module_definitions})
    target_link_libraries(${name} PUBLIC ${ARG_LIBRARIES})
    # JUCE's own sources are not held to this project's warnings.
    target_compile_options(${name} PRIVATE -w)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

nv_add_juce_library(nv-juce-core
    MODULES juce_core juce_cryptography
    LIBRARIES ZLIB::ZLIB Threads::Threads ${NV_JUCE_CORE_LIBRARIES})

nv_add_juce_library(nv-juce-gui
    MODULES juce_events juce_data_structures juce_graphics juce_gui_basics
    LIBRARIES nv-juce-core PkgConfig::JUCE_IMAGE_LIBS ${NV_JUCE_GUI_LIBRARIES})

if(WIN32)
    target_include_directories(nv-juce-gui BEFORE PRIVATE "${CMAKE_CURRENT_LIST_DIR}/windows")
endif()
