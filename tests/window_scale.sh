#!/usr/bin/env bash
# A resized window shows the same framebuffer scaled by the largest whole number that fits, every
# pixel a square block, centred between black bars, and shows it again as soon as the size changes
# while a key is awaited.
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

start_xvfb 800x600
fixture "$SOURCE_DIR/examples/contour.nc"
run_backplot contour.nc
find_window
wait_end
snap "$WORK/fb.png" "" contour.nc

# The window is moved to the screen's top-left corner; a screenshot holds only what is on the 800 x 600
# screen, so a window that overhangs it is compared on its visible part. At the sizes from 800 x 600 on
# a fractional scale would differ: 1.25, 1.09, 2.08, 3.03, 1.67 would fill one side and draw some strokes
# a pixel wider than others.
#   window size | whole scale | what is checked
sizes=(
  "800x480      | 1           | bars at the sides"
  "640x600      | 1           | bars above and below"
  "800x600      | 1           | 640 x 480 in the middle, not 1.25 times"
  "700x560      | 1           | not 1.09 times"
  "1280x960     | 2           | every pixel a 2 x 2 block"
  "1400x1000    | 2           | not 2.08 times"
  "1940x1500    | 3           | not 3.03 times"
  "1600x800     | 1           | not 1.67 times"
)
xdotool windowmove "$WIN" 0 0
for c in "${sizes[@]}"; do
  IFS='|' read -r size scale what <<<"$c"
  read -r size <<<"$size"
  read -r scale <<<"$scale"
  read -r what <<<"$what"
  w=${size%x*} h=${size#*x}
  vw=$((w < 800 ? w : 800)) vh=$((h < 600 ? h : 600))
  resize "$size"
  convert "$WORK/fb.png" -scale "$((scale * 100))%" -background black -gravity center -extent "$size" \
    -gravity northwest -crop "${vw}x${vh}+0+0" +repage PNG24:"$WORK/want.png"
  n=
  for ((i = 0; i < WAIT * 5; i++)); do
    import -window root -crop "${vw}x${vh}+0+0" PNG24:"$WORK/root.png" 2>/dev/null &&
      n=$(differing "$WORK/root.png" "$WORK/want.png") && [[ $n == 0 ]] && break
    sleep 0.2
  done
  [[ $n == 0 ]] || { keep "$WORK/root.png"; keep "$WORK/want.png"; fail "$size, scale $scale, $what: $n pixels differ"; }
done

# The program's pixel grid stays what it was: a key still draws the same pass as on the in-memory screen.
resize 640x480
press i
snap "$WORK/again.png" "i" contour.nc
wait_match "$WORK/again.png" "the redraw after resizing back"
press Escape 2>/dev/null  # the window is gone before the key's release can be sent
wait_exit
[[ $STATUS == 0 ]] || fail "Esc: exit status $STATUS, want 0"
echo "$TEST_NAME: ok (${#sizes[@]} sizes)"
