#!/usr/bin/env bash
# Without a graphics display backplot refuses to draw unseen: one "Graphic error: " line after the
# dialogue, nothing on standard error, and status 1.
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

fixture "$SOURCE_DIR/examples/pocket.nc"
# environment      | the reason given
cases=(
  "-u DISPLAY      | no graphics display (DISPLAY is not set)"
  "DISPLAY=:65000  | cannot open the graphics display :65000"
)
for c in "${cases[@]}"; do
  IFS='|' read -r setting reason <<<"$c"
  read -r -a setting <<<"$setting"
  reason=${reason# }
  (cd "$WORK" && env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "${setting[@]}" timeout "$WAIT" "$BACKPLOT" \
    <<<pocket.nc >"$WORK/out" 2>"$WORK/err")
  status=$?
  what=${setting[*]}
  [[ $status == 1 ]] || { cat "$WORK/out" "$WORK/err" >&2; fail "$what: exit status $status, want 1"; }
  line=$(grep "^Graphic error: " "$WORK/out")
  [[ $line == "Graphic error: $reason" ]] || { cat "$WORK/out" >&2; fail "$what: got '$line'"; }
  [[ $(tail -n 1 "$WORK/out") == "$line" ]] || fail "$what: the error should be the last line"
  grep -q "^Processing" "$WORK/out" || fail "$what: the scan should run before graphics start"
  [[ ! -s $WORK/err ]] || { cat "$WORK/err" >&2; fail "$what: standard error should stay empty"; }
done
echo "$TEST_NAME: ok"
