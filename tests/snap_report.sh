#!/usr/bin/env bash
# backplot-snap --report: the statistics as JSON in a file or on standard output (the console text then
# on standard error), with the figures of a hand-worked part in both drawings; the picture and the
# console text the same as without the report; the refusals (both on standard output, the report being
# the part program or the picture) with status 2 before any work; a report that can't be written with
# the system's reason and status 1; bad --rapid values.
#   bash tests/snap_report.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "${1:?BUILD_DIR}" && pwd)
src=$(cd "${2:?SOURCE_DIR}" && pwd)
snap=$build/backplot-snap
[[ -x $snap ]] || { echo "skipped: no $snap"; exit 77; }

tmp=$(mktemp -d /tmp/backplot-report.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# The JSON checker: jq when installed, else Python's.
if command -v jq >/dev/null; then
  parses() { jq -e . "$1" >/dev/null 2>&1; }
  field() { jq -c "$2" "$1"; }
elif command -v python3 >/dev/null; then
  parses() { python3 -m json.tool "$1" >/dev/null 2>&1; }
  field() {
    python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); k=sys.argv[2].lstrip(".").split(".")
for p in k: d=d[p]
print(json.dumps(d, separators=(",", ":")))' "$1" "$2"
  }
else
  echo "skipped: neither jq nor python3 to read the JSON"
  exit 77
fi

# A square of 10 at F100, 5 deep, between rapids of 20 out and back and a retract of 5, with tool 4: at
# 1000 a minute, 45 of feed take 27 s and 45 of rapid 2.7 s.
cat >part.nc <<'EOF'
%
O0001 (SQUARE)
T4 M06
G90 G00 X0. Y0. Z5.
X-20.
X0.
G01 Z0. F100.
X10.
Y10.
X0.
Y0.
G00 Z5.
M30
%
EOF
cp part.nc original.nc
mkdir sub

# expect LABEL JSONFILE: the report parses and holds the square's figures.
expect() {
  local label=$1 file=$2 got
  if ! parses "$file"; then
    fail "$label: the report is no JSON: $(head -c 300 "$file")"
    return
  fi
  got="$(field "$file" .blocks) $(field "$file" .feed_length) $(field "$file" .rapid_length) $(field "$file" .time_s)"
  got+=" $(field "$file" .extents.cut) $(field "$file" .extents.all) $(field "$file" .tools)"
  local want="12 45 45 29.7 [0,10,0,10,0,5] [-20,10,0,10,0,5] [4]"
  if [[ $got == "$want" ]]; then pass "$label"; else fail "$label: got '$got', want '$want'"; fi
}

# ---- the report in a file, in both drawings; the picture and the console as without it
"$snap" part.nc plain.png >plain.out 2>plain.err </dev/null || fail "no picture without the report"
for drawing in classic machine; do
  opt=()
  [[ $drawing == machine ]] && opt=(--machine)
  "$snap" "${opt[@]}" part.nc "$drawing-plain.png" >"$drawing-plain.out" 2>/dev/null </dev/null
  rc=0
  "$snap" "${opt[@]}" --rapid 1000 --report "$drawing.json" part.nc "$drawing.png" >out 2>err </dev/null || rc=$?
  ((rc == 0)) || fail "$drawing: status $rc: $(cat err)"
  expect "$drawing: the report in a file" "$drawing.json"
  [[ $(field "$drawing.json" .drawing) == "\"$drawing\"" ]] || fail "$drawing: the report names another drawing"
  cmp -s "$drawing.png" "$drawing-plain.png" || fail "$drawing: the report changed the picture"
  cmp -s out "$drawing-plain.out" || fail "$drawing: the report changed the console text: $(cat out)"
done
cmp -s classic.png plain.png || fail "the classic picture with a report differs from the default one"

# The default rate, 5000 a minute: 45 of rapid take 0.54 s.
"$snap" --machine --report default.json part.nc x.png >/dev/null 2>&1 </dev/null
[[ $(field default.json .rapid_rate) == 5000 && $(field default.json .rapid_time_s) == 0.54 ]] &&
  pass "the default rapid rate" || fail "the default rapid rate: $(cat default.json)"

# ---- the report on standard output: JSON alone there, the console text on standard error
rc=0
"$snap" --rapid=1000 --report - part.nc stdout.png >report.json 2>err </dev/null || rc=$?
((rc == 0)) || fail "-: status $rc: $(cat err)"
expect "the report on standard output" report.json
grep -q 'Processing' err && pass "-: the console text on standard error" || fail "-: no console text on standard error: $(cat err)"
cmp -s stdout.png plain.png || fail "-: the picture differs"

# An empty program: every figure zero, the extents null.
: >empty.nc
"$snap" --report empty.json empty.nc empty.png >/dev/null 2>&1 </dev/null
parses empty.json && [[ $(field empty.json .blocks) == 0 && $(field empty.json .extents.cut) == "[null,null,null,null,null,null]" ]] &&
  pass "an empty program" || fail "an empty program: $(cat empty.json)"

