#!/usr/bin/env bash
# The shipped binaries on bad input: exit statuses and console lines, FIFOs that must never make them wait,
# and the peak memory of backplot-snap on a file of 200 MiB without a line feed. The part programs made here
# must come out of every run with the same bytes and modification time.
#   bash tests/badinput_binaries.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=${1:?BUILD_DIR}
src=${2:?SOURCE_DIR}
snap=$build/backplot-snap
window=$build/backplot
[[ -x $snap ]] || { echo "skipped: no $snap"; exit 77; }

tmp=$(mktemp -d /tmp/backplot-badbin.XXXXXX)
writers=()
cleanup() {
  for pid in "${writers[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# A sanitizer build carries a runtime of its own; its peak is compared with its own baseline only.
sanitized=0
grep -q '^BACKPLOT_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null && sanitized=1

# run LABEL STATUS STDOUT-TEXT [--in TYPED] CMD... : runs CMD (bounded by a timeout) with TYPED, or
# nothing, on standard input and checks its status and that its standard output holds STDOUT-TEXT (printf
# escapes allowed). Leaves the output in $out.
run() {
  local label=$1 want=$2 text=$3
  shift 3
  local input=/dev/null rc=0
  if [[ $1 == --in ]]; then
    printf '%s\n' "$2" >"$tmp/typed"
    input=$tmp/typed
    shift 2
  fi
  out=$(timeout 30 "$@" <"$input" 2>"$tmp/stderr") || rc=$?
  if ((rc == 124)); then
    fail "$label: did not end within 30 s"
    return
  fi
  local needle
  needle=$(printf "$text")
  if ((rc != want)); then
    fail "$label: exit status $rc, want $want; stdout: $out; stderr: $(head -c 500 "$tmp/stderr")"
  elif [[ $out != *"$needle"* ]]; then
    fail "$label: standard output lacks '$text': $out"
  else
    pass "$label"
  fi
}

# says LABEL TEXT: the last run's standard error holds TEXT.
says() {
  grep -qF -- "$2" "$tmp/stderr" || fail "$1: standard error lacks '$2': $(head -c 500 "$tmp/stderr")"
}

stamp() {
  stat -c '%s %y %b %i %a' "$1"
  [[ $(stat -c %s "$1") -gt 16777216 ]] || sha256sum <"$1"
}

square=$tmp/square.nc
printf 'G01X0.Y0.Z0.\nG01X100.\nY100.\nX0.\nY0.\n' >"$square"
huge=$tmp/huge.nc
truncate -s 200M "$huge"
mkdir "$tmp/dir.nc"
mkfifo "$tmp/fifo.nc" "$tmp/fed.nc" "$tmp/fedwindow.nc"
before_square=$(stamp "$square")
before_huge=$(stamp "$huge")

# Keeps a writer on a FIFO for a while, with a few lines to give; bounded, and killed at the end.
feed() {
  timeout 20 bash -c 'printf "G01X1.Y1.Z1.\nG01X2.\nG01Y2.\n" >"$1"' feed "$1" 2>/dev/null &
  writers+=($!)
}

# ---- backplot-snap

run "snap: a part draws" 0 'Processing.....\n' "$snap" "$square" "$tmp/square.png"
[[ -s $tmp/square.png ]] || fail "snap: no picture written"
run "snap: a missing file" 1 "Automatic fitting view.....\nCan't open file $tmp/missing.nc\n" \
  "$snap" "$tmp/missing.nc" "$tmp/missing.png"
[[ -e $tmp/missing.png ]] && fail "snap: a picture written for a missing file"
run "snap: a directory" 1 "Can't open file $tmp/dir.nc\n" "$snap" "$tmp/dir.nc" "$tmp/dir.png"
run "snap: /dev/null" 1 "Can't open file /dev/null\n" "$snap" /dev/null "$tmp/null.png"
run "snap: a FIFO without a writer" 1 "Can't open file $tmp/fifo.nc\n" "$snap" "$tmp/fifo.nc" "$tmp/fifo.png"
feed "$tmp/fed.nc"
run "snap: a FIFO with a writer" 1 "Can't open file $tmp/fed.nc\n" "$snap" "$tmp/fed.nc" "$tmp/fed.png"
run "snap: a file that fails to read" 1 "Processing.....\nCan't read file /proc/self/mem\n" \
  "$snap" /proc/self/mem "$tmp/mem.png"
run "snap: no arguments" 2 "" "$snap"
run "snap: a bad size" 2 "" "$snap" --size 8x8 "$square" "$tmp/x.png"
run "snap: a bad key script" 2 "" "$snap" --keys '<Nokey>' "$square" "$tmp/x.png"
# The thread count: --threads overrides BACKPLOT_THREADS, which is then not judged; an empty value is
# no count. The arguments: the first one too many is named; the usage names every option.
run "snap: --threads ''" 2 "" "$snap" --threads '' "$square" "$tmp/x.png"
says "snap: --threads ''" "backplot-snap: --threads wants a whole number from 1 to 1024"
run "snap: --threads=" 2 "" "$snap" --threads= "$square" "$tmp/x.png"
says "snap: --threads=" "backplot-snap: --threads wants a whole number from 1 to 1024"
run "snap: --threads 4 over a bad BACKPLOT_THREADS" 0 'Processing.....\n' \
  env BACKPLOT_THREADS=garbage "$snap" --threads 4 "$square" "$tmp/x.png"
run "snap: a bad BACKPLOT_THREADS" 2 "" env BACKPLOT_THREADS=garbage "$snap" "$square" "$tmp/x.png"
says "snap: a bad BACKPLOT_THREADS" "backplot-snap: BACKPLOT_THREADS wants a whole number from 1 to 1024"
run "snap: an empty BACKPLOT_THREADS" 0 'Processing.....\n' env BACKPLOT_THREADS= "$snap" "$square" "$tmp/x.png"
run "snap: a third name" 2 "" "$snap" "$square" "$tmp/x.png" extra.png
says "snap: a third name" "backplot-snap: too many arguments: 'extra.png'"
run "snap: --help" 0 "usage: backplot-snap [--size WxH] [--keys KEYS] [--threads N] [--machine] [--lathe] [--lathe-mirror] [--offsets FILE] [--whole-units] [--rapid RATE] [--report FILE] [--warnings] [--safe-z Z] [--limits X0,X1,Y0,Y1,Z0,Z1] [--inspect] [--which H,V] PART OUT.png\n" \
  "$snap" --help
# The offsets file: named on a fault, by its line; one that is not there.
rm -f "$tmp/x.png"
printf 'G54 X-300. Y-200. Z-400.\nH1 12O.\n' >"$tmp/shop.txt"
run "snap: a bad offsets file" 1 "" "$snap" --machine --offsets "$tmp/shop.txt" "$square" "$tmp/x.png"
says "snap: a bad offsets file" "backplot-snap: the offsets file $tmp/shop.txt, line 2: a value is not a number"
run "snap: no offsets file" 1 "" "$snap" --machine --offsets "$tmp/none.txt" "$square" "$tmp/x.png"
says "snap: no offsets file" "backplot-snap: Can't open the offsets file $tmp/none.txt"
[[ -e $tmp/x.png ]] && fail "snap: a picture was written despite a bad offsets file" || pass "snap: no picture after a bad offsets file"
printf 'G54 X-300. Y-200. Z-400.\n' >"$tmp/shop.txt"
run "snap: a good offsets file" 0 "Processing" "$snap" --machine --offsets "$tmp/shop.txt" "$square" "$tmp/x.png"
rm -f "$tmp/x.png"
run "snap: a picture that can't be written" 1 "" "$snap" "$square" "$tmp/no/such/dir.png"
run "snap: every key" 0 "Processing.....\n" "$snap" --size 64x48 \
  --keys 'tfsi+-7979xXyYzZKMPH<Left><Right><Up><Down><PgUp><Del><F1><#0><#255>[2]<Space>q' \
  "$square" "$tmp/keys.png"

# Peak resident size in kB of a command, by GNU time where there is one, else by watching /proc.
peak() {
  if [[ -x /usr/bin/time ]]; then
    /usr/bin/time -f %M -o "$tmp/peak" "$@" >/dev/null 2>&1
    tail -1 "$tmp/peak"
    return
  fi
  "$@" >/dev/null 2>&1 &
  local pid=$! hwm=0 v
  while kill -0 "$pid" 2>/dev/null; do
    v=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
    [[ -n $v ]] && ((v > hwm)) && hwm=$v
    sleep 0.01
  done
  wait "$pid"
  echo "$hwm"
}

run "snap: 200 MiB without a line feed" 0 'Processing.....\n' "$snap" "$huge" "$tmp/huge.png"
small=$(peak "$snap" "$square" "$tmp/square.png")
big=$(peak "$snap" "$huge" "$tmp/huge.png")
if [[ ! $small =~ ^[0-9]+$ || ! $big =~ ^[0-9]+$ ]]; then
  fail "snap: no peak memory measured ($small, $big)"
elif ((big - small > 32 * 1024)); then
  fail "snap: 200 MiB without a line feed takes $((big - small)) kB more than a small part at its peak"
elif ((!sanitized && big > 32 * 1024)); then
  fail "snap: peak memory $big kB on 200 MiB without a line feed, over 32 MB"
else
  pass "snap: peak memory $big kB on 200 MiB without a line feed ($small kB on a small part)"
fi

# ---- backplot, the window program, without a display: it reads its name from standard input

if [[ -x $window ]]; then
  nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER)
  run "backplot: no display" 1 "Processing.....\nGraphic error: " --in "$square" "${nodisplay[@]}" "$window"
  run "backplot: a missing file" 1 "Automatic fitting view.....\nCan't open file $tmp/missing.nc\n" \
    --in "$tmp/missing.nc" "${nodisplay[@]}" "$window"
  [[ $out == *"Graphic error"* ]] && fail "backplot: graphics tried for a missing file"
  run "backplot: nothing typed" 1 "Automatic fitting view.....\nCan't open file \n" "${nodisplay[@]}" "$window"
  run "backplot: a directory" 1 "Can't open file $tmp/dir.nc\n" --in "$tmp/dir.nc" "${nodisplay[@]}" "$window"
  run "backplot: --threads ''" 2 "" "${nodisplay[@]}" "$window" --threads '' "$square"
  says "backplot: --threads ''" "backplot: --threads wants a whole number from 1 to 1024"
  run "backplot: --threads=" 2 "" "${nodisplay[@]}" "$window" --threads= "$square"
  run "backplot: --threads 4 over a bad BACKPLOT_THREADS" 1 "Processing.....\nGraphic error: " \
    "${nodisplay[@]}" BACKPLOT_THREADS=garbage "$window" --threads 4 "$square"
  run "backplot: a bad BACKPLOT_THREADS" 2 "" "${nodisplay[@]}" BACKPLOT_THREADS=garbage "$window" "$square"
  says "backplot: a bad BACKPLOT_THREADS" "backplot: BACKPLOT_THREADS wants a whole number from 1 to 1024"
  run "backplot: a second name" 2 "" "${nodisplay[@]}" "$window" "$square" "other part.nc"
  says "backplot: a second name" "backplot: too many arguments: 'other part.nc'"
  feed "$tmp/fedwindow.nc"
  run "backplot: a FIFO with a writer" 1 "Can't open file $tmp/fedwindow.nc\n" \
    --in "$tmp/fedwindow.nc" "${nodisplay[@]}" "$window"
  run "backplot: 200 MiB without a line feed, no display" 1 "Processing.....\nGraphic error: " \
    --in "$huge" "${nodisplay[@]}" "$window"
else
  echo "note: no $window (built without the window), its cases skipped"
fi

[[ $(stamp "$square") == "$before_square" ]] || fail "the part program was written to"
[[ $(stamp "$huge") == "$before_huge" ]] || fail "the 200 MiB file was written to"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
