#!/usr/bin/env bash
# Navigation that follows the pointer (--pointer): a left drag moves the picture with the pointer, the
# wheel zooms by 1.3 a notch about the point under the pointer, Home fits the view in force (top or
# turned) to the window. The keys, the right drag and the double click act as without the option.
# The picture is followed by the box of its feed moves (light green and light cyan), which a part
# whose first move is a rapid (yellow, as the line from the corner that every pass starts with) keeps
# apart from all else.
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

# bbox FILE: "x0 y0 x1 y1" of the feed moves' pixels below "End" (rows 9 on), or "none".
bbox() {
  local g
  g=$(convert "$1" -crop 640x471+0+9 +repage -fill '#55FF55' -opaque '#55FFFF' -fill black +opaque '#55FF55' \
    -format '%@' info: 2>/dev/null)
  if [[ $g =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] && ((BASH_REMATCH[1] > 1)); then
    echo "${BASH_REMATCH[3]} $((BASH_REMATCH[4] + 9)) $((BASH_REMATCH[3] + BASH_REMATCH[1] - 1)) $((BASH_REMATCH[4] + 9 + BASH_REMATCH[2] - 1))"
  else
    echo none
  fi
}
# near A B TOL: whether two "x0 y0 x1 y1" boxes agree within TOL pixels on every edge.
near() {
  local a b i
  read -r -a a <<<"$1"
  read -r -a b <<<"$2"
  ((${#a[@]} == 4 && ${#b[@]} == 4)) || return 1
  for i in 0 1 2 3; do
    (( a[i] - b[i] <= $3 && b[i] - a[i] <= $3 )) || return 1
  done
}
# wait_bbox TEST WHAT: polls screenshots until `TEST BOX` holds for the picture's box.
wait_bbox() {
  local f=$WORK/box.png i b=none
  for ((i = 0; i < WAIT * 5; i++)); do
    if shot "$f"; then
      b=$(bbox "$f")
      "$1" "$b" && { BOX=$b; return 0; }
    fi
    kill -0 "$BP_PID" 2>/dev/null || fail "backplot ended while waiting for $2"
    sleep 0.2
  done
  keep "$f"
  fail "$2: the picture's box is $b"
}
# The box now, once the window is still: two looks in a row the same.
settled() {
  local a b
  shot "$WORK/s1.png"
  for ((i = 0; i < WAIT * 5; i++)); do
    sleep 0.3
    shot "$WORK/s2.png"
    [[ $(differing "$WORK/s1.png" "$WORK/s2.png") == 0 ]] && break
    cp "$WORK/s2.png" "$WORK/s1.png"
  done
  BOX=$(bbox "$WORK/s2.png")
}
# ldrag X Y DX DY: a left drag from (X, Y) by (DX, DY), in steps of 10 pixels or less.
ldrag() {
  local n i
  xdotool mousemove --window "$WIN" "$1" "$2"
  sleep 0.3
  xdotool mousedown 1
  n=$(((${3#-} > ${4#-} ? ${3#-} : ${4#-}) / 10 + 1))
  for ((i = 1; i <= n; i++)); do
    xdotool mousemove --window "$WIN" $(($1 + $3 * i / n)) $(($2 + $4 * i / n))
    sleep 0.05
  done
  xdotool mouseup 1
}
# wheel X Y BUTTON N: N notches of the wheel (4 up, 5 down) with the pointer at (X, Y).
wheel() {
  xdotool mousemove --window "$WIN" "$1" "$2"
  sleep 0.3
  xdotool click --repeat "$4" --delay 50 "$3"
}
# zoomed BOX PX PY K: the box zoomed by K about the middle of pixel (PX, PY).
zoomed() {
  local b
  read -r -a b <<<"$1"
  awk -v x0="${b[0]}" -v y0="${b[1]}" -v x1="${b[2]}" -v y1="${b[3]}" -v px="$2" -v py="$3" -v k="$4" \
    'function z(e, p) { v = p + 0.5 + k * (e - p); return v >= 0 ? int(v) : -int(-v) - 1 }
     BEGIN { print z(x0, px), z(y0, py), z(x1, px), z(y1, py) }'
}

start_xvfb 800x600
printf '%s\n' "G00 X0 Y0 Z5" "G01 Z-2" "X80" "G02 X100 Y20 I0 J20" "G01 Y60" "X0" "Y0" "G00 Z5" >"$WORK/nav.nc"
run_backplot_args --pointer nav.nc
find_window
xdotool windowmove "$WIN" 0 0
wait_end
# The option changes nothing until the mouse or Home is used.
snap "$WORK/first.png" "" nav.nc
wait_match "$WORK/first.png" "the first pass with --pointer"
press plus
snap "$WORK/plus.png" "+" nav.nc
wait_match "$WORK/plus.png" "+ with --pointer"
press i
snap "$WORK/plusi.png" "+i" nav.nc
wait_match "$WORK/plusi.png" "i with --pointer"
press minus
snap "$WORK/minus.png" "+i-" nav.nc
wait_match "$WORK/minus.png" "- with --pointer"
settled
start=$BOX

# Drags: the picture goes with the pointer, pixel for pixel (one pixel of rounding at an edge).
moves=("60 35" "-100 0" "0 -50" "40 15")
total_h=0 total_v=0
for m in "${moves[@]}"; do
  read -r dh dv <<<"$m"
  ldrag 320 240 "$dh" "$dv"
  total_h=$((total_h + dh)) total_v=$((total_v + dv))
  read -r -a s <<<"$start"
  want="$((s[0] + total_h)) $((s[1] + total_v)) $((s[2] + total_h)) $((s[3] + total_v))"
  at_want() { near "$1" "$want" 1; }
  wait_bbox at_want "the drag by $m (box at the start $start, want $want)"
done

# The wheel: what is under the pointer stays, the rest goes 1.3 times as far from it a notch.
zooms=("450 300 5 2 0.591716" "200 150 4 1 1.3" "330 260 5 1 0.769231")
for z in "${zooms[@]}"; do
  read -r px py button n k <<<"$z"
  settled
  before=$BOX
  wheel "$px" "$py" "$button" "$n"
  want=$(zoomed "$before" "$px" "$py" "$k")
  at_want() { near "$1" "$want" 2; }
  wait_bbox at_want "$n notches of button $button at ($px, $py) (box before $before, want $want)"
done

# Home in the top view, after the picture was zoomed and dragged off: the extents box fills the
# window to the 10 % margin, in the middle. X 0 to 100 and Y 0 to 60 at 0.9 * 319 / 50 pixels a unit:
# columns 31 to 606, rows 66 to 411.
press t
wheel 40 60 4 4
ldrag 300 200 -150 120
settled
[[ $BOX == none ]] || ! near "$BOX" "31 66 606 411" 3 || fail "the top view was not lost before Home"
press Home
at_fit() { near "$1" "31 66 606 411" 2; }
wait_bbox at_fit "Home in the top view"

# Home in a turned view zoomed off: the whole path within the margin of the window.
press 7 7 7
wheel 600 50 4 5
settled
inside() {
  local b
  read -r -a b <<<"$1"
  ((${#b[@]} == 4 && b[0] >= 31 && b[2] <= 607 && b[1] >= 23 && b[3] <= 455))
}
! inside "$BOX" || fail "the turned view was not lost before Home ($BOX)"
press Home
wait_bbox inside "Home in the turned view"
settled
turned=$BOX
# It fills the window, not a corner of it.
read -r -a b <<<"$turned"
(((b[2] - b[0]) > 300 || (b[3] - b[1]) > 250)) || fail "the turned view after Home is small: $turned"

# The double click and the right drag as without the option.
xdotool mousemove --window "$WIN" 320 240
sleep 0.6
xdotool click --repeat 2 --delay 80 1
wait_match "$WORK/plusi.png" "the double click (the start view)"
xdotool mousemove --window "$WIN" 320 240
sleep 0.6
xdotool mousedown 3
xdotool mousemove --window "$WIN" 300 240
sleep 0.3
xdotool mousemove --window "$WIN" 275 240
sleep 0.3
xdotool mouseup 3
snap "$WORK/turn.png" "+i-i7" nav.nc
wait_match "$WORK/turn.png" "a right drag to the left (7)"

press Escape 2>/dev/null
wait_exit
[[ $STATUS == 0 ]] || fail "Esc: exit status $STATUS, want 0"
echo "$TEST_NAME: ok"
