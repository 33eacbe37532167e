#!/usr/bin/env bash
# A mouse key is queued only when no key is waiting: wheel notches that arrive while the program is busy
# (here: scanning a 2 GB file that was dropped on the window) give one zoom step, not one pass each.
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

helper=$BUILD_DIR/xdrop
[[ -x $helper ]] || fail "the drop helper $helper was not built"
start_xvfb 800x600
fixture "$SOURCE_DIR/examples/contour.nc"
# Its first line draws to its own point, so a pass draws the same whatever the pass before left.
printf 'G00X0.Y0.Z0.\nG01X40.Y0.Z-2.\nG01X40.Y30.Z-2.\nG02X0.Y30.Z-2.\n' >"$WORK/big.nc"
truncate -s 2G "$WORK/big.nc"  # the rest is NUL bytes, one line without a line feed: drawn as nothing
run_backplot_args contour.nc
find_window
xdotool windowmove "$WIN" 0 0
wait_end
xdotool mousemove --window "$WIN" 320 240
"$helper" "$WIN" "$WORK/big.nc" || fail "the drop was not taken"
xdotool click --repeat 6 --delay 30 4

snap "$WORK/one.png" "+" "$WORK/big.nc"
wait_match "$WORK/one.png" "one zoom step on the dropped file"
for ((i = 0; i < 20; i++)); do
  sleep 0.2
  shot "$WORK/now.png"
  [[ $(differing "$WORK/now.png" "$WORK/one.png") == 0 ]] || { keep "$WORK/now.png"; fail "more than one zoom step"; }
done
press Escape 2>/dev/null
wait_exit
[[ $STATUS == 0 ]] || fail "Esc: exit status $STATUS, want 0"
echo "$TEST_NAME: ok"
