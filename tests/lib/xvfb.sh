# Shared by the window tests (sourced, not run): a private Xvfb for each test, the real backplot on it,
# screenshots and pixel checks. Every wait is bounded, so a hang fails a test instead of blocking the run.
#   source "$SOURCE_DIR/tests/lib/xvfb.sh" BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) when the build has no backplot or a tool is missing.

# shellcheck disable=SC2034  # SOURCE_DIR, STATUS and the like are for the tests that source this
set -uo pipefail

BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
BACKPLOT=$BUILD_DIR/backplot
SNAP=$BUILD_DIR/backplot-snap
TEST_NAME=$(basename "$0" .sh)
WAIT=${WINDOW_TEST_WAIT:-30}  # seconds any one wait may take

skip() { echo "$TEST_NAME: skipped: $*"; exit 77; }
fail() { echo "$TEST_NAME: FAIL: $*" >&2; exit 1; }

[[ -x $BACKPLOT ]] || skip "no $BACKPLOT"
for tool in Xvfb xdotool xwininfo import convert compare timeout; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done

# In a sanitizer build the leak checker lists the suppressions it used on standard error, which the
# tests read for the program's own messages.
export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0
# The sanitizer's record of dynamic TLS blocks can keep a bogus block of a library that the GL driver
# loaded, and the leak checker's walk of the threads at exit then crashes ("Tracer caught signal 11"),
# as the memory layout happens to fall (an extra argument was enough). Not intercepting the TLS
# lookups leaves those blocks unwalked; they hold none of the program's allocations.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0

WORK=$(mktemp -d "${TMPDIR:-/tmp}/$TEST_NAME.XXXXXX")
XVFB_PID=
BP_PID=

