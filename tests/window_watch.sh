#!/usr/bin/env bash
# --watch: once the part program has been saved anew and then left alone, the program starts again on
# it while it waits for the command key, with a fresh fit but the view chosen last (i, t, f, s). A file
# that has gone, or become a directory, gets its console line and a notice, and the picture stays: keys
# other than Esc wait for the file to come back. A file that grows to 1 GB is scanned and drawn again.
# A save while the file is being scanned, at the start or for a new start, starts the program again
# once more. Without --watch a save changes nothing.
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
    kill -0 "$BP_PID" 2>/dev/null || { cat "$WORK/err" >&2; fail "$3: backplot ended"; }
    rm -f "$WORK/now.png"
    shot "$WORK/now.png" || fail "$3: no screenshot"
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

# A step may zoom in first, so that only a new start shows the picture wanted. While the file is gone
# a key changes nothing (its pass would find no file) and the new start after it keeps the view chosen
# last, not the zoom.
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
    press plus
    same_for 1 "$WORK/before.png" "$action: a key redrew the picture of a file that is gone"
    grep -qxF "backplot: part.nc is gone; the picture stays until it is back (Esc ends)" "$WORK/err" ||
      { cat "$WORK/err" >&2; fail "$action: no notice that the file is gone"; }
    [[ $(xdotool getwindowname "$WIN") == "backplot: part.nc (gone)  "* ]] ||
      fail "$action: the title is '$(xdotool getwindowname "$WIN")'"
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

[[ $(grep -c "is gone" "$WORK/err") == 1 ]] || fail "the notice that the file is gone should come once a time it goes"
[[ $(xdotool getwindowname "$WIN") == "backplot: part.nc  "* ]] || fail "the title is '$(xdotool getwindowname "$WIN")'"
press Escape 2>/dev/null
wait_exit
[[ $STATUS == 0 ]] || { cat "$WORK/out" "$WORK/err" >&2; fail "Esc with --watch: exit status $STATUS, want 0"; }

# Saves while a scan reads the file. The program is stopped once it has read from the file (one
# thread: the scan reads it in order, from the start) and the file is saved anew then; the program must
# start again on what was saved, with its own fit, even though the scan read the old text.
# stop_in_read PATH: stops backplot once it has read from PATH.
stop_in_read() {
  local end=$((SECONDS + WAIT)) fd k v
  while ((SECONDS < end)); do
    [[ -n ${BP_CHILD:-} ]] || BP_CHILD=$(pgrep -P "$BP_PID" -x backplot)
    [[ -n $BP_CHILD ]] || continue
    for fd in "/proc/$BP_CHILD/fd/"*; do
      [[ $fd -ef $1 ]] || continue
      while read -r k v; do
        [[ $k == pos: && $v != 0 ]] && { kill -STOP "$BP_CHILD"; return 0; }
      done 2>/dev/null <"/proc/$BP_CHILD/fdinfo/${fd##*/}"
    done
  done
  fail "backplot never read $1"
}
# A file that takes a while to scan. The saves replace the file whole (a new file renamed over it), as
# many editors save, so that the program never sees half a save.
yes 'G01X1.Y2.Z3.' | head -c 64M >"$WORK/big.nc"
save() { cp "$WORK/$1" "$WORK/saving.nc" && mv "$WORK/saving.nc" "$WORK/part.nc"; }
save big.nc
BP_CHILD=
run_backplot_args --watch --threads 1 part.nc
stop_in_read "$WORK/part.nc"
save contour.nc
kill -CONT "$BP_CHILD"
find_window
snap "$WORK/contour-iso.png" "" part.nc
wait_match "$WORK/contour-iso.png" "the file saved during the first scan, with its own fit"
press t
snap "$WORK/contour-top.png" "t" part.nc
wait_match "$WORK/contour-top.png" "the top view"
# A new start, during whose scan the file is saved again.
save big.nc
stop_in_read "$WORK/part.nc"
save pocket.nc
kill -CONT "$BP_CHILD"
snap "$WORK/pocket-top.png" "t" part.nc
wait_match "$WORK/pocket-top.png" "the file saved during a new start's scan, with its own fit"
press Escape 2>/dev/null
wait_exit
[[ $STATUS == 0 ]] || { cat "$WORK/out" "$WORK/err" >&2; fail "Esc after the saves in scans: exit status $STATUS, want 0"; }
echo "$TEST_NAME: ok"
