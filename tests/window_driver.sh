#!/usr/bin/env bash
# With a working display, a video driver that can't start is reported in SDL's words, not as a display
# that can't be opened: one "Graphic error: " line after the scan, and status 1.
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

start_xvfb 800x600
fixture "$SOURCE_DIR/examples/pocket.nc"
(cd "$WORK" && SDL_VIDEODRIVER=bogus timeout "$WAIT" "$BACKPLOT" <<<pocket.nc >"$WORK/out" 2>"$WORK/err")
status=$?
[[ $status == 1 ]] || { cat "$WORK/out" "$WORK/err" >&2; fail "exit status $status, want 1"; }
line=$(grep "^Graphic error: " "$WORK/out")
[[ $line == "Graphic error: cannot start graphics: "*bogus* ]] || fail "got '$line'"
[[ $(tail -n 1 "$WORK/out") == "$line" ]] || fail "the error should be the last line"
grep -q "^Processing" "$WORK/out" || fail "the scan should run before graphics start"
echo "$TEST_NAME: ok"
