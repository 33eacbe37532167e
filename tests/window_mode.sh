#!/usr/bin/env bash
# The mode is the largest standard 4:3 one that fits the desktop with room for a window frame, and the
# program draws into it as into the in-memory screen of that size.
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

fixture "$SOURCE_DIR/examples/drill.nc"
# display     window
cases=(
  "800x600     640x480"
  "1024x768    800x600"
  "1280x1024   1024x768"
  "1920x1080   1280x960"
)
for c in "${cases[@]}"; do
  read -r display mode <<<"$c"
  start_xvfb "$display"
  run_backplot drill.nc
  find_window
  size=$(xwininfo -id "$WIN" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}')
  [[ $size == "$mode" ]] || fail "a $display display should get $mode, got $size"
  wait_end
  snap "$WORK/want.png" "" drill.nc "$mode"
  wait_match "$WORK/want.png" "the first pass at $mode"
  press Escape 2>/dev/null  # the window is gone before the key's release can be sent
  wait_exit
  [[ $STATUS == 0 ]] || fail "$mode: Esc gave exit status $STATUS, want 0"
  stop_xvfb
done
echo "$TEST_NAME: ok"
