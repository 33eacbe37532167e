#!/usr/bin/env bash
# A window made smaller than the program's pixel grid shows the framebuffer at 1:1 from its top-left
# corner, cut off, so that the 8x8 text stays legible; made large again, it shows the whole picture.
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

start_xvfb 800x600
fixture "$SOURCE_DIR/examples/pocket.nc"
run_backplot_args pocket.nc
find_window
xdotool windowmove "$WIN" 0 0
wait_end
snap "$WORK/fb.png" "" pocket.nc
wait_match "$WORK/fb.png" "the first pass"

# size      | keys pressed there
sizes=(
  "320x240  | "
  "639x480  | t"
  "640x200  | "
  "200x479  | f"
  "160x120  | "
)
script=
for c in "${sizes[@]}"; do
  IFS='|' read -r size keys <<<"$c"
  read -r size <<<"$size"
  read -r keys <<<"$keys"
  resize "$size"
  if [[ -n $keys ]]; then
    press "$keys"
    script+=$keys
    snap "$WORK/fb.png" "$script" pocket.nc
  fi
  convert "$WORK/fb.png" -crop "$size+0+0" +repage PNG24:"$WORK/cut.png"
  wait_match "$WORK/cut.png" "the top-left $size of the framebuffer at 1:1"
done
resize 640x480
wait_match "$WORK/fb.png" "the whole picture again"
press Escape 2>/dev/null
wait_exit
[[ $STATUS == 0 ]] || fail "Esc: exit status $STATUS, want 0"
echo "$TEST_NAME: ok"
