#!/usr/bin/env bash
# Builds the installer against a local release service and runs it. The vendor's tool makes a
# key pair, packages demo bundles of both editions and serves them on loopback; the installer is
# built to trust only that key and that service, and keeps its state in a Common Files folder
# inside the build folder. With a display the installer's window opens (close it to end the
# demo); on a virtual display nobody sees, the demo clicks its install button itself; without a
# display, the headless installer installs the Free edition instead.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-build-deps.sh

build=build/demo
port=47615
demo="$PWD/$build/local"
mkdir -p "$demo/packages"

# The release tool needs no build constants; the installer needs the key the tool makes.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNV_TOOLS_ONLY=ON -DNV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target norvane-release
tool="$PWD/$build/tools/release/norvane-release"

if [ ! -f "$demo/release.key" ]; then
    "$tool" keygen "$demo/release.key" >"$demo/release.pub"
fi

tools/make-demo-package.sh "$tool" Free 1.4.0 "$demo/packages"
tools/make-demo-package.sh "$tool" Premium 2.0.1 "$demo/packages"

cmake -S . -B "$build" -DNV_TOOLS_ONLY=OFF -DNV_SERVICE_ORIGIN="http://127.0.0.1:$port" \
    -DNV_RELEASE_PUBLIC_KEY="$(cat "$demo/release.pub")" >/dev/null
cmake --build "$build" -j "$(nproc)" --target norvane-installer norvane-installer-cli

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "Port $port on 127.0.0.1 is taken by another program: the demo's release service needs it." >&2
    exit 1
fi

source tools/release-service.sh
trap 'kill $release_service 2>/dev/null || true' EXIT
start_release_service "$tool" "$demo/service.log" --key "$demo/release.key" --dir "$demo/packages" --port "$port"
service=$release_service

export CommonProgramFiles="$demo/Common Files"
cli="$PWD/$build/cli/norvane-installer-cli"
echo "== Release service on http://127.0.0.1:$port ($demo/service.log)"
"$cli" check Free
"$cli" check Premium
"$cli" status

# A virtual X server (Xvfb, as under xvfb-run) shows nobody the window: there the demo clicks
# "Install / Update" itself and leaves a screenshot of the result.
display_is_virtual() {
    local number="${DISPLAY#*:}"
    number="${number%%.*}"
    pgrep -f "^(/usr/bin/)?Xvfb :$number( |\$)" >/dev/null
}

installer="$PWD/$build/app/norvane-installer"
state="$demo/Common Files/Norvane/Installer"

if [ -n "${DISPLAY:-}" ] && ! display_is_virtual; then
    echo "== Opening the installer's window; close it to end the demo."
    "$installer"
elif [ -n "${DISPLAY:-}" ]; then
    echo "== $DISPLAY is a virtual display that nobody sees: the demo drives the window itself."
    "$installer" &
    app=$!
    trap 'kill $app $service 2>/dev/null || true' EXIT
    window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Norvane Installer$' | head -1)
    started="$demo/window-started"
    touch "$started"
    downloads=$(grep -c "^GET /api/download/" "$demo/service.log" || true)

    # The button stays disabled until the start-up check has shown the Free release.
    for _ in $(seq 600); do
        [ "$(grep -c "^GET /api/download/" "$demo/service.log" || true)" -gt "$downloads" ] && break
        xdotool mousemove --window "$window" 448 365 click 1
        sleep 0.1
    done

    until [ "$state/free-release.json" -nt "$started" ] && ! ls -d "$state"/stage-* >/dev/null 2>&1; do
        kill -0 $app 2>/dev/null || { echo "The installer ended before it installed." >&2; exit 1; }
        sleep 0.1
    done

    # With no window manager JUCE repaints only at its next X event, so the pointer moves over the
    # window; the screenshot is taken once two captures in a row are the same.
    xdotool mousemove --window "$window" 325 300
    shot="$PWD/$build/installer-window"
    import -window "$window" "$shot.rgb"
    for _ in $(seq 100); do
        import -window "$window" "$shot.next.rgb"
        cmp -s "$shot.rgb" "$shot.next.rgb" && break
        mv "$shot.next.rgb" "$shot.rgb"
    done
    import -window "$window" "$shot.png"
    rm -f "$shot.rgb" "$shot.next.rgb"
    kill $app
    echo "== The window installed the Free edition; its screenshot is $build/installer-window.png."
    "$cli" status
else
    "$installer" "--preview=$PWD/$build/installer-window.png"
    echo "== No display, so no window: its initial view is in $build/installer-window.png."
    echo "== Installing the Free edition with the headless installer instead."
    "$cli" install Free
    "$cli" status
fi

echo "== Installed into $demo/Common Files/VST3:"
ls "$demo/Common Files/VST3"
