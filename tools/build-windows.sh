#!/usr/bin/env bash
# Cross-builds the installer for 64-bit Windows with mingw-w64 and runs its Windows tests under
# Wine. The libraries Debian has no mingw build of (libpng, libjpeg-turbo, libsodium) are built
# once from Debian's source packages into build/windows/prefix and reused after that.
# With NV_BUILD_ONLY set, it builds and runs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

export NV_EXTRA_PACKAGES="${NV_EXTRA_PACKAGES:-} g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
    libz-mingw-w64-dev wine64 wine llvm autoconf automake libtool dpkg-dev"
tools/install-build-deps.sh

source tools/test-service.env
source tools/release-service.sh

# within SECONDS WHAT COMMAND...: runs the command, which must end within the time; when it has
# not, it is killed, and the script fails, naming WHAT and the programs still running under Wine.
# Otherwise returns the command's exit code.
within() {
    local seconds=$1 what=$2 code=0 running
    shift 2
    timeout -k 10 "$seconds" "$@" || code=$?
    if [ "$code" = 124 ] || [ "$code" = 137 ]; then
        running=$(ps -eo pid,stat,etimes,args | grep -E '[.]exe|[w]ineserver' || true)
        echo "$what did not end within $seconds s; the programs still running under Wine:" >&2
        echo "${running:-none}" >&2
        exit 1
    fi
    return "$code"
}

build="$PWD/build/windows"
prefix="$build/prefix"
sources="$build/sources"
host=x86_64-w64-mingw32
export CC=$host-gcc-posix CXX=$host-g++-posix
mkdir -p "$prefix" "$sources"

# apt-get source needs source lines; Debian's main archive is enough.
if [ ! -f /etc/apt/sources.list.d/nv-debian-sources.sources ]; then
    cat >/etc/apt/sources.list.d/nv-debian-sources.sources <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt-get update -q
fi

# Fetches and unpacks a Debian source package once; prints its folder.
source_of() {
    local folder
    folder=$(find "$sources" -maxdepth 1 -type d -name "$2-*" | head -1)
    if [ -z "$folder" ]; then
        (cd "$sources" && apt-get source -q "$1" >/dev/null 2>&1)
        folder=$(find "$sources" -maxdepth 1 -type d -name "$2-*" | head -1)
    fi
    echo "$folder"
}

build_libsodium() {
    local src=$1
    (cd "$src" && autoreconf -fi >/dev/null 2>&1 \
        && ./configure -q --host=$host --prefix="$prefix" --disable-shared >/dev/null \
        && make -s -j "$(nproc)" >/dev/null && make -s install >/dev/null)
}

build_libjpeg() {
    local src=$1
    cmake -S "$src" -B "$build/libjpeg-turbo" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64 \
        -DCMAKE_C_COMPILER=$CC -DCMAKE_RC_COMPILER=$host-windres -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF >/dev/null
    cmake --build "$build/libjpeg-turbo" -j "$(nproc)" >/dev/null
    cmake --install "$build/libjpeg-turbo" >/dev/null
    # JUCE's JPEG code reads one of libjpeg's internal headers too.
    cp "$src/jpegint.h" "$prefix/include/"
}

build_libpng() {
    local src=$1
    (cd "$src" && ./configure -q --host=$host --prefix="$prefix" --disable-shared \
        CPPFLAGS="-I/usr/$host/include" LDFLAGS="-L/usr/$host/lib" >/dev/null \
        && make -s -j "$(nproc)" >/dev/null && make -s install >/dev/null)
}

# Their configure scripts run on one core each, so the three build at once; their sources are
# fetched one after another first.
builds=()
for row in "libsodium libsodium" "libjpeg libjpeg-turbo" "libpng libpng1.6"; do
    read -r library package <<<"$row"
    [ ! -f "$prefix/lib/$library.a" ] || continue
    echo "== Cross-building $library"
    src=$(source_of "$package" "$package")
    "build_$library" "$src" &
    builds+=($!)
done
for job in "${builds[@]}"; do
    wait "$job"
done

