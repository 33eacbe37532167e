#!/usr/bin/env bash
# A resized window shows the same framebuffer scaled with whole pixels (nearest neighbour), keeping
# its 4:3 shape with black bars, and shows it again as soon as the size changes while a key is awaited.
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

start_xvfb 800x600
fixture "$SOURCE_DIR/examples/contour.nc"
run_backplot contour.nc
find_window
wait_end
snap "$WORK/fb.png" "" contour.nc

# Wider and taller than 4:3: scale 1 with bars at the sides, then at the top and bottom. The window
# stays on the 800 x 600 screen, as a screenshot holds only what is on it.
xdotool windowmove "$WIN" 0 0
resize 800x480
convert "$WORK/fb.png" -background black -gravity center -extent 800x480 PNG24:"$WORK/wide.png"
wait_match "$WORK/wide.png" "640 x 480 between bars at the sides"
resize 640x600
convert "$WORK/fb.png" -background black -gravity center -extent 640x600 PNG24:"$WORK/tall.png"
wait_match "$WORK/tall.png" "640 x 480 between bars above and below"

# Twice the size, every pixel a 2 x 2 block. The window overhangs the 800 x 600 screen, so the part on
# the screen is compared: the framebuffer's top-left 400 x 300.
resize 1280x960
convert "$WORK/fb.png" -crop 400x300+0+0 +repage -scale 200% PNG24:"$WORK/double.png"
for ((i = 0; i < WAIT * 5; i++)); do
  import -window root -crop 800x600+0+0 PNG24:"$WORK/root.png" 2>/dev/null &&
    [[ $(differing "$WORK/root.png" "$WORK/double.png") == 0 ]] && break
  sleep 0.2
done
n=$(differing "$WORK/root.png" "$WORK/double.png")
[[ $n == 0 ]] || { keep "$WORK/root.png"; keep "$WORK/double.png"; fail "scale 2: $n pixels differ"; }

# The program's pixel grid stays what it was: a key still draws the same pass as on the in-memory screen.
resize 640x480
press i
snap "$WORK/again.png" "i" contour.nc
wait_match "$WORK/again.png" "the redraw after resizing back"
press Escape 2>/dev/null  # the window is gone before the key's release can be sent
wait_exit
[[ $STATUS == 0 ]] || fail "Esc: exit status $STATUS, want 0"
echo "$TEST_NAME: ok"
