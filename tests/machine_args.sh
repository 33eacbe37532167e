#!/usr/bin/env bash
# The two programs' --machine option: backplot takes it, and a bad command line around it gets a usage
# line and status 2 before any window; backplot-snap draws the machine path with it and the classic one without,
# with the notices of each on standard error only.
#   bash tests/machine_args.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=${1:?BUILD_DIR}
src=${2:?SOURCE_DIR}
snap=$build/backplot-snap
window=$build/backplot
[[ -x $snap ]] || { echo "skipped: no $snap"; exit 77; }
tmp=$(mktemp -d /tmp/backplot-machine.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if [[ -x $window ]]; then
  # args | status | what standard error says
  cases=(
    "--bogus           | 2 | backplot: unknown option --bogus"
    "--machine --bogus | 2 | backplot: unknown option --bogus"
    "--machine a.nc b.nc | 2 | backplot: too many arguments"
  )
  for c in "${cases[@]}"; do
    IFS='|' read -r args status says <<<"$c"
    read -r -a args <<<"$args"
    status=${status// /} says=${says# }
    timeout 10 env -u DISPLAY -u WAYLAND_DISPLAY "$window" "${args[@]}" </dev/null >"$tmp/out" 2>"$tmp/err"
    rc=$?
    [[ $rc == "$status" ]] || fail "backplot ${args[*]}: status $rc, want $status"
    grep -qF "$says" "$tmp/err" || fail "backplot ${args[*]}: standard error lacks '$says'"
    grep -q "usage: backplot" "$tmp/err" || fail "backplot ${args[*]}: no usage line"
    [[ ! -s $tmp/out ]] || fail "backplot ${args[*]}: the dialogue should not start"
  done
  # --machine alone is taken: the dialogue runs, and without a display graphics fail as usual.
  timeout 10 env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$window" --machine \
    <<<"$src/examples/machine.nc" >"$tmp/out" 2>"$tmp/err"
  rc=$?
  [[ $rc == 1 ]] || fail "backplot --machine without a display: status $rc, want 1"
  grep -q "^Processing" "$tmp/out" || fail "backplot --machine: the scan should run"
  grep -q "^Graphic error: " "$tmp/out" || fail "backplot --machine: no graphics error"
fi

for mode in classic machine; do
  opt=()
  [[ $mode == machine ]] && opt=(--machine)
  "$snap" "${opt[@]}" "$src/examples/machine.nc" "$tmp/$mode.png" >"$tmp/$mode.out" 2>"$tmp/$mode.err"
  rc=$?
  [[ $rc == 0 ]] || fail "backplot-snap ${opt[*]}: status $rc"
  grep -q "backplot:" "$tmp/$mode.out" && fail "backplot-snap ${opt[*]}: a notice on standard output"
done
cmp -s "$tmp/classic.png" "$tmp/machine.png" && fail "the two drawings should differ"
want='backplot: 3 arcs drawn as chords from line 11; use --machine to draw them
backplot: 2 G91 blocks drawn as absolute from line 22; use --machine to draw them
backplot: 1 canned cycle blocks drawn as single moves from line 31; use --machine to draw them'
[[ $(cat "$tmp/classic.err") == "$want" ]] || { cat "$tmp/classic.err"; fail "the classic notices"; }
[[ ! -s $tmp/machine.err ]] || { cat "$tmp/machine.err"; fail "the machine drawing shows this part exactly"; }
cmp -s "$tmp/classic.out" "$tmp/machine.out" || fail "standard output should be the same in both drawings"

((failures == 0)) && echo "machine_args: ok"
((failures == 0))
