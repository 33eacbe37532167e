#!/usr/bin/env bash
# The warnings' options of both programs: --warnings, --safe-z Z, --limits X0,X1,Y0,Y1,Z0,Z1. A bad value
# gets one line naming the option, the usage and status 2 before anything is read; backplot-snap counts
# the warnings on standard error only, only when asked and only when there are any, and draws the same
# picture with them as without.
#   bash tests/warnings_args.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=${1:?BUILD_DIR}
src=${2:?SOURCE_DIR}
snap=$build/backplot-snap
window=$build/backplot
[[ -x $snap ]] || { echo "skipped: no $snap"; exit 77; }
tmp=$(mktemp -d /tmp/backplot-warnings.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

limits="backplot: --limits wants X0,X1,Y0,Y1,Z0,Z1: six numbers, each low end not above its high end"
safez="backplot: --safe-z wants a number, the height below which rapid moves warn"
# args (split on blanks; _ stands for an empty argument) | the first line on standard error, for backplot
# (backplot-snap names itself), the part and picture going before the options
cases=(
  "--limits 0,10,0,10,0       | $limits"
  "--limits 0,10,0,10,0,10,20 | $limits"
  "--limits 0,10,0,10,5,1     | $limits"
  "--limits 0,10,a,10,0,1     | $limits"
  "--limits 0,10,,10,0,1      | $limits"
  "--limits 0,10,0,10,0,inf   | $limits"
  "--limits _                 | $limits"
  "--limits=0x10,20,0,1,0,1   | $limits"
  "--safe-z abc               | $safez"
  "--safe-z 1e40              | $safez"
  "--safe-z nan               | $safez"
  "--safe-z 1.2.3             | $safez"
  "--safe-z _                 | $safez"
  "--safe-z= 2                | $safez"
  "--safe-z                   | backplot: --safe-z needs a value"
  "--warnings=yes             | backplot: --warnings takes no value"
)
for prog in window snap; do
  bin=$window name=backplot
  [[ $prog == snap ]] && bin=$snap name=backplot-snap
  [[ -x $bin ]] || continue
  for c in "${cases[@]}"; do
    IFS='|' read -r args says <<<"$c"
    read -r -a args <<<"$args"
    args=("${args[@]/#_/}")
    says=${says# }
    says=${says/#backplot:/$name:}
    extra=()
    [[ $prog == snap ]] && extra=("$src/examples/pocket.nc" "$tmp/out.png")
    timeout 10 env -u DISPLAY -u WAYLAND_DISPLAY "$bin" "${extra[@]}" "${args[@]}" </dev/null >"$tmp/out" 2>"$tmp/err"
    rc=$?
    [[ $rc == 2 ]] || fail "$name ${args[*]}: status $rc, want 2"
    [[ $(head -n 1 "$tmp/err") == "$says" ]] || fail "$name ${args[*]}: standard error begins '$(head -n 1 "$tmp/err")', want '$says'"
    grep -q "^usage: $name" "$tmp/err" || fail "$name ${args[*]}: no usage line"
    [[ ! -s $tmp/out ]] || fail "$name ${args[*]}: the dialogue should not start"
    [[ ! -e $tmp/out.png ]] || fail "$name ${args[*]}: a picture was written"
  done
done

# Good values are taken: the dialogue runs, and without a display graphics fail as usual.
if [[ -x $window ]]; then
  timeout 10 env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$window" --limits=-10,10,-1e3,1e3,-5.5,+20 --safe-z -0.5 \
    <<<"$src/examples/pocket.nc" >"$tmp/out" 2>"$tmp/err"
  rc=$?
  [[ $rc == 1 ]] || fail "backplot --limits --safe-z without a display: status $rc, want 1"
  grep -q "^Graphic error: " "$tmp/out" || fail "backplot --limits --safe-z: no graphics error"
fi

# A part with a rapid move straight back across the pocket it has just cut, and a safe one.
cat >"$tmp/back.nc" <<'EOF'
%
G90 G00 X0 Y0 Z5.
Z1.
G01 Z-2. F100.
X30.
Y10.
X0.
Y20.
X30.
G00 X0 Y0
G00 Z5.
M30
EOF
cat >"$tmp/safe.nc" <<'EOF'
%
G90 G00 X0 Y0 Z5.
Z1.
G01 Z-2. F100.
X30.
Y10.
G00 Z5.
X0 Y0
M30
EOF
back='backplot: 1 rapid moves below Z0 from line 10
backplot: 1 rapid moves through the volume already cut from line 10'
for mode in classic machine; do
  opt=()
  [[ $mode == machine ]] && opt=(--machine)
  run() {  # name, then the options; leaves $tmp/<name>.png, .out and .err
    local name=$1 part=$2
    shift 2
    "$snap" "${opt[@]}" "$@" "$part" "$tmp/$name.png" >"$tmp/$name.out" 2>"$tmp/$name.err"
    local rc=$?
    [[ $rc == 0 ]] || fail "$mode $name: status $rc"
  }
  run plain "$tmp/back.nc"
  run asked "$tmp/back.nc" --warnings
  run high "$tmp/back.nc" --safe-z=-5
  run limits "$tmp/back.nc" --limits 0,30,0,15,-5,5
  run safe "$tmp/safe.nc" --warnings --limits 0,30,0,10,-2,5
  [[ ! -s $tmp/plain.err ]] || fail "$mode: warnings without being asked for: $(cat "$tmp/plain.err")"
  [[ $(cat "$tmp/asked.err") == "$back" ]] || fail "$mode --warnings: standard error '$(cat "$tmp/asked.err")'"
  [[ $(cat "$tmp/high.err") == "backplot: 1 rapid moves through the volume already cut from line 10" ]] ||
    fail "$mode --safe-z=-5: standard error '$(cat "$tmp/high.err")'"
  [[ $(cat "$tmp/limits.err") == "$back"$'\n'"backplot: 3 moves beyond the travel limits from line 8" ]] ||
    fail "$mode --limits: standard error '$(cat "$tmp/limits.err")'"
  [[ ! -s $tmp/safe.err ]] || fail "$mode: a safe part gave warnings: $(cat "$tmp/safe.err")"
  for name in asked high limits; do
    cmp -s "$tmp/plain.png" "$tmp/$name.png" || fail "$mode $name: the picture changed"
    cmp -s "$tmp/plain.out" "$tmp/$name.out" || fail "$mode $name: standard output changed"
    grep -q "backplot:" "$tmp/$name.out" && fail "$mode $name: a warning on standard output"
  done
done

((failures == 0)) && echo "warnings_args: ok"
((failures == 0))
