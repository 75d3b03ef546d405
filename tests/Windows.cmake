# GoogleTest from Debian's source package, compiled for Windows with the rest.
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

# The tests' release service and key, as in the Linux build. WinINet trusts the system's store
# alone: the prefix's machine store is given the test authority before the HTTPS tests
# (tools/build-windows.sh).
nv_add_build_constants(nv-test-constants "http://127.0.0.1:${NV_TEST_SERVICE_PORT}" "${NV_TEST_PUBLIC_KEY}")
nv_add_build_constants(nv-test-constants-tls "https://127.0.0.1:${NV_TEST_TLS_PORT}" "${NV_TEST_PUBLIC_KEY}")

add_executable(norvane-installer-cli-testing "${PROJECT_SOURCE_DIR}/cli/Main.cpp")
target_link_libraries(norvane-installer-cli-testing PRIVATE nv-cli nv-test-constants)
add_executable(norvane-installer-testing WIN32
    "${PROJECT_SOURCE_DIR}/app/Main.cpp" "${PROJECT_SOURCE_DIR}/app/InstallerApplication.cpp"
    "${PROJECT_SOURCE_DIR}/app/RepaintPump.cpp")
target_link_libraries(norvane-installer-testing PRIVATE nv-view nv-test-constants)
add_executable(norvane-installer-cli-testing-tls "${PROJECT_SOURCE_DIR}/cli/Main.cpp")
target_link_libraries(norvane-installer-cli-testing-tls PRIVATE nv-cli nv-test-constants-tls)

# A program the tests start under an audio host's name, and as a second process holding the lock.
add_executable(nv-root-walk service/RootWalk.cpp)
target_link_libraries(nv-root-walk PRIVATE nv-core)
add_executable(nv-windows-helper platform/WindowsHelper.cpp)
target_link_libraries(nv-windows-helper PRIVATE nv-core crypt32)

# The fixtures and the vendor's parts both Windows suites use.
add_library(nv-windows-test-fixtures STATIC
    fixtures/FailureKinds.cpp
    fixtures/FakeAudioHost.cpp
    fixtures/FaultyDownloads.cpp
    fixtures/LoopbackServer.cpp
    fixtures/MemoryService.cpp
    fixtures/ProxiedReleaseService.cpp
    fixtures/ReleaseServiceProcess.cpp
    fixtures/ReleaseServiceProcess_windows.cpp
    fixtures/RunProcess.cpp
    fixtures/Scratch.cpp
    fixtures/ScriptedService.cpp
    fixtures/StartedProcess_windows.cpp
    fixtures/TestInstallation.cpp
    fixtures/TestMachine.cpp
    fixtures/TestKey.cpp
    fixtures/TestPackage.cpp
    fixtures/ZipWriter.cpp
    "${PROJECT_SOURCE_DIR}/tools/release/PackageBuilder.cpp"
    "${PROJECT_SOURCE_DIR}/tools/release/PackageFolder.cpp"
    "${PROJECT_SOURCE_DIR}/tools/release/ReleaseControlFiles.cpp"
    "${PROJECT_SOURCE_DIR}/tools/release/ReleaseOffer.cpp"
    "${PROJECT_SOURCE_DIR}/tools/release/ReleaseService.cpp"
    "${PROJECT_SOURCE_DIR}/tools/release/ReleaseSigning.cpp"
    "${PROJECT_SOURCE_DIR}/tools/release/RootSigning.cpp")
find_path(NV_HTTPLIB_INCLUDE httplib.h REQUIRED)
target_include_directories(nv-windows-test-fixtures PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}"
                                                          "${PROJECT_SOURCE_DIR}/tools/release")
target_include_directories(nv-windows-test-fixtures SYSTEM PUBLIC "${NV_HTTPLIB_INCLUDE}")
target_link_libraries(nv-windows-test-fixtures PUBLIC nv-core GTest::gtest ZLIB::ZLIB ws2_32)
target_compile_definitions(nv-windows-test-fixtures PUBLIC
    NV_TEST_SERVICE_PORT=${NV_TEST_SERVICE_PORT}
    NV_TEST_PUBLIC_KEY="${NV_TEST_PUBLIC_KEY}"
    NV_TEST_SEED="${NV_TEST_SEED}"
    NV_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/data"
    NV_WINDOWS_HELPER="$<TARGET_FILE_NAME:nv-windows-helper>"
    NV_ROOT_WALK="$<TARGET_FILE_NAME:nv-root-walk>"
    NV_INSTALLER_CLI="$<TARGET_FILE_NAME:norvane-installer-cli-testing>"
    NV_INSTALLER_TESTING="$<TARGET_FILE_NAME:norvane-installer-testing>")
target_link_libraries(nv-windows-test-fixtures PUBLIC nv-warnings nv-test-warnings)
add_dependencies(nv-windows-test-fixtures nv-windows-helper nv-root-walk norvane-installer-cli-testing norvane-installer-testing)

add_executable(nv-windows-tests
    release/Ed25519Test.cpp
    release/ReleaseNamesTest.cpp
    release/SignedReleaseTest.cpp
    release/VersionTest.cpp
    package/ArchiveDirectoryTest.cpp
    package/PackageStagingTest.cpp
    package/SafePathsTest.cpp
    service/ServiceClientTest.cpp
    platform/WindowsPlatformTest.cpp
    transaction/RecoveryTest.cpp)
# The transport's tests serve their answers with cpp-httplib inside the test process, through
# Wine's sockets, and the installer reads them through WinINet.
target_link_libraries(nv-windows-tests PRIVATE nv-windows-test-fixtures nv-test-constants GTest::gtest_main)
add_test(NAME nv-windows-tests COMMAND nv-windows-tests)

# What talks to the service at the compiled origin: the update check, the download and the CLI,
# which the tests start as a Windows process. The release service answers from a thread of the
# test program.
add_executable(nv-windows-service-tests
    install/DeltaUpdateTest.cpp
    install/ResumedDownloadTest.cpp
    service/PackageDownloadTest.cpp
    service/TrustChainTest.cpp
    service/UpdateCheckTest.cpp
    cli/InstallerCliTest.cpp)
find_package(nlohmann_json 3.11 REQUIRED)
target_link_libraries(nv-windows-service-tests PRIVATE nv-windows-test-fixtures nv-test-constants nlohmann_json::nlohmann_json
                                                       GTest::gtest_main)
add_test(NAME nv-windows-service-tests COMMAND nv-windows-service-tests)
set_tests_properties(nv-windows-tests nv-windows-service-tests PROPERTIES TIMEOUT 600)

# The window driven through its messages. It needs a display, which the Wine server that runs
# the suites above has not: tools/build-windows.sh runs it under a virtual X server.
add_executable(nv-windows-window-tests app/WindowsWindowTest.cpp)
target_link_libraries(nv-windows-window-tests PRIVATE nv-windows-test-fixtures nv-test-constants GTest::gtest_main)
target_include_directories(nv-windows-window-tests PRIVATE "${PROJECT_SOURCE_DIR}/app")
