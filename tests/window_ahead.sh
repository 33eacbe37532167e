#!/usr/bin/env bash
# SDL starts before the dialogue: while the prompt still waits for the name, backplot already holds
# its connection to the display, and no window shows, as the file is opened before the window. Once the
# name comes, the first picture is the in-memory screen's, pixel for pixel, and a name that can't be
# opened ends the program as before graphics (its line, status 1), the display's connection unused.
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

start_xvfb 800x600
fixture "$SOURCE_DIR/examples/pocket.nc"

# sockets PID: how many sockets the process holds open.
sockets() { find "/proc/$1/fd" -lname 'socket:*' 2>/dev/null | wc -l; }

for name in pocket.nc missing.nc; do
  rm -f "$WORK/in" && mkfifo "$WORK/in" || fail "no fifo"
  (cd "$WORK" && exec timeout $((WAIT * 4)) "$BACKPLOT" <"$WORK/in" >"$WORK/out" 2>"$WORK/err") &
  BP_PID=$!
  exec 4>"$WORK/in"
  for ((i = 0; i < WAIT * 10; i++)); do
    grep -q "Input file name: " "$WORK/out" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "Input file name: " "$WORK/out" || fail "$name: no prompt"
  prog=$(pgrep -P "$BP_PID" -x backplot | head -n 1)
  [[ -n $prog ]] || fail "$name: no backplot process under $BP_PID"
  for ((i = 0; i < WAIT * 10; i++)); do
    (($(sockets "$prog") > 0)) && break
    sleep 0.1
  done
  (($(sockets "$prog") > 0)) || fail "$name: no connection to the display while the prompt waits"
  [[ -z $(xdotool search --name '^backplot: ' 2>/dev/null) ]] || fail "$name: a window before the file was named"

  echo "$name" >&4
  if [[ $name == pocket.nc ]]; then
    find_window
    wait_end
    snap "$WORK/first.png" "" pocket.nc
    wait_match "$WORK/first.png" "the first pass"
    press Escape 2>/dev/null
    want=0
  else
    want=1
  fi
  exec 4>&-
  wait_exit
  [[ $STATUS == "$want" ]] || fail "$name: exit status $STATUS, want $want"
  if [[ $name == missing.nc ]]; then
    [[ $(tail -n 1 "$WORK/out") == "Can't open file missing.nc" ]] || { cat "$WORK/out" >&2; fail "missing.nc: no \"Can't open file\" line"; }
    [[ ! -s $WORK/err ]] || { cat "$WORK/err" >&2; fail "missing.nc: something on standard error"; }
  fi
done
echo "$TEST_NAME: ok"
