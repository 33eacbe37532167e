#!/usr/bin/env bash
# A long scan shows in the window while it runs: the window opens before the first pass, with a bar of
# the scan's progress (a grey frame across the middle, filling in light cyan) and nothing of the pass
# yet (no title). The bar is the window's alone: the drawing that follows is the in-memory screen's,
# pixel for pixel. A key pressed during the scan waits for the pass, as typed ahead: Esc then ends the
# program at the pass's first key test, with status 0 and the console text of a run without a window
# during the scan; closing the window during the scan ends the program there, with status 0.
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

start_xvfb 800x600
# Short lines, many of them: a scan of seconds on one thread, a small picture.
{
  echo "%"
  echo "G0X0Y0Z0"
  yes 'G1X1Y1' | head -n 15000000
  echo "G1X20Y10"
  echo "%"
} >"$WORK/long.nc" || fail "cannot write the long program"

# The bar's place in a 640 x 480 picture: the middle half of the width, 12 rows about the middle.
bar=(160 234 320 12)

# stopped_shot FILE: a screenshot with backplot held still, so that it shows one moment of the scan.
PROG=
stopped_shot() {
  kill -STOP "$PROG" 2>/dev/null
  shot "$1"
  local ok=$?
  kill -CONT "$PROG" 2>/dev/null
  return $ok
}

helper=$BUILD_DIR/wmclose
[[ -x $helper ]] || fail "the close helper $helper was not built"
for case in picture escape close; do
  run_backplot_args --machine --threads 1 long.nc
  find_window
  for ((i = 0; i < 50; i++)); do
    PROG=$(pgrep -P "$BP_PID" -x backplot | head -n 1)
    [[ -n $PROG ]] && break
    sleep 0.1
  done
  [[ -n $PROG ]] || fail "no backplot process under $BP_PID"
  # The window is up while the scan runs: the bar's frame, filling, and no title of a pass yet.
  seen=
  for ((i = 0; i < WAIT * 5; i++)); do
    stopped_shot "$WORK/scan.png" || fail "no screenshot of the window"
    has_colour "$WORK/scan.png" 10 10 24 8 FFFF55 && { keep "$WORK/scan.png"; fail "$case: the pass began before the bar showed filling"; }
    if has_colour "$WORK/scan.png" "${bar[@]}" AAAAAA && has_colour "$WORK/scan.png" "${bar[@]}" 55FFFF; then
      seen=1
      break
    fi
    sleep 0.1
  done
  [[ -n $seen ]] || { keep "$WORK/scan.png"; fail "$case: the bar never showed filling during the scan"; }
  grep -q "^Processing.....$" "$WORK/out" || fail "$case: no \"Processing.....\" on the console during the scan"

  if [[ $case == picture ]]; then
    wait_end
    (cd "$WORK" && exec "$SNAP" --machine --size 640x480 long.nc "$WORK/first.png") >/dev/null 2>&1 ||
      fail "backplot-snap failed"
    wait_match "$WORK/first.png" "the first pass after the scan"
    press Escape 2>/dev/null
  elif [[ $case == escape ]]; then
    # Esc during the scan: kept for the pass, which it ends.
    press Escape 2>/dev/null
  else
    kill -STOP "$PROG"
    wm_close
    kill -CONT "$PROG"
  fi
  wait_exit
  [[ $STATUS == 0 ]] || fail "$case: exit status $STATUS, want 0"
  expected="
NC backplot program for Fanuc cnc file, ver 3.1
***** backplot 3.1, rebuilt for today's desktops by the backplot developers, December 2026 *****
Input file name: long.nc
Automatic fitting view.....
Processing....."
  [[ $(cat "$WORK/out") == "$expected" ]] || { cat "$WORK/out" >&2; fail "$case: the console text changed"; }
done
echo "$TEST_NAME: ok"
