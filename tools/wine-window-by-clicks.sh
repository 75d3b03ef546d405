#!/usr/bin/env bash
# Run under a display of its own (xvfb-run), with the release service offering Free on the
# origin the installer was built for: drives the Windows installer's window under Wine by clicks.
#  1. At start-up the window rolls back an install interrupted after it moved in a new bundle;
#     then its start-up check ends and it repaints: "Install / Update" is drawn enabled (white
#     text, not grey), which it is only once the check has found a release.
#  2. While a Windows process named like an audio host runs, a click on it installs nothing: the
#     install waits, saying so, with the button drawn disabled.
#  3. Once the host has quit, the install goes on by itself: the receipt and the bundles appear.
#  4. The installed window has the Linux window's layout: its backgrounds, divider and control
#     fills, sampled away from any text (fonts differ), come to have the Linux window's colours.
#  5. "More...", its first action and the confirmation uninstall Free by clicks.
# Leaves a capture of each state in SHOTS, and there the output of each program it starts, with
# Wine's errors. Each wait fails after a minute, and every failure says what the script saw last
# and prints those logs.
#   tools/wine-window-by-clicks.sh INSTALLER_EXE HELPER_EXE SHOTS
set -euo pipefail
exe=$1
helper=$2
shots=$3
mkdir -p "$shots"
common="$WINEPREFIX/drive_c/Program Files/Common Files"
receipt="$common/Norvane/Installer/free-release.json"
rm -rf "$common/VST3" "$common/Norvane"
export WINEDEBUG=-all,err+all

app=
host=
window=
last=
saw=
logs=()
fail() {
    echo "The window under Wine: $*" >&2
    for log in "${logs[@]}"; do
        echo "--- $log" >&2
        tail -n 40 "$log" >&2 || true
    done
    echo "--- the programs under Wine" >&2
    ps -eo pid,stat,etimes,args | grep -E '[.]exe|[w]ineserver' >&2 || true
    exit 1
}

# Runs a program under Wine in the background with its output in SHOTS/NAME.log; its process is
# then $started.
started=
start() {
    local name=$1
    shift
    logs+=("$shots/$name.log")
    wine "$@" </dev/null >"$shots/$name.log" 2>&1 &
    started=$!
}
# Fails, naming the program, when the process has ended.
still_runs() {
    kill -0 "$1" 2>/dev/null && return 0
    local code=0
    wait "$1" || code=$?
    fail "$2 ended with exit code $code"
}
# Waits until the process has ended.
ended() {
    local deadline=$((SECONDS + 60))
    while kill -0 "$1" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || fail "$2 still runs after a minute: $(ps -o stat=,args= -p "$1" || true)"
        sleep 0.1
    done
    wait "$1" || true
}

# What an install of Free killed after it moved in a new Rovenna leaves: the bundle, and a
# journal that is not committed.
interrupted="$common/VST3/Rovenna.vst3"
journal="$common/Norvane/Installer/transaction.json"
mkdir -p "$interrupted/Contents/x86_64-win" "$(dirname "$journal")"
echo new >"$interrupted/Contents/x86_64-win/Rovenna.vst3"
echo '{"id": "0123456789abcdef0123456789abcdef", "committed": false, "edition": "Free", "previousReceipt": "",
  "entries": [{"format": "VST3", "bundle": "Rovenna.vst3", "existed": false}]}' >"$journal"

# A Wine server that programs started without a display left running would put the window on a
# desktop that no display shows: this run starts a server of its own. Its session boots before
# the window starts, so that the window's minute is the window's own.
wineserver -k 2>/dev/null || true
timeout 60 wineserver -w || fail "the Wine server of an earlier step did not end within a minute"
trap 'kill $app $host 2>/dev/null || true; wineserver -k 2>/dev/null || true' EXIT
logs+=("$shots/session.log")
timeout 120 wine cmd /c exit </dev/null >"$shots/session.log" 2>&1 \
    || fail "the Wine session did not start within two minutes (exit code $?)"

start installer "$exe"
app=$started

