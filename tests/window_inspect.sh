#!/usr/bin/env bash
# The inspect mode in the real window: a click on a stray rapid makes its line the block stepped to,
# drawn marked with its line and text in the top strip, as backplot-snap draws the step to that line;
# a step back with "," shows the block before; a click where nothing is drawn changes no picture.
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

start_xvfb 800x600
printf '%s\n' "G00X0Y0Z0" "G01X10." "Y10." "G00X30.Y-20." "G01X0Y10." "Y0" >"$WORK/stray.nc"
# snapinspect PNG KEYS: backplot-snap's picture of the inspect mode after KEYS.
snapinspect() {
  (cd "$WORK" && exec "$SNAP" --inspect --keys "$2" stray.nc "$1") >/dev/null 2>"$WORK/snap.err" ||
    { cat "$WORK/snap.err" >&2; fail "backplot-snap failed for keys '$2'"; }
}
[[ -x $SNAP ]] || skip "no $SNAP"
run_backplot_args --inspect stray.nc
find_window
xdotool windowmove "$WIN" 0 0
wait_end
press t
snap "$WORK/top.png" "t" stray.nc
wait_match "$WORK/top.png" "the top view"
# Which pixel of the rapid to click: one the in-memory screen names as line 4's.
pixel=$(cd "$WORK" && "$SNAP" --keys t --which 511,79 stray.nc "$WORK/w.png" 2>/dev/null | tail -n 1)
[[ $pixel == "line 4: G00X30.Y-20." ]] || fail "backplot-snap --which 511,79 says: $pixel"
xdotool mousemove --window "$WIN" 511 79
sleep 0.4
xdotool click 1
snapinspect "$WORK/four.png" "t<Home>..."
wait_match "$WORK/four.png" "the click on the stray rapid (the step to line 4)"
press comma
snapinspect "$WORK/three.png" "t<Home>.."
wait_match "$WORK/three.png" "a step back from it (line 3)"
# Nowhere near the path: the strip says so, the picture below it stays.
xdotool mousemove --window "$WIN" 600 440
sleep 0.4
xdotool click 1
wait_colour 0 0 200 8 FF55FF "the strip's answer for a click on nothing"
shot "$WORK/none.png"
convert "$WORK/none.png" -crop 640x460+0+20 +repage "$WORK/none-below.png"
convert "$WORK/three.png" -crop 640x460+0+20 +repage "$WORK/three-below.png"
[[ $(differing "$WORK/none-below.png" "$WORK/three-below.png") == 0 ]] || fail "a click on nothing changed the picture"
press Escape
wait_exit
[[ $STATUS == 0 ]] || fail "Esc: exit status $STATUS, want 0"
echo "$TEST_NAME: ok"