# nlohmann's JSON reader is header-only: Debian's copy serves the cross build from the prefix.
# So does cpp-httplib, the tests' server, in the single header of its source package: Debian's
# binary package splits it into a header and a Linux library.
mkdir -p "$prefix/include" "$prefix/share/cmake"
cp -ru /usr/include/nlohmann "$prefix/include/"
cp -ru /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
cp -u "$(source_of cpp-httplib cpp-httplib)/httplib.h" "$prefix/include/"

export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:/usr/$host/lib/pkgconfig"
export PKG_CONFIG_SYSROOT_DIR=
unset CC CXX

echo "== Building the Windows programs"
cmake -S . -B "$build/out" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DNV_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DNV_SERVICE_ORIGIN="http://127.0.0.1:$NV_TEST_SERVICE_PORT" -DNV_RELEASE_PUBLIC_KEY="$NV_TEST_PUBLIC_KEY" \
    -DNV_WERROR=ON >/dev/null
cmake --build "$build/out" -j "$(nproc)"
[ -z "${NV_BUILD_ONLY:-}" ] || exit 0

# One Wine prefix for the tests, made once. Wine's session starts before ctest with its streams
# on /dev/null: otherwise its service processes keep ctest's output pipe open and ctest never ends.
# No .NET or HTML engine is needed, so Wine is not asked to install them. Nor is 3D: JUCE's window
# asks DXGI for the display's outputs, to wait for their vertical blanks, which Wine never reports
# (its WaitForVBlank is a stub); with 3D, Wine's Direct3D would load OpenGL for that, on a bare X
# server Mesa's software renderer: some 200 MB of libraries with LLVM, read and started before the
# window shows. Without it DXGI lists the outputs all the same, and the window draws through GDI.
export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINE_D3D_CONFIG=renderer=no3d
if [ ! -d "$WINEPREFIX/drive_c" ]; then
    echo "== Making a Wine prefix"
    # Without a display wineboot reports a failure for its desktop window; the prefix is whole.
    within 300 "Making the Wine prefix" wineboot --init </dev/null >/dev/null 2>&1 || true
    test -d "$WINEPREFIX/drive_c"
fi
# A second volume for the tests: drive S: is a folder of the host's /dev/shm, a file system of
# its own. (Wine shows /dev/shm itself, a mount point, as a reparse point, which the installer
# refuses in a destination's path.)
if [ -d /dev/shm ]; then
    mkdir -p /dev/shm/nv-wine-volume
    ln -sfn /dev/shm/nv-wine-volume "$WINEPREFIX/dosdevices/s:"
fi
# A server already running for this prefix (a run before) makes -p fail; that one serves as well.
wineserver -p 2>/dev/null || true
within 120 "Starting the Wine session" wine cmd /c exit </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT

echo "== Windows tests under Wine"
ctest --test-dir "$build/out" --timeout 600 --output-on-failure </dev/null

out="$build/out"
echo "== The window's preview under Wine"
preview="$build/preview.png"
rm -f "$preview"
code=0
within 120 "The preview under Wine" env WINEDEBUG=-all,err+all wine "$out/app/norvane-installer.exe" \
    "--preview=$(winepath -w "$preview")" </dev/null >"$build/preview.log" 2>&1 || code=$?
# 650 x 570, opaque, the background colour 0x11151b and the divider 0x344151 at (100, 108); fonts
# differ from Linux's, so no text pixel is compared.
expected="650x570 11151BFF 344151FF"
seen=$(identify -format '%wx%h %[hex:p{5,5}] %[hex:p{100,108}]' "$preview" 2>/dev/null || true)
if [ "$code" != 0 ] || [ "$seen" != "$expected" ]; then
    echo "The preview under Wine is not the view: exit code $code, expected $expected, read '$seen'; its output:" >&2
    cat "$build/preview.log" >&2
    exit 1
fi
echo "$seen"

