#!/usr/bin/env bash
# The installed desktop entries as a desktop launches them (gio, the library file managers and menus use):
# the menu's entry opens the installed backplot's window waiting for a file, and the file manager's
# entry opens a part program, a name with a space in it, drawn in the window that names it.
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"
command -v gio >/dev/null || skip "gio is not installed"
start_xvfb 800x600

root=$WORK/root
DESTDIR=$root cmake --install "$BUILD_DIR" --prefix /usr >/dev/null || fail "cmake --install into $root"
apps=$root/usr/share/applications
cp "$SOURCE_DIR/examples/contour.nc" "$WORK/my part.nc"
export PATH=$root/usr/bin:$PATH
# A launched program is not this shell's child: it is found by its window, and its id (BP_PID, which
# the helpers watch and the cleanup ends) is the window's.

# launch ENTRY [FILE] TITLE: the window of that title, from the installed program.
launch() {
  local entry=$1 title=${*: -1} i win=
  gio launch "$apps/$entry" "${@:2:$#-2}" >"$WORK/gio.log" 2>&1 || { cat "$WORK/gio.log" >&2; fail "gio launch $entry"; }
  for ((i = 0; i < WAIT * 10; i++)); do
    win=$(xdotool search --onlyvisible --name '^backplot' 2>/dev/null | head -n 1)
    [[ -n $win && $(xdotool getwindowname "$win") == "$title" ]] && break
    sleep 0.1
  done
  [[ -n $win ]] || fail "$entry: no window within ${WAIT}s"
  [[ $(xdotool getwindowname "$win") == "$title" ]] || fail "$entry: the title is '$(xdotool getwindowname "$win")'"
  WIN=$win
  BP_PID=$(xdotool getwindowpid "$WIN")
  [[ $(readlink "/proc/$BP_PID/exe") == "$root/usr/bin/backplot" ]] ||
    fail "$entry started $(readlink "/proc/$BP_PID/exe"), not the installed backplot"
}
ended() {
  local i
  for ((i = 0; i < WAIT * 10; i++)); do
    # Gone, or a zombie left to whoever adopted it (gio does not wait for what it launched).
    if ! kill -0 "$BP_PID" 2>/dev/null || [[ $(cut -d' ' -f3 "/proc/$BP_PID/stat" 2>/dev/null) == Z ]]; then
      BP_PID=
      return 0
    fi
    sleep 0.1
  done
  fail "$1: backplot did not end"
}

launch backplot.desktop "backplot: drop a part program on this window"
wait_colour 16 16 256 8 FFFF55 "the message on how to give a file"
xdotool key --window "$WIN" Escape 2>/dev/null
ended "Esc in the waiting window"

launch backplot-open.desktop "$WORK/my part.nc" \
  "backplot: $WORK/my part.nc  i t f s views  arrows pan  + - zoom  7 9 turn  Space coords  Esc quit"
wait_end
xdotool key --window "$WIN" Escape 2>/dev/null
ended "Esc after the drawing"
echo "$TEST_NAME: the desktop entries start the installed backplot"
