#!/usr/bin/env bash
# Started with no file, as a launcher starts it (no FILE, standard input at its end): without
# --wait-for-file the dialogue reads the end of its input as no name, "Can't open file" and status 1,
# no window. With it the window opens saying how to give a file and waits: a dropped file that can't be
# opened gets a line in the window, one that can is the name typed and is drawn on that window; Esc or
# closing the window ends with status 0. A FILE named, or no display, leaves the option nothing to do.
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

helper=$BUILD_DIR/xdrop
[[ -x $helper ]] || fail "the drop helper $helper was not built"
start_xvfb 800x600
fixture "$SOURCE_DIR/examples/contour.nc"
mkdir "$WORK/folder.nc"
banner="
NC backplot program for Fanuc cnc file, ver 3.1
***** backplot 3.1, rebuilt for today's desktops by the backplot developers, December 2026 *****
Input file name: "
hint="  i t f s views  arrows pan  + - zoom  7 9 turn  Space coords  Esc quit"
waiting="backplot: drop a part program on this window"

drop() { "$helper" "$WIN" "$1" || fail "the drop of $1 was not taken"; }
expect_status() {
  wait_exit
  [[ $STATUS == "$1" ]] || { cat "$WORK/out" "$WORK/err" >&2; fail "$2: exit status $STATUS, want $1"; }
}
# The window that waits: its title, and the message in yellow and white at the top left.
find_waiting() {
  local i
  find_window
  for ((i = 0; i < WAIT * 10; i++)); do
    [[ $(xdotool getwindowname "$WIN") == "$waiting" ]] && break
    sleep 0.1
  done
  [[ $(xdotool getwindowname "$WIN") == "$waiting" ]] || fail "$1: the title is '$(xdotool getwindowname "$WIN")'"
  wait_colour 16 16 256 8 FFFF55 "the message's first line ($1)"
  wait_colour 16 40 400 8 FFFFFF "the message's lines on how to give a file ($1)"
}

# Without the option: what the console dialogue does at the end of its input.
run_backplot_args
wait_exit
[[ $STATUS == 1 ]] || fail "no FILE, no option: exit status $STATUS, want 1"
[[ $(cat "$WORK/out") == "${banner}Automatic fitting view.....
Can't open file " ]] || { cat "$WORK/out" >&2; fail "no FILE, no option: the console is wrong"; }
[[ -z $(xdotool search --name '^backplot' 2>/dev/null) ]] || fail "no FILE, no option: a window showed"

# Esc, and the window's close button, end the wait with status 0 and nothing more on the console.
for how in Escape close; do
  run_backplot_args --wait-for-file
  find_waiting "$how"
  if [[ $how == close ]]; then wm_close; else press Escape 2>/dev/null; fi
  expect_status 0 "the wait ended by $how"
  [[ $(cat "$WORK/out") == "$banner" ]] || { cat "$WORK/out" >&2; fail "$how: the console is wrong"; }
  [[ ! -s $WORK/err ]] || { cat "$WORK/err" >&2; fail "$how: standard error should stay empty"; }
done

# A drop that can't be opened says so in the window (red, below the message) and the wait goes on;
# other keys and the mouse do nothing.
run_backplot_args --wait-for-file
find_waiting "drops"
shot "$WORK/message.png"
press plus t Left
xdotool mousemove --window "$WIN" 300 200 click 4
sleep 1
shot "$WORK/still.png"
[[ $(differing "$WORK/still.png" "$WORK/message.png") == 0 ]] || fail "keys or the wheel changed the waiting window"
drop "$WORK/folder.nc"
wait_colour 16 100 200 8 FF5555 "the line about the folder that can't be opened"
drop "$WORK/gone.nc"
wait_colour 16 100 200 8 FF5555 "the line about the file that is not there"
kill -0 "$BP_PID" 2>/dev/null || fail "a drop that can't be opened ended backplot"
[[ $(cat "$WORK/out") == "$banner" ]] || { cat "$WORK/out" >&2; fail "a refused drop wrote to the console"; }

# A part program dropped: the name typed, the dialogue going on, the picture of the program drawn on
# the same window, named after the file; keys work as ever.
drop "$WORK/contour.nc"
snap "$WORK/contour.png" "" "$WORK/contour.nc"
wait_match "$WORK/contour.png" "the dropped file's first pass"
[[ $(xdotool search --onlyvisible --name '^backplot' 2>/dev/null | head -n 1) == "$WIN" ]] || fail "the window was not kept"
[[ $(xdotool getwindowname "$WIN") == "backplot: $WORK/contour.nc$hint" ]] || fail "the title is '$(xdotool getwindowname "$WIN")'"
[[ $(cat "$WORK/out") == "${banner}$WORK/contour.nc
Automatic fitting view.....
Processing....." ]] || { cat "$WORK/out" >&2; fail "the console after the drop is wrong"; }
press t
snap "$WORK/contour-t.png" "t" "$WORK/contour.nc"
wait_match "$WORK/contour-t.png" "the top view after t"
press Escape 2>/dev/null
expect_status 0 "Esc after the drop"

# With FILE the option does nothing: the file is drawn at once.
run_backplot_args --wait-for-file contour.nc
find_window
snap "$WORK/given.png" "" contour.nc
wait_match "$WORK/given.png" "FILE with --wait-for-file"
press Escape 2>/dev/null
expect_status 0 "Esc with FILE"

# Without a display the name comes from the console after all, with a word on standard error.
(cd "$WORK" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER timeout "$WAIT" "$BACKPLOT" --wait-for-file \
  </dev/null >"$WORK/out" 2>"$WORK/err")
status=$?
[[ $status == 1 ]] || fail "no display: exit status $status, want 1"
[[ $(cat "$WORK/out") == "${banner}Automatic fitting view.....
Can't open file " ]] || { cat "$WORK/out" >&2; fail "no display: the console is wrong"; }
[[ $(cat "$WORK/err") == "backplot: no graphics display (DISPLAY is not set); the name is read from the console" ]] ||
  { cat "$WORK/err" >&2; fail "no display: standard error is wrong"; }
echo "$TEST_NAME: ok"