echo "== The window under Wine, held in its download"
# The test runs in a Wine session of its own on the display, booted before it starts. Wine's
# errors go to a log that a failure prints.
xvfb_run=(xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -noreset")
within 900 "The window's test under Wine" "${xvfb_run[@]}" sh -c '
    wineserver -k 2>/dev/null
    timeout 60 wineserver -w || { echo "The Wine server of an earlier step did not end within a minute" >&2; exit 1; }
    timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1 \
        || { echo "The Wine session did not start within two minutes" >&2; exit 1; }
    WINEDEBUG=-all,err+all wine "$1" 2>"$2"
    code=$?
    wineserver -k
    if [ $code != 0 ]; then
        echo "The window test ended with exit code $code; Wine'"'"'s errors:" >&2
        tail -n 40 "$2" >&2
    fi
    exit $code' sh "$out/tests/nv-windows-window-tests.exe" "$build/window-tests.log" </dev/null

echo "== A whole install and its removal under Wine from a release service on loopback"
# The vendor's tool runs natively; the Windows installer reaches it on 127.0.0.1 through Wine.
# NV_NATIVE_BUILD may name a native build folder that has them already, as the test command's has.
native="${NV_NATIVE_BUILD:-$build/native}"
unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR
[ -n "${NV_NATIVE_BUILD:-}" ] \
    || cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DNV_TOOLS_ONLY=ON -DNV_BUILD_TESTS=OFF -DNV_WERROR=ON >/dev/null
cmake --build "$native" -j "$(nproc)" --target norvane-release norvane-test-certificates >/dev/null
service_dir="$build/service"
rm -rf "$service_dir"
mkdir -p "$service_dir"
tools/make-demo-package.sh "$native/tools/release/norvane-release" Free 1.4.0 "$service_dir/packages"
printf '%s' "$NV_TEST_SEED" | od -An -tx1 | tr -d ' \n' >"$service_dir/release.key"

# Starts the release service on a port, with any further options of serve, logging to LOG; waits
# until it listens. Its process is $service.
service=
trap 'kill $service 2>/dev/null || true; wineserver -k 2>/dev/null || true' EXIT
serve() {
    local port=$1 log=$2
    shift 2
    start_release_service "$native/tools/release/norvane-release" "$log" --key "$service_dir/release.key" \
        --dir "$service_dir/packages" --port "$port" "$@"
    service=$release_service
}
serve "$NV_TEST_SERVICE_PORT" "$service_dir/service.log"

common="$WINEPREFIX/drive_c/Program Files/Common Files"
rm -rf "$common/VST3" "$common/Norvane"
within 300 "The CLI's install under Wine" wine "$out/cli/norvane-installer-cli.exe" install Free </dev/null \
    | tr -d '\r' | tee "$service_dir/install.log"
grep -qx "Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed." "$service_dir/install.log"
test -f "$common/VST3/Tessary Free.vst3/Contents/x86_64-win/Tessary Free.vst3"
test -f "$common/VST3/Rovenna.vst3/Contents/x86_64-win/Rovenna.vst3"
test "$(ls -A "$common/Norvane/Installer" | tr '\n' ' ')" = "free-release.json installed-bundles.json kept "
within 120 "The CLI's status under Wine" wine "$out/cli/norvane-installer-cli.exe" status </dev/null | tr -d '\r' \
    | tee "$service_dir/status.log"
grep -qx "Rovenna.vst3 in VST3: from Tessary Free 1.4.0." "$service_dir/status.log"
# A bundle an older installer left in the "Norvane" subfolder goes with the edition.
mkdir -p "$common/VST3/Norvane/Tessary Free.vst3/Contents/x86_64-win"
within 300 "The CLI's removal under Wine" wine "$out/cli/norvane-installer-cli.exe" uninstall Free </dev/null \
    | tr -d '\r' | tee "$service_dir/uninstall.log"
grep -qx "Removed Free 1.4.0." "$service_dir/uninstall.log"
test -z "$(ls -A "$common/VST3/Norvane")"
test -z "$(find "$common/VST3" -name '*.vst3')"
test -z "$(ls -A "$common/Norvane/Installer")"

echo "== An update and going back one release under Wine"
within 300 "The CLI's install under Wine" wine "$out/cli/norvane-installer-cli.exe" install free </dev/null >/dev/null
stop_release_service "$service"
tools/make-demo-package.sh "$native/tools/release/norvane-release" Free 1.5.0 "$service_dir/packages"
serve "$NV_TEST_SERVICE_PORT" "$service_dir/service-1.5.0.log"
within 300 "The CLI's update under Wine" wine "$out/cli/norvane-installer-cli.exe" update </dev/null \
    | tr -d '\r' | tee "$service_dir/update.log"
grep -qx "Installed 1.5.0 / Free. Reopen your DAW and rescan plugins if needed." "$service_dir/update.log"
within 300 "The CLI's going back under Wine" wine "$out/cli/norvane-installer-cli.exe" go-back Free </dev/null \
    | tr -d '\r' | tee "$service_dir/go-back.log"
grep -qx "Went back to 1.4.0 / Free. Reopen your DAW and rescan plugins if needed." "$service_dir/go-back.log"
within 300 "The CLI's removal under Wine" wine "$out/cli/norvane-installer-cli.exe" uninstall Free </dev/null >/dev/null
test -z "$(ls -A "$common/Norvane/Installer")"
stop_release_service "$service"
rm "$service_dir/packages/"*1.5.0*
serve "$NV_TEST_SERVICE_PORT" "$service_dir/service-again.log"

echo "== The window under Wine, driven by clicks"
# JUCE 7 hands a Windows window's repaints to the system only at the display's vertical blank,
# which Wine on a bare X server never reports: the window must not keep its first paint.
within 900 "The window under Wine, driven by clicks," "${xvfb_run[@]}" tools/wine-window-by-clicks.sh \
    "$out/app/norvane-installer.exe" "$out/tests/nv-windows-helper.exe" "$build/window-under-wine"

stop_release_service "$service"

echo "== Over HTTPS under Wine, installs only from a service whose certificate it trusts"
# WinINet trusts the system's store alone: the test authority goes into this prefix's machine
# store, the only place it is trusted. Each certificate is one row: its name and the exit code.
certificates="$build/certificates"
[ -f "$certificates/authority.pem" ] || "$native/tools/test-certificates/norvane-test-certificates" "$certificates"
within 120 "Trusting the test authority under Wine" \
    wine "$out/tests/nv-windows-helper.exe" trust-authority "$(winepath -w "$certificates/authority.pem")" </dev/null
for row in "server 0" "self-signed 3" "other-host 3" "expired 3" "unknown-authority 3"; do
    read -r name expected <<<"$row"
    serve "$NV_TEST_TLS_PORT" "$service_dir/https-$name-service.log" \
        --tls-cert "$certificates/$name.pem" --tls-key "$certificates/$name.key"
    rm -rf "$common/VST3" "$common/Norvane"
    log="$service_dir/https-$name.log"
    code=0
    within 300 "The CLI's install over HTTPS under Wine" wine "$out/tests/norvane-installer-cli-testing-tls.exe" \
        install Free </dev/null 2>&1 | tr -d '\r' >"$log" || code=${PIPESTATUS[0]}
    stop_release_service "$service"
    # A refused certificate ends the exchange in its handshake: the service logs no request.
    requests=$(grep -cE '^(GET|POST) ' "$service_dir/https-$name-service.log" || true)
    if [ "$expected" = 0 ]; then
        last="Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed."
        unanswered=false
    else
        last="Cannot connect. Check your internet connection."
        test -z "$(find "$common" -name '*.vst3' 2>/dev/null)"
        unanswered=true
    fi
    if [ "$code" != "$expected" ] || [ "$(tail -1 "$log")" != "$last" ] || { $unanswered && [ "$requests" != 0 ]; }; then
        echo "With the $name certificate: exit code $code, expected $expected; $requests requests served; the output:" >&2
        cat "$log" >&2
        echo "The service's log:" >&2
        cat "$service_dir/https-$name-service.log" >&2
        exit 1
    fi
    echo "$name: exit code $code, $requests requests served, $last"
done

echo "== Windows build and tests passed in $SECONDS s"
