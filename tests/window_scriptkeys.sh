#!/usr/bin/env bash
# --keys with a line number on a file that is drawn on several threads: the key is found after that
# line, as on the in-memory screen, whatever the thread count. A readout at line N shows the position
# after line N and the lines up to it; a stopping key at line N leaves exactly those lines and "End".
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

start_xvfb 800x600
# Over 4 MB, so that the scan and the passes run on several threads: a wandering path whose every line
# lands somewhere else, so that a key found a line early or late shows.
awk 'BEGIN {
  for (i = 0; i < 300000; i++)
    printf "G01X%.3fY%.3fZ%.3f\n", (i * 37 % 1000) * 0.1, int(i / 1000) * 0.3 + (i % 13) * 0.05, -(i % 7)
}' >"$WORK/big.nc"
(($(stat -c %s "$WORK/big.nc") >= 4 * 1024 * 1024)) || fail "the fixture is under 4 MB"

# keys                          | threads | drawing   | what the window shows
cases=(
  "[120]<Space>                 | 1       | classic   | the readout after line 120"
  "[120]<Space>                 | 2       | classic   | the readout after line 120"
  "[120]<Space>                 | 4       | classic   | the readout after line 120"
  "[250000]x                    | 3       | classic   | the pass stopped in the last chunks"
  "t[180000]<Space>             | 4       | classic   | a readout in the second pass, the first drawn whole"
  "[150000]<Space><Space>[1]x   | 2       | classic   | a stop one line after a readout"
  "[120]<Space>                 | 4       | --machine | the readout after line 120"
  "f[200000]x                   | 2       | --machine | a stopped second pass"
)
[[ -x $SNAP ]] || skip "no $SNAP"
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r keys threads drawing what <<<"$c"
  read -r keys <<<"$keys"
  read -r threads <<<"$threads"
  read -r drawing <<<"$drawing"
  opts=()
  [[ $drawing == --machine ]] && opts=(--machine)
  n=$((n + 1))
  (cd "$WORK" && exec "$SNAP" "${opts[@]}" --keys "$keys" big.nc "$WORK/want$n.png") >/dev/null 2>"$WORK/snap.err" ||
    { cat "$WORK/snap.err" >&2; fail "backplot-snap failed for case $n"; }
  run_backplot_args "${opts[@]}" --threads "$threads" --keys "$keys" big.nc
  find_window
  wait_match "$WORK/want$n.png" "case $n, '$keys' on $threads threads, $drawing drawing: $what"
  # Esc resumes a readout, and ends the program in the pass or after "End".
  for ((i = 0; i < 10; i++)); do
    press Escape 2>/dev/null
    sleep 0.3
    kill -0 "$BP_PID" 2>/dev/null || break
  done
  wait_exit
  [[ $STATUS == 0 ]] || fail "case $n: exit status $STATUS after Esc, want 0"
done
echo "$TEST_NAME: ok ($n cases)"
