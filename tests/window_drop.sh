#!/usr/bin/env bash
# A file dropped on the window, as a file manager drops it (XDND, a file: URI), starts the program
# again on it: the dialogue on the console with the new name, a fresh scan and fit, the start view, the
# window kept and its title naming the file. A name that can't be opened (gone, a directory) gets its
# console line and leaves the picture and the file as they were. Of several files dropped at once the
# first is drawn, and a notice names it; an entry of the list that names no local file (a bare name, a
# URI of another machine or scheme, a bad escape) gets a notice and changes nothing.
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
# drop PATH...: drops the paths on the window as file: URIs; the helper sees the drop finished.
drop() { "$helper" "$WIN" "$@" || fail "the drop of $* was not taken"; }
# drop_uris ENTRY...: drops a list of these entries as they stand.
drop_uris() { "$helper" --uris "$WIN" "$@" || fail "the drop of $* was not taken"; }
# err_has LINE: waits until LINE is a whole line of standard error.
err_has() {
  local i
  for ((i = 0; i < WAIT * 10; i++)); do
    grep -qxF -- "$1" "$WORK/err" && return 0
    sleep 0.1
  done
  cat "$WORK/err" >&2
  fail "standard error has no line: $1"
}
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

# Entries that name no local file: a notice each, no dialogue, the picture and the title as they were.
# A bare name once made the window system's drop reading look one byte before its buffer.
#   entry of the list                              | the notice's reason
refusals=(
  "contour.nc                                      | not a file URI"
  "sub/contour.nc                                  | not a file URI"
  "http://host/contour.nc                          | not a local file"
  "file://elsewhere.invalid$WORK/contour.nc        | a file of another machine"
  "file:contour.nc                                 | not an absolute file name"
  "file://$WORK/contour%zz.nc                      | a bad %-escape"
  "file://$WORK/contour.nc%00                      | a bad %-escape"
)
wait_match "$WORK/mypart-plus.png" "the dropped file zoomed in"
for c in "${refusals[@]}"; do
  IFS='|' read -r entry why <<<"$c"
  read -r entry <<<"$entry"
  read -r why <<<"$why"
  before=$(wc -c <"$WORK/out")
  drop_uris "$entry"
  err_has "backplot: dropped name refused, $why: $entry"
  shot "$WORK/after.png"
  [[ $(differing "$WORK/after.png" "$WORK/mypart-plus.png") == 0 ]] || fail "$entry: the picture changed"
  [[ $(title) == "backplot: $WORK/my part.nc$hint" ]] || fail "$entry: the title became '$(title)'"
  [[ $(wc -c <"$WORK/out") == "$before" ]] || fail "$entry: the console went on: $(tail -c +$((before + 1)) "$WORK/out")"
done

# Taken: file: URIs of this machine in every spelling; of several names the first that names a local
# file is drawn, and a notice says which.
#   how it is dropped                                                       | drawn        | names
takes=(
  "drop_uris file://localhost$WORK/contour.nc                               | contour.nc   | 1"
  "drop $WORK/pocket.nc $WORK/contour.nc $WORK/my\ part.nc                  | pocket.nc    | 3"
  "drop_uris file:$WORK/contour.nc                                          | contour.nc   | 1"
  "drop_uris contour.nc file://$(hostname)$WORK/my%20part.nc $WORK/pocket.nc | my part.nc   | 3"
)
for c in "${takes[@]}"; do
  IFS='|' read -r how drawn names <<<"$c"
  read -r how <<<"$how"
  read -r drawn <<<"$drawn"
  read -r names <<<"$names"
  eval "$how"
  snap "$WORK/taken.png" "" "$WORK/$drawn"
  wait_match "$WORK/taken.png" "$WORK/$drawn after: $how"
  console_ends "Input file name: $WORK/$drawn
Automatic fitting view.....
Processing.....
"
  [[ $(title) == "backplot: $WORK/$drawn$hint" ]] || fail "the title is '$(title)' after: $how"
  ((names == 1)) || err_has "backplot: $names names dropped at once: drawing $WORK/$drawn only"
done
[[ $(grep -cxF "backplot: dropped name refused, not a file URI: contour.nc" "$WORK/err") == 2 ]] || fail "the bare name before a taken one got no notice"
[[ $(grep -c "names dropped at once" "$WORK/err") == 2 ]] || fail "a notice of several names too many or too few"

press Escape 2>/dev/null
wait_exit
[[ $STATUS == 0 ]] || fail "Esc: exit status $STATUS, want 0"
echo "$TEST_NAME: ok"
