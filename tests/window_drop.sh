#!/usr/bin/env bash
# A file dropped on the window, as a file manager drops it (XDND, a file: URI), starts the program
# again on it: the dialogue on the console with the new name, a fresh scan and fit, the start view, the
# window kept and its title naming the file. A name that can't be opened (gone, a directory) gets its
# console line and leaves the picture and the file as they were.
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

helper=$BUILD_DIR/xdrop
[[ -x $helper ]] || fail "the drop helper $helper was not built"
start_xvfb 800x600
fixture "$SOURCE_DIR/examples/pocket.nc" "$SOURCE_DIR/examples/contour.nc"
cp "$WORK/contour.nc" "$WORK/my part.nc"
mkdir "$WORK/folder.nc"
run_backplot_args pocket.nc
find_window
wait_end
press t
snap "$WORK/pocket-top.png" "t" pocket.nc
wait_match "$WORK/pocket-top.png" "pocket.nc in the top view"

title() { xdotool getwindowname "$WIN"; }
hint="  i t f s views  arrows pan  + - zoom  7 9 turn  Space coords  Esc quit"
# drop PATH: drops PATH on the window; the helper sees the drop finished.
drop() { "$helper" "$WIN" "$1" || fail "the drop of $1 was not taken"; }
# console_ends TEXT: waits until the console output ends with TEXT.
console_ends() {
  local i
  for ((i = 0; i < WAIT * 10; i++)); do
    [[ "$(tail -c ${#1} "$WORK/out"; echo .)" == "$1." ]] && return 0
    sleep 0.1
  done
  cat "$WORK/out" >&2
  fail "the console does not end with: $1"
}

# Refused: each name gets its line, and the picture and the title stay.
#   dropped                 | why
refused=(
  "$WORK/gone.nc          | a file that is not there"
  "$WORK/folder.nc        | a directory"
)
for c in "${refused[@]}"; do
  IFS='|' read -r path why <<<"$c"
  path=${path%% *}
  drop "$path"
  console_ends "Input file name: $path
Automatic fitting view.....
Can't open file $path
"
  shot "$WORK/after.png"
  [[ $(differing "$WORK/after.png" "$WORK/pocket-top.png") == 0 ]] || fail "$why: the picture changed"
  [[ $(title) == "backplot: pocket.nc$hint" ]] || fail "$why: the title became '$(title)'"
done
# The program goes on with its file.
press f
snap "$WORK/pocket-front.png" "f" pocket.nc
wait_match "$WORK/pocket-front.png" "pocket.nc in the front view after the refused drops"

# Taken: a name with a space, as a URI with %20; the start view of the new file, not the top view.
drop "$WORK/my part.nc"
snap "$WORK/mypart.png" "" "$WORK/my part.nc"
wait_match "$WORK/mypart.png" "the dropped file in the start view"
console_ends "Input file name: $WORK/my part.nc
Automatic fitting view.....
Processing.....
"
[[ $(title) == "backplot: $WORK/my part.nc$hint" ]] || fail "the title is '$(title)' after the drop"
# Keys act on the new file.
press plus
snap "$WORK/mypart-plus.png" "+" "$WORK/my part.nc"
wait_match "$WORK/mypart-plus.png" "the dropped file zoomed in"
kill -0 "$BP_PID" 2>/dev/null || fail "backplot ended"
cmp -s "$WORK/contour.nc" "$WORK/my part.nc" || fail "the dropped file was changed"

press Escape 2>/dev/null
wait_exit
[[ $STATUS == 0 ]] || fail "Esc: exit status $STATUS, want 0"
echo "$TEST_NAME: ok"
