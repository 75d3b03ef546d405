# Sourced by tools/run-sanitized-tests.sh and tools/run-fuzz.sh, from the repository's root with
# tools/test-service.env sourced: the one configuration of each clang build under sanitizers,
# so that the scripts share a build instead of configuring it anew with other flags.
#   configure_sanitized_build address   build/asan: AddressSanitizer, LeakSanitizer and
#                                       UndefinedBehaviorSanitizer, with the tests and the fuzz
#                                       targets
#   configure_sanitized_build thread    build/tsan: ThreadSanitizer, with the tests
# Sets build to the build's folder.

configure_sanitized_build() {
    local sanitizers fuzz=OFF
    case $1 in
        address)
            build=build/asan
            # The fuzz targets link this build's code: all of it carries the coverage that
            # libFuzzer steers by. Outside a fuzz target the sanitizers' runtime takes the
            # coverage calls and does nothing with them.
            sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all"
            fuzz=ON
            ;;
        thread)
            build=build/tsan
            sanitizers="-fsanitize=thread"
            ;;
        *)
            echo "no sanitized build '$1'" >&2
            return 2
            ;;
    esac
    local compile="$sanitizers -fno-omit-frame-pointer -gline-tables-only"
    [ "$fuzz" = OFF ] || compile="$compile -fsanitize=fuzzer-no-link"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_FLAGS="$compile" -DCMAKE_CXX_FLAGS="$compile" -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
        -DNV_SERVICE_ORIGIN="http://127.0.0.1:$NV_TEST_SERVICE_PORT" \
        -DNV_RELEASE_PUBLIC_KEY="$NV_TEST_PUBLIC_KEY" -DNV_FUZZ=$fuzz -DNV_WERROR=ON >/dev/null
}
