#!/usr/bin/env bash
# Closing the window, as a window manager's close button asks, ends backplot with status 0 whatever it
# is doing: waiting for a command key, drawing a long pass, or holding a coordinate readout.
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

start_xvfb 800x600
fixture "$SOURCE_DIR/examples/pocket.nc"
# Long enough that the pass is still drawing when the window is closed, also in a fast build: every
# line crosses the screen.
awk 'BEGIN { print "G0X0Y0Z0"; for (i = 0; i < 1500000; i++) print "G1X100Y100\nG1X0Y0" }' >"$WORK/long.nc"
# Two threads, so that the pass is drawn in chunks as on any machine with cores to spare, yet is not
# over before the close on one with many.
export BACKPLOT_THREADS=2

expect_status0() {
  wait_exit
  [[ $STATUS == 0 ]] || { cat "$WORK/out" "$WORK/err" >&2; fail "$1: exit status $STATUS, want 0"; }
}

# Waiting for the command key after "End".
run_backplot pocket.nc
find_window
wait_end
wm_close
expect_status0 "close after End"

# In the middle of a pass: the title is up and "End" is not.
run_backplot long.nc
find_window
wait_title
shot "$WORK/during.png"
wm_close
for c in 55FF55 FFFF55; do
  has_colour "$WORK/during.png" 500 0 24 8 "$c" &&
    fail "the long pass ended before the close; a faster machine needs a longer file"
done
expect_status0 "close during a pass"

# While a readout waits for its key (Space in the pass): the readout is white in the top strip.
run_backplot long.nc
find_window
wait_title
press space
wait_colour 0 0 60 8 FFFFFF "the coordinate readout"
wm_close
expect_status0 "close during a readout"
echo "$TEST_NAME: ok"
