#!/usr/bin/env bash
# Run under a display of its own (xvfb-run): starts the Windows installer's window under Wine
# and waits until its "Install / Update" button is drawn enabled (white text, not grey), which it
# is only once the start-up check has found a release: the window repainted after its first
# paint. Leaves the last capture of the window in SHOT. Fails after a minute.
#   tools/wine-window-repaints.sh INSTALLER_EXE SHOT
set -euo pipefail
exe=$1
shot=$2

# A Wine server that programs started without a display left running would put the window on a
# desktop that no display shows: this run starts a server of its own.
wineserver -k 2>/dev/null || true
wineserver -w

wine "$exe" </dev/null >/dev/null 2>&1 &
app=$!
trap 'kill $app 2>/dev/null || true; wineserver -k 2>/dev/null || true' EXIT

# The button's text, in the window's own coordinates (the view fills the 650 x 570 window).
text_area=300x24+300+353
for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --name '^Norvane Installer$' 2>/dev/null | head -1 || true)
    if [ -n "$window" ] && timeout 10 import -window "$window" "$shot" 2>/dev/null \
        && [ "$(identify -format '%wx%h' "$shot")" = 650x570 ] \
        && [ "$(convert "$shot" -crop "$text_area" +repage -colorspace Gray -format '%[fx:maxima>0.9]' info:)" = 1 ]; then
        exit 0
    fi
    sleep 0.1
done

echo "The window under Wine never showed the end of its start-up check; last seen: $shot" >&2
exit 1