# ---- refusals: one line, status 2, before any work
# refused LABEL TEXT ARGS...: status 2, one line on standard error holding TEXT, nothing on standard output.
refused() {
  local label=$1 text=$2
  shift 2
  rc=0
  "$snap" "$@" >out 2>err </dev/null || rc=$?
  if ((rc != 2)); then
    fail "$label: status $rc, want 2: $(cat err)"
  elif [[ $(cat err) != *"$text"* || $(wc -l <err) != 1 ]]; then
    fail "$label: standard error is not the one line '$text': $(cat err)"
  elif [[ -s out ]]; then
    fail "$label: work done before the refusal: $(cat out)"
  else
    pass "$label"
  fi
}
rm -f new.png
refused "picture and report both on standard output" "can't both go to standard output" --report - part.nc -
refused "the report is the part program" "is the part program" --report part.nc part.nc new.png
refused "the report is the part program by another name" "is the part program" --report ./sub/../part.nc part.nc new.png
refused "the report is the picture" "is OUT.png" --report new.png part.nc new.png
[[ -e new.png ]] && fail "a picture was made before a refusal"
cmp -s part.nc original.nc || fail "the part program changed"
rc=0
"$snap" --report - part.nc x.png >>part.nc 2>err </dev/null || rc=$?
((rc == 2)) && [[ $(cat err) == *"is the part program"* ]] && pass "the report on standard output appended to the part program" ||
  fail "the report on standard output appended to the part program: status $rc: $(cat err)"
cmp -s part.nc original.nc || fail "the part program changed"

# Bad rapid rates: the fault first, status 2.
for bad in 0 -5 1e3 abc "" 1.2.3 1000000001; do
  rc=0
  "$snap" --rapid "$bad" part.nc x.png >out 2>err </dev/null || rc=$?
  ((rc == 2)) && [[ $(head -n 1 err) == "backplot-snap: --rapid wants a rate in units a minute"* && ! -s out ]] &&
    pass "--rapid '$bad' refused" || fail "--rapid '$bad': status $rc: $(cat err)"
done
rc=0
"$snap" --report= part.nc x.png >out 2>err </dev/null || rc=$?
((rc == 2)) && [[ $(head -n 1 err) == "backplot-snap: --report wants a file name"* ]] && pass "--report with no name refused" ||
  fail "--report with no name: status $rc: $(cat err)"

# ---- a report that can't be written: the system's reason and status 1; a place that can't take it is
# found before any work, a write that fails after the picture
# cant LABEL REASON FILE: the one line for FILE, status 1, no picture made, no console text.
cant() {
  local label=$1 reason=$2 file=$3
  rm -f late.png
  rc=0
  "$snap" --report "$file" part.nc late.png >out 2>err </dev/null || rc=$?
  if ((rc == 1)) && [[ $(cat err) == "backplot-snap: can't write the report $file: $reason" && ! -s out && ! -e late.png ]]; then
    pass "$label"
  else
    fail "$label: status $rc: $(cat err); stdout $(head -c 100 out)"
  fi
}
cant "a report in a missing directory" "No such file or directory" no/such/dir/r.json
cant "a report that is a directory" "Is a directory" sub
cant "a report named as a directory" "Is a directory" new/
ln -s nowhere dangling.json
cant "a report at a dangling link" "a symbolic link to nothing" dangling.json
if ((EUID != 0)); then
  : >locked.json
  chmod 444 locked.json
  cant "a report the user may not write" "Permission denied" locked.json
fi
if [[ -w /dev/full ]]; then
  rc=0
  "$snap" --report /dev/full part.nc x.png >out 2>err </dev/null || rc=$?
  ((rc == 1)) && [[ $(cat err) == *"No space left on device"* ]] && pass "a report to a full device" ||
    fail "a report to a full device: status $rc: $(cat err)"
  rc=0
  "$snap" --report - part.nc x.png >/dev/full 2>err </dev/null || rc=$?
  ((rc == 1)) && [[ $(cat err) == *"can't write the report to standard output: No space left on device"* ]] &&
    pass "a report on a full standard output" || fail "a report on a full standard output: status $rc: $(cat err)"
fi
# A part program that can't be read gives its line from the program and no report.
rc=0
"$snap" --report gone.json missing.nc x.png >out 2>err </dev/null || rc=$?
((rc == 1)) && [[ ! -e gone.json ]] && pass "no report of a missing part program" ||
  fail "a missing part program: status $rc, report $(ls gone.json 2>&1)"

# The bundled examples all give reports that parse, in both drawings, with the figures the README's
# table gives them.
rows=0
for f in "$src"/examples/*.nc; do
  for drawing in classic machine; do
    opt=()
    [[ $drawing == machine ]] && opt=(--machine)
    name=$(basename "$f")
    "$snap" "${opt[@]}" --report ex.json "$f" ex.png >/dev/null 2>&1 </dev/null
    parses ex.json || { fail "$name $drawing: the report is no JSON"; continue; }
    got="$(field ex.json .blocks) | $(field ex.json .feed_length) | $(field ex.json .rapid_length) | $(field ex.json .time_s)"
    row=$(grep -F "| \`$name\` | $drawing |" "$src/README.md" | head -n 1)
    [[ -n $row ]] || { fail "$name $drawing: no row in the README's table"; continue; }
    rows=$((rows + 1))
    want=$(cut -d'|' -f4-7 <<<"$row" | sed 's/^ *//; s/ *$//')
    [[ $got == "$want" ]] || fail "$name $drawing: the report says '$got', the README '$want'"
  done
done
((rows > 0)) && pass "the README's figures of $rows examples"

((failures == 0)) || { echo "$failures failures"; exit 1; }
echo "all report checks passed"
