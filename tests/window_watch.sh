#!/usr/bin/env bash
# --watch: once the part program has been saved anew and then left alone, the program starts again on
# it while it waits for the command key, with a fresh fit but the view chosen last (i, t, f, s). A file
# that has gone, or become a directory, gets its console line and the picture stays; a file that grows
# to 1 GB is scanned and drawn again. Without --watch a save changes nothing.
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

start_xvfb 800x600
fixture "$SOURCE_DIR/examples/pocket.nc" "$SOURCE_DIR/examples/contour.nc"

# console_count TEXT N: waits until TEXT is a whole line of the console output N times.
console_count() {
  local i
  for ((i = 0; i < WAIT * 10; i++)); do
    [[ $(grep -cxF "$1" "$WORK/out") == "$2" ]] && return 0
    sleep 0.1
  done
  cat "$WORK/out" >&2
  fail "the console should show '$1' $2 times"
}
# same_for SECONDS REF WHAT: the window keeps showing REF for that long.
same_for() {
  local i
  for ((i = 0; i < $1 * 5; i++)); do
    shot "$WORK/now.png"
    [[ $(differing "$WORK/now.png" "$2") == 0 ]] || { keep "$WORK/now.png"; fail "$3"; }
    sleep 0.2
  done
}

# Without --watch.
cp "$WORK/contour.nc" "$WORK/part.nc"
run_backplot_args part.nc
find_window
wait_end
snap "$WORK/contour-iso.png" "" part.nc
wait_match "$WORK/contour-iso.png" "the first pass"
cp "$WORK/pocket.nc" "$WORK/part.nc"
same_for 2 "$WORK/contour-iso.png" "without --watch a save redrew the window"
console_count "Processing....." 1
press Escape 2>/dev/null
wait_exit
[[ $STATUS == 0 ]] || fail "Esc without --watch: exit status $STATUS, want 0"

# With --watch.
cp "$WORK/contour.nc" "$WORK/part.nc"
run_backplot_args --watch part.nc
find_window
wait_end
press t
snap "$WORK/contour-top.png" "t" part.nc
wait_match "$WORK/contour-top.png" "the top view"

# A step may zoom in first, so that only a new start shows the picture wanted (not while the file is
# gone: the pass after a key would end the program on it).
#   what is done to part.nc                        | then the window shows | zoom first
steps=(
  "cp pocket.nc part.nc                            | pocket-top            | yes"
  "rm part.nc                                      | kept                  | yes"
  "mkdir part.nc                                   | kept                  | no"
  "rmdir part.nc; cp contour.nc part.nc            | contour-top           | no"
  "truncate -s 1G part.nc                          | contour-top           | yes"
  "cat pocket.nc > part.nc                         | pocket-top            | yes"
)
starts=1 refused=0
for c in "${steps[@]}"; do
  IFS='|' read -r action want zoom <<<"$c"
  read -r want <<<"$want"
  read -r zoom <<<"$zoom"
  if [[ $zoom == yes ]]; then
    press plus
    sleep 0.5  # the zoomed pass, so that "kept" means kept from here on
    wait_end
  fi
  shot "$WORK/before.png"
  (cd "$WORK" && eval "$action") || fail "could not $action"
  if [[ $want == kept ]]; then
    refused=$((refused + 1))
    console_count "Can't open file part.nc" "$refused"
    same_for 1 "$WORK/before.png" "$action: the picture changed"
  else
    starts=$((starts + 1))
    [[ $want == pocket-top ]] && snap "$WORK/pocket-top.png" "t" part.nc
    wait_match "$WORK/$want.png" "$want after: $action"
    console_count "Processing....." "$starts"
  fi
  kill -0 "$BP_PID" 2>/dev/null || fail "backplot ended after: $action"
done
# Every start (and every refusal) shows the whole dialogue, with the name as if typed.
console_count "Input file name: part.nc" $((starts + refused))
console_count "Automatic fitting view....." $((starts + refused))

press Escape 2>/dev/null
wait_exit
[[ $STATUS == 0 ]] || { cat "$WORK/out" "$WORK/err" >&2; fail "Esc with --watch: exit status $STATUS, want 0"; }
echo "$TEST_NAME: ok"
