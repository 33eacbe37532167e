#!/usr/bin/env bash
# The shipped backplot in a real window: the first pass shows the title and "End" exactly as the
# in-memory screen draws them, a command key redraws, and Esc ends the program with status 0.
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

start_xvfb 800x600
fixture "$SOURCE_DIR/examples/pocket.nc"
run_backplot pocket.nc
find_window

[[ $(xdotool getwindowname "$WIN") == "backplot: pocket.nc  i t f s views  arrows pan  + - zoom  7 9 turn  Space coords  Esc quit" ]] ||
  fail "window title is '$(xdotool getwindowname "$WIN")'"
read -r w h < <(xwininfo -id "$WIN" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w, h}')
[[ $w == 640 && $h == 480 ]] || fail "an 800 x 600 display should get 640 x 480, got ${w} x $h"

wait_title
wait_end
# At scale 1 the window is the framebuffer, pixel for pixel.
snap "$WORK/first.png" "" pocket.nc
wait_match "$WORK/first.png" "the first pass"

# A command key after "End" clears the screen and draws the file again, here in the top view.
shot "$WORK/before.png"
press t
snap "$WORK/top.png" "t" pocket.nc
wait_match "$WORK/top.png" "the pass after t"
[[ $(differing "$WORK/before.png" "$WORK/top.png") != 0 ]] || fail "the top view looks like the first"

press Escape 2>/dev/null  # the window is gone before the key's release can be sent
wait_exit
[[ $STATUS == 0 ]] || fail "Esc after End: exit status $STATUS, want 0"
grep -q "^NC backplot program for Fanuc cnc file, ver 3.1$" "$WORK/out" || fail "no banner on the console"
grep -q "Input file name: " "$WORK/out" || fail "no prompt on the console"
echo "$TEST_NAME: ok"
