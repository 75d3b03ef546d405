#!/usr/bin/env bash
# Run under a display of its own (xvfb-run), with the release service offering Free on the
# origin the installer was built for: drives the Windows installer's window under Wine by clicks.
#  1. At start-up the window rolls back an install interrupted after it moved in a new bundle;
#     then its start-up check ends and it repaints: "Install / Update" is drawn enabled (white
#     text, not grey), which it is only once the check has found a release.
#  2. While a Windows process named like an audio host runs, a click on it installs nothing.
#  3. Once the host has quit, a click on it installs Free: the receipt and the bundles appear.
#  4. The installed window has the Linux window's layout: its backgrounds, divider and control
#     fills, sampled away from any text (fonts differ), come to have the Linux window's colours.
# Leaves a capture of each state in SHOTS. Each wait fails after a minute.
#   tools/wine-window-by-clicks.sh INSTALLER_EXE HELPER_EXE SHOTS
set -euo pipefail
exe=$1
helper=$2
shots=$3
mkdir -p "$shots"
common="$WINEPREFIX/drive_c/Program Files/Common Files"
receipt="$common/Norvane/Installer/free-release.json"
rm -rf "$common/VST3" "$common/Norvane"

# What an install of Free killed after it moved in a new Rovenna leaves: the bundle, and a
# journal that is not committed.
interrupted="$common/VST3/Rovenna.vst3"
journal="$common/Norvane/Installer/transaction.json"
mkdir -p "$interrupted/Contents/x86_64-win" "$(dirname "$journal")"
echo new >"$interrupted/Contents/x86_64-win/Rovenna.vst3"
echo '{"id": "0123456789abcdef0123456789abcdef", "committed": false, "edition": "Free", "previousReceipt": "",
  "entries": [{"format": "VST3", "bundle": "Rovenna.vst3", "existed": false}]}' >"$journal"

# A Wine server that programs started without a display left running would put the window on a
# desktop that no display shows: this run starts a server of its own.
wineserver -k 2>/dev/null || true
wineserver -w

wine "$exe" </dev/null >/dev/null 2>&1 &
app=$!
host=
trap 'kill $app $host 2>/dev/null || true; wineserver -k 2>/dev/null || true' EXIT

window=
last=
# Captures the window as SHOTS/NAME.png.
capture() {
    last="$shots/$1.png"
    [ -n "$window" ] && timeout 10 import -window "$window" "$last" 2>/dev/null \
        && [ "$(identify -format '%wx%h' "$last")" = 650x570 ]
}
# Waits until the command succeeds, capturing the window as NAME before each try.
wait_for() {
    local name=$1
    shift
    for _ in $(seq 600); do
        window=$(xdotool search --onlyvisible --name '^Norvane Installer$' 2>/dev/null | head -1 || true)
        if capture "$name" && "$@"; then
            return 0
        fi
        sleep 0.1
    done
    echo "The window under Wine never reached '$name'; last seen: $last" >&2
    exit 1
}
# Areas of the view (it fills the 650 x 570 window): the button's text, and the status line.
install_enabled() {
    [ "$(convert "$last" -crop 300x24+300+353 +repage -colorspace Gray -format '%[fx:maxima>0.9]' info:)" = 1 ]
}
status_of() { convert "$1" -crop 594x90+28+407 +repage -format '%#' info:; }
status_changed_from() { [ "$(status_of "$last")" != "$1" ]; }
# A click on Install / Update. The pointer then moves onto the status line, so the button is no
# longer drawn hovered: a pointer that leaves the window is not always reported under Wine.
click_install() { xdotool mousemove --window "$window" 448 365 click 1 mousemove --window "$window" 600 480; }

wait_for ready install_enabled
test ! -e "$interrupted"
test ! -e "$journal"
echo "Rolled back the interrupted install, then the start-up check ended and the window repainted: $last"

cp "$helper" "$WINEPREFIX/drive_c/Cubase14.exe"
wine 'C:\Cubase14.exe' sleep </dev/null >/dev/null 2>&1 &
host=$!
until pgrep -f 'Cubase14.exe' >/dev/null; do sleep 0.1; done
ready=$(status_of "$last")
click_install
wait_for refused-audio-host eval 'status_changed_from "$ready" && install_enabled'
test ! -e "$receipt"
kill $host
while pgrep -f 'Cubase14.exe' >/dev/null; do sleep 0.1; done
echo "Nothing installed while an audio host ran: $last"

refused=$(status_of "$last")
click_install
wait_for installed eval 'test -f "$receipt" && status_changed_from "$refused" && install_enabled'
test -f "$common/VST3/Tessary Free.vst3/Contents/x86_64-win/Tessary Free.vst3"
test -f "$common/VST3/Rovenna.vst3/Contents/x86_64-win/Rovenna.vst3"
echo "Installed by a click: $last"

# The Linux window's colours at these points once an edition is installed: the background, the
# divider, the edition box, the three buttons, the status area and the Check button's border.
points=(5,5 100,108 138,234 38,365 284,365 38,529 600,480 30,347)
expected="11151B 344151 263238 283338 283338 283338 11151B 747D81"
laid_out_as_on_linux() {
    [ "$(for point in "${points[@]}"; do convert "$last" -format "%[hex:p{$point}] " info:; done)" = "$expected " ]
}
wait_for laid-out-as-on-linux laid_out_as_on_linux
echo "Laid out as on Linux: $expected at ${points[*]}"