# Captures the window as SHOTS/NAME.png.
capture() {
    last="$shots/$1.png"
    [ -n "$window" ] && timeout 10 import -window "$window" "$last" 2>/dev/null \
        && [ "$(identify -format '%wx%h' "$last")" = 650x570 ]
}
# Waits until the command succeeds, capturing the window as NAME before each try.
wait_for() {
    local name=$1 deadline=$((SECONDS + 60))
    shift
    saw=
    until window=$(xdotool search --onlyvisible --name '^Norvane Installer$' 2>/dev/null | head -1 || true) \
        && capture "$name" && "$@"; do
        still_runs "$app" "the installer"
        if [ "$SECONDS" -ge "$deadline" ]; then
            [ -n "$window" ] || fail "no window titled Norvane Installer was shown within a minute"
            fail "the window never reached '$name' within a minute; last capture: $last${saw:+; $saw}"
        fi
        sleep 0.1
    done
}
# Areas of the view (it fills the 650 x 570 window): the button's text, and the status line.
install_enabled() {
    [ "$(convert "$last" -crop 300x24+300+353 +repage -colorspace Gray -format '%[fx:maxima>0.9]' info:)" = 1 ] \
        || { saw="Install / Update is drawn disabled"; return 1; }
}
status_of() { convert "$1" -crop 594x90+28+407 +repage -format '%#' info:; }
status_changed_from() { [ "$(status_of "$last")" != "$1" ] || { saw="the status line is as it was"; return 1; }; }
# A click on Install / Update. The pointer then moves onto the status line, so the button is no
# longer drawn hovered: a pointer that leaves the window is not always reported under Wine.
click_install() { xdotool mousemove --window "$window" 448 365 click 1 mousemove --window "$window" 600 480; }

wait_for ready install_enabled
[ ! -e "$interrupted" ] || fail "the interrupted install's bundle is still there: $interrupted"
[ ! -e "$journal" ] || fail "the interrupted install's journal is still there: $journal"
echo "Rolled back the interrupted install, then the start-up check ended and the window repainted: $last"

# Linux lists the host under its name before Wine lists it, and also while it is still the
# program that execs Wine: the host says when it runs, and then Wine lists it too.
cp "$helper" "$WINEPREFIX/drive_c/Cubase14.exe"
running="$WINEPREFIX/drive_c/host-runs"
rm -f "$running"
start audio-host 'C:\Cubase14.exe' host 'C:\host-runs'
host=$started
deadline=$((SECONDS + 60))
until [ -e "$running" ]; do
    still_runs "$host" "the audio host, before it said it ran,"
    [ "$SECONDS" -lt "$deadline" ] || fail "the audio host did not run within a minute: $(ps -o stat=,args= -p "$host" || true)"
    sleep 0.1
done
ready=$(status_of "$last")
click_install
install_disabled() { ! install_enabled || { saw="Install / Update is drawn enabled"; return 1; }; }
wait_for waiting-for-audio-host eval 'status_changed_from "$ready" && install_disabled'
[ ! -e "$receipt" ] || fail "Free was installed while an audio host ran: $last"
still_runs "$host" "the audio host"
echo "Nothing installed while an audio host ran; the install waits: $last"

waiting=$(status_of "$last")
rm "$running"
ended "$host" "the audio host"
host=
wait_for installed eval '{ test -f "$receipt" || { saw="no receipt"; false; }; } && status_changed_from "$waiting" && install_enabled'
for bundle in "Tessary Free.vst3/Contents/x86_64-win/Tessary Free.vst3" "Rovenna.vst3/Contents/x86_64-win/Rovenna.vst3"; do
    [ -f "$common/VST3/$bundle" ] || fail "the install left no $common/VST3/$bundle"
done
echo "Installed by itself once the host had quit: $last"

# The Linux window's colours at these points once an edition is installed: the background, the
# divider, the edition box, the three buttons, the status area and the Check button's border.
points=(5,5 100,108 138,234 38,365 284,365 38,529 600,480 30,347)
expected="11151B 344151 263238 283338 283338 283338 11151B 747D81"
laid_out_as_on_linux() {
    local colours
    colours=$(for point in "${points[@]}"; do convert "$last" -format "%[hex:p{$point}] " info:; done)
    [ "$colours" = "$expected " ] || { saw="colours $colours"; return 1; }
}
wait_for laid-out-as-on-linux laid_out_as_on_linux
echo "Laid out as on Linux: $expected at ${points[*]}"

# The view's layout: "More..." in the bottom row, the panel's first action, its confirming button.
xdotool mousemove --window "$window" 524 529 click 1
panel_open() { [ "$(convert "$last" -format '%[hex:p{28,330}]' info:)" = 344151 ] || { saw="no panel"; return 1; }; }
wait_for actions-panel panel_open
xdotool mousemove --window "$window" 218 246 click 1
confirming() { [ "$(convert "$last" -format '%[hex:p{250,460}]' info:)" != 11151B ] || { saw="no confirming button"; return 1; }; }
wait_for uninstall-confirmation eval 'panel_open && confirming'
xdotool mousemove --window "$window" 342 460 click 1
wait_for uninstalled eval '{ ! test -e "$receipt" || { saw="the receipt is still there"; false; }; } && install_enabled'
[ -z "$(find "$common/VST3" -name '*.vst3' 2>/dev/null)" ] || fail "bundles stay after the uninstall: $last"
echo "Uninstalled by clicks on More..., its first action and the confirmation: $last"
