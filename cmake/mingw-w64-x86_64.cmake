# Cross-compiles for 64-bit Windows with Debian's mingw-w64, posix thread model (the win32 model
# has no std::thread or std::mutex). NV_WINDOWS_PREFIX holds the libraries cross-built from
# Debian's sources (tools/build-windows.sh). Tests run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# GNU ar takes over a minute for each of JUCE's large objects; llvm-ar takes a fraction of a second.
set(CMAKE_AR llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib CACHE FILEPATH "")

set(NV_WINDOWS_PREFIX "" CACHE PATH "Prefix of the cross-built libpng, libjpeg-turbo and libsodium")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${NV_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No DLL beside the programs: the C and C++ runtimes and winpthreads are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# JUCE's unity objects exceed the default section count of COFF.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
