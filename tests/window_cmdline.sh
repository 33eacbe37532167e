#!/usr/bin/env bash
# The shipped backplot's command line: FILE is the whole argument, spaces and all, and the console shows
# the dialogue as if it had been typed; --keys scripts the real window as backplot-snap's does;
# --help, --version and bad arguments end at once with their statuses, before any window.
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

# Ending at once: args | status | a line the output holds | which stream
cases=(
  "--help            | 0 | usage: backplot [OPTIONS] [FILE]                 | out"
  "-h                | 0 | In short: i t f s views  arrows pan  + - zoom  7 9 turn  Space coords  Esc quit | out"
  "--version         | 0 | backplot 3.1                                     | out"
  "--bogus           | 2 | backplot: unknown option --bogus                 | err"
  "-q part.nc        | 2 | backplot: unknown option -q                      | err"
  "--keys            | 2 | backplot: --keys needs a value                   | err"
  "--keys <Nope>     | 2 | backplot: unknown key name at 1 of the key script (write < as <lt>) | err"
  "a.nc b.nc         | 2 | backplot: too many arguments: 'b.nc'              | err"
)
for c in "${cases[@]}"; do
  IFS='|' read -r args status line stream <<<"$c"
  read -r -a args <<<"$args"
  read -r status <<<"$status"
  read -r stream <<<"$stream"
  line=$(sed 's/ *$//; s/^ //' <<<"$line")
  # No display: an option that ended the program late would fail on graphics instead.
  (cd "$WORK" && env -u DISPLAY -u WAYLAND_DISPLAY timeout "$WAIT" "$BACKPLOT" "${args[@]}" </dev/null \
    >"$WORK/out" 2>"$WORK/err")
  got=$?
  [[ $got == "$status" ]] || { cat "$WORK/out" "$WORK/err" >&2; fail "${args[*]}: exit status $got, want $status"; }
  grep -qxF -- "$line" "$WORK/$stream" || { cat "$WORK/$stream" >&2; fail "${args[*]}: no line '$line' on std$stream"; }
  other=err
  [[ $stream == err ]] && other=out
  [[ ! -s $WORK/$other ]] || { cat "$WORK/$other" >&2; fail "${args[*]}: std$other should stay empty"; }
  if [[ $status == 2 ]]; then
    [[ $(wc -l <"$WORK/err") -le 3 ]] || fail "${args[*]}: more than the fault and the usage hint"
    grep -q "^usage: backplot " "$WORK/err" || fail "${args[*]}: no usage hint"
  fi
done

start_xvfb 800x600
fixture "$SOURCE_DIR/examples/pocket.nc" "$SOURCE_DIR/examples/drill.nc"
cp "$WORK/pocket.nc" "$WORK/my part.nc"
cp "$WORK/drill.nc" "$WORK/-dash.nc"

# A name with a space: the window opens on it, titled with it, and the console shows it as typed.
run_backplot_args "my part.nc"
find_window
wait_end
snap "$WORK/mypart.png" "" "my part.nc"
wait_match "$WORK/mypart.png" "the file with a space in its name"
[[ $(xdotool getwindowname "$WIN") == "backplot: my part.nc  i t f s views  arrows pan  + - zoom  7 9 turn  Space coords  Esc quit" ]] ||
  fail "window title is '$(xdotool getwindowname "$WIN")'"
press Escape 2>/dev/null
wait_exit
[[ $STATUS == 0 ]] || fail "Esc: exit status $STATUS, want 0"
printf '\nNC backplot program for Fanuc cnc file, ver 3.1\n' >"$WORK/want"
sed -n 3p "$WORK/out" >>"$WORK/want"
printf 'Input file name: my part.nc\nAutomatic fitting view.....\nProcessing.....\n' >>"$WORK/want"
grep -q '^\*\*\*\*\* .* \*\*\*\*\*$' "$WORK/want" || fail "no credit line on the console"
cmp -s "$WORK/want" "$WORK/out" || { diff "$WORK/want" "$WORK/out" >&2; fail "the dialogue differs from a typed one"; }
# Typed at the prompt, the same name stops at the space, as a word is read there.
run_backplot "my part.nc"
wait_exit
[[ $STATUS == 1 ]] || fail "the typed name: exit status $STATUS, want 1"
grep -qx "Can't open file my" "$WORK/out" || fail "the typed name should be read up to the space"

# --keys in the window, and `--` before a name that starts with a dash: the picture after the script,
# a readout taken at a line of the pass included.
#   keys            | keys that end it     | what
scripts=(
  "t+<Left>         | Escape               | views, zoom and an extended key"
  "[6]<Space>       | Escape Escape        | a readout at line 6 (the first key ends the readout)"
  "f[3]q            | Escape               | a pass stopped at line 3"
)
for c in "${scripts[@]}"; do
  IFS='|' read -r keys ending what <<<"$c"
  read -r keys <<<"$keys"
  read -r -a ending <<<"$ending"
  run_backplot_args --keys "$keys" -- -dash.nc
  find_window
  (cd "$WORK" && exec "$SNAP" --keys "$keys" -- -dash.nc "$WORK/script.png") >/dev/null 2>&1 ||
    fail "backplot-snap failed for keys '$keys'"
  wait_match "$WORK/script.png" "--keys '$keys': $what"
  press "${ending[@]}" 2>/dev/null
  wait_exit
  [[ $STATUS == 0 ]] || fail "--keys '$keys': exit status $STATUS, want 0"
done
echo "$TEST_NAME: ok"