cleanup() {
  [[ -n $BP_PID ]] && kill "$BP_PID" 2>/dev/null
  [[ -n $XVFB_PID ]] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# Keeps a picture that a failing check looked at, where the build tree holds it after the run.
keep() {
  local dest=$BUILD_DIR/window-test-failures
  mkdir -p "$dest" && cp "$1" "$dest/$TEST_NAME-$(basename "$1")" &&
    echo "$TEST_NAME: kept $dest/$TEST_NAME-$(basename "$1")" >&2
}

# start_xvfb [WxH]: a display of our own; Xvfb picks a free number and tells it once it is ready.
start_xvfb() {
  local size=${1:-800x600} n i
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$WORK/displayno" 2>"$WORK/xvfb.log" &
  XVFB_PID=$!
  for ((i = 0; i < WAIT * 10; i++)); do
    n=$(cat "$WORK/displayno" 2>/dev/null)
    [[ -n $n ]] && break
    kill -0 "$XVFB_PID" 2>/dev/null || { cat "$WORK/xvfb.log" >&2; fail "Xvfb did not start"; }
    sleep 0.1
  done
  [[ -n $n ]] || fail "Xvfb gave no display within ${WAIT}s"
  # Under load the server may name its display a moment before it takes clients.
  for ((i = 0; i < WAIT * 10; i++)); do
    xwininfo -root -display ":$n" >/dev/null 2>&1 && break
    sleep 0.1
  done
  export DISPLAY=:$n
  unset WAYLAND_DISPLAY
}

stop_xvfb() {
  [[ -n $XVFB_PID ]] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  XVFB_PID=
  rm -f "$WORK/displayno"
}

# fixture FILE...: copies part programs into $WORK, where backplot and backplot-snap run, so that a short
# name is typed and both show the same title.
fixture() { cp "$@" "$WORK/" || fail "cannot copy $*"; }

# run_backplot NAME: backplot in the background in $WORK with NAME typed at its prompt; its console
# output in $WORK/out and $WORK/err.
run_backplot() {
  (cd "$WORK" && exec timeout $((WAIT * 4)) "$BACKPLOT" <<<"$1" >"$WORK/out" 2>"$WORK/err") &
  BP_PID=$!
}

# run_backplot_args ARG...: backplot in the background in $WORK with these arguments and no console
# input; its console output in $WORK/out and $WORK/err.
run_backplot_args() {
  (cd "$WORK" && exec timeout $((WAIT * 4)) "$BACKPLOT" "$@" </dev/null >"$WORK/out" 2>"$WORK/err") &
  BP_PID=$!
}

# wait_exit: waits for backplot to end and sets STATUS to its exit status.
wait_exit() {
  local i
  for ((i = 0; i < WAIT * 10; i++)); do
    kill -0 "$BP_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$BP_PID" 2>/dev/null && fail "backplot still runs after ${WAIT}s"
  wait "$BP_PID"
  STATUS=$?
  BP_PID=
}

# find_window: sets WIN to backplot's window once it is mapped; fails if backplot ends first.
find_window() {
  local i
  WIN=
  for ((i = 0; i < WAIT * 10; i++)); do
    WIN=$(xdotool search --onlyvisible --name '^backplot: ' 2>/dev/null | head -n 1)
    [[ -n $WIN ]] && return 0
    if ! kill -0 "$BP_PID" 2>/dev/null; then
      cat "$WORK/out" "$WORK/err" >&2
      fail "backplot ended without a window"
    fi
    sleep 0.1
  done
  fail "no backplot window within ${WAIT}s"
}

# resize WxH: resizes the window and waits until it has that size.
resize() {
  local i
  xdotool windowsize "$WIN" "${1%x*}" "${1#*x}"
  for ((i = 0; i < WAIT * 10; i++)); do
    [[ $(xwininfo -id "$WIN" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}') == "$1" ]] && return
    sleep 0.1
  done
  fail "the window did not take the size $1"
}

# shot FILE [WINDOW]: a screenshot of the window's inside (PNG24: all colours exact). import waits for
# ever on a window that has gone, as when backplot ended unexpectedly: bounded.
shot() { timeout "$WAIT" import -window "${2:-$WIN}" PNG24:"$1" 2>/dev/null; }

# has_colour FILE X Y W H RRGGBB: whether the rectangle holds at least one pixel of that colour.
has_colour() {
  convert "$1" -crop "$4x$5+$2+$3" +repage -unique-colors txt:- 2>/dev/null | grep -qi "#$6"
}

# wait_colour X Y W H RRGGBB WHAT: polls screenshots until the rectangle shows the colour.
wait_colour() {
  local f=$WORK/wait.png i
  for ((i = 0; i < WAIT * 5; i++)); do
    shot "$f" && has_colour "$f" "$@" && return 0
    kill -0 "$BP_PID" 2>/dev/null || fail "backplot ended while waiting for $6"
    sleep 0.2
  done
  [[ -f $f ]] && keep "$f"
  fail "$6 never showed in the ${3}x$4 rectangle at ($1, $2) within ${WAIT}s"
}

# The title is yellow in rows 10 to 17 from column 10; "End" is drawn at (500, 0) in a drawing colour.
wait_title() { wait_colour 10 10 24 8 FFFF55 "the title"; }
wait_end() {
  local f=$WORK/wait.png i c
  for ((i = 0; i < WAIT * 5; i++)); do
    if shot "$f"; then
      for c in 55FF55 FFFF55 55FFFF FFFFFF; do has_colour "$f" 500 0 24 8 "$c" && return 0; done
    fi
    kill -0 "$BP_PID" 2>/dev/null || fail "backplot ended while waiting for End"
    sleep 0.2
  done
  [[ -f $f ]] && keep "$f"
  fail "\"End\" never showed at (500, 0) within ${WAIT}s"
}

# differing A B: how many pixels of two pictures differ (colours compared, not file formats).
differing() {
  local n
  n=$(compare -metric AE "$1" "$2" null: 2>&1)
  [[ $n =~ ^[0-9]+$ ]] && echo "$n" || echo "incomparable ($n)"
}

# wait_match REF WHAT: polls screenshots until the window equals REF pixel for pixel.
wait_match() {
  local f=$WORK/match.png n='' i
  for ((i = 0; i < WAIT * 5; i++)); do
    if shot "$f"; then
      n=$(differing "$f" "$1")
      [[ $n == 0 ]] && return 0
    fi
    kill -0 "$BP_PID" 2>/dev/null || fail "backplot ended while waiting for $2"
    sleep 0.2
  done
  [[ -f $f ]] && keep "$f" && keep "$1"
  fail "the window never matched $2 within ${WAIT}s: $n pixels differ"
}

# snap PNG KEYS PART [SIZE]: the same program on the in-memory screen after KEYS.
snap() {
  [[ -x $SNAP ]] || skip "no $SNAP"
  (cd "$WORK" && exec "$SNAP" --size "${4:-640x480}" --keys "$2" "$3" "$1") >/dev/null 2>"$WORK/snap.err" ||
    { cat "$WORK/snap.err" >&2; fail "backplot-snap failed for keys '$2'"; }
}

# press KEY...: xdotool key names, sent to the window.
press() { xdotool key --window "$WIN" "$@"; }

# wm_close: asks the window to close as a window manager's close button does (WM_DELETE_WINDOW);
# xdotool can only destroy a window, which is not how a user closes one.
wm_close() {
  local helper=$BUILD_DIR/wmclose
  [[ -x $helper ]] || fail "the close helper $helper was not built"
  "$helper" "$WIN" || fail "could not send WM_DELETE_WINDOW"
}
