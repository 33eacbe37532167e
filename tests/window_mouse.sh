#!/usr/bin/env bash
# The mouse gives keys: the wheel + and -, a left drag an arrow for every 40 pixels in its direction,
# a right drag 7 (to the left) and 9 (to the right), a double click i. After every gesture the window
# must equal, pixel for pixel, backplot-snap given the keys so far.
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

# gesture      | keys it gives
cases=(
  "wheel-up      | +"
  "wheel-up      | +"
  "wheel-down    | -"
  "ldrag 50 0    | <Right>"
  "ldrag 0 45    | <Down>"
  "ldrag -90 0   | <Left><Left>"
  "ldrag 0 -41   | <Up>"
  "ldrag 30 30   | "
  "rdrag -60 0   | 7"
  "rdrag 44 0    | 9"
  "rdrag 0 80    | "
  "double        | i"
)

# gesture NAME [DX DY]: from the middle of the window, the mouse moved there first with no button down.
gesture() {
  xdotool mousemove --window "$WIN" 320 240
  sleep 0.6  # no double click made of two gestures
  case $1 in
  wheel-up) xdotool click 4 ;;
  wheel-down) xdotool click 5 ;;
  ldrag | rdrag)
    local b=1
    [[ $1 == rdrag ]] && b=3
    xdotool mousedown "$b"
    # In steps of at most 40 pixels, each given time for its key to be read before the next is due.
    local n=$(((${2#-} > ${3#-} ? ${2#-} : ${3#-}) / 40 + 1)) i
    for ((i = 1; i <= n; i++)); do
      xdotool mousemove --window "$WIN" $((320 + $2 * i / n)) $((240 + $3 * i / n))
      sleep 0.6
    done
    xdotool mouseup "$b"
    ;;
  double) xdotool click --repeat 2 --delay 80 1 ;;
  esac
}

start_xvfb 800x600
fixture "$SOURCE_DIR/examples/contour.nc"
run_backplot_args contour.nc
find_window
xdotool windowmove "$WIN" 0 0
wait_end
snap "$WORK/want0.png" "" contour.nc
wait_match "$WORK/want0.png" "the first pass"

script=
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r what keys <<<"$c"
  read -r -a what <<<"$what"
  read -r keys <<<"$keys"
  script+=$keys
  n=$((n + 1))
  snap "$WORK/want$n.png" "$script" contour.nc
  gesture "${what[@]}"
  if [[ -z $keys ]]; then
    # A gesture that gives no key leaves the picture: no pass starts.
    sleep 1
    shot "$WORK/now.png"
    [[ $(differing "$WORK/now.png" "$WORK/want$n.png") == 0 ]] || { keep "$WORK/now.png"; fail "gesture $n (${what[*]}) changed the picture"; }
  else
    [[ $(differing "$WORK/want$((n - 1)).png" "$WORK/want$n.png") != 0 ]] || fail "table: gesture $n changes nothing"
    wait_match "$WORK/want$n.png" "gesture $n (${what[*]}, want $keys; keys so far '$script')"
  fi
done

press Escape 2>/dev/null
wait_exit
[[ $STATUS == 0 ]] || fail "Esc: exit status $STATUS, want 0"
echo "$TEST_NAME: ok ($n gestures)"
