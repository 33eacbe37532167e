#!/usr/bin/env bash
# Where backplot-snap's picture goes, and what becomes of the console around it: an OUT that is the part
# program is refused before any work; devices, FIFOs and standard output are written as they are, never
# replaced; the picture is written whatever happens to standard output, whose faults give status 1; a
# link planted beside OUT is never followed. Also the bounds of backplot's typed name and of memory. The
# part programs made here must come out of every run with the same bytes, inode and modification time.
#   bash tests/snap_output.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "${1:?BUILD_DIR}" && pwd)
src=$(cd "${2:?SOURCE_DIR}" && pwd)
snap=$build/backplot-snap
window=$build/backplot
[[ -x $snap ]] || { echo "skipped: no $snap"; exit 77; }

tmp=$(mktemp -d /tmp/backplot-snapout.XXXXXX)
children=()
cleanup() {
  for pid in "${children[@]}"; do kill -9 "$pid" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp" || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

sanitized=0
grep -q '^BACKPLOT_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null && sanitized=1
export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0

stamp() { stat -c '%s %y %i %a %F' "$1" && sha256sum <"$1"; }
ispng() { [[ $(head -c 8 "$1" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]]; }

mkdir -p work/sub
part=$tmp/work/p.nc
cp "$src/examples/pocket.nc" "$part"
ln "$part" work/hard.nc
ln -s p.nc work/link.nc
before=$(stamp "$part")
# The picture as written to a plain new file: what every other way of writing it must give.
"$snap" "$part" "$tmp/reference.png" >/dev/null 2>&1 </dev/null || fail "no reference picture"
ispng reference.png || fail "the reference is no PNG"

# check LABEL WANT-STATUS STDERR-TEXT [STDOUT-TEXT|-]: the status, that standard error holds the text
# and, unless -, that standard output holds its text; $rc, $tmp/out and $tmp/err hold the run.
check() {
  local label=$1 want=$2 err=$3 out=${4:--}
  if ((rc != want)); then
    fail "$label: exit status $rc, want $want; stderr: $(head -c 400 err)"
  elif [[ $(cat err) != *"$err"* ]]; then
    fail "$label: standard error lacks '$err': $(head -c 400 err)"
  elif [[ $out != - && $(cat out) != *"$out"* ]]; then
    fail "$label: standard output lacks '$out': $(head -c 400 out)"
  else
    pass "$label"
  fi
}

# ---- OUT is the part program: refused with one line and status 2, before any work
# part | out (from $tmp/work)
same=(
  "p.nc            | p.nc"
  "./p.nc          | p.nc"
  "p.nc            | ../work/p.nc"
  "p.nc            | sub/../p.nc"
  "$part           | p.nc"
  "p.nc            | link.nc"
  "link.nc         | p.nc"
  "hard.nc         | p.nc"
  "missing.nc      | ./missing.nc"
  "missing.nc      | ../work/missing.nc"
)
for c in "${same[@]}"; do
  IFS='|' read -r p o <<<"$c"
  p=${p%% *} o=${o# }
  rc=0
  (cd work && timeout 30 "$snap" "$p" "$o" >"$tmp/out" 2>"$tmp/err" </dev/null) || rc=$?
  check "refused: $p $o" 2 "is the part program"
  [[ $(wc -l <err) == 1 ]] || fail "$p $o: more than one line on standard error: $(cat err)"
  [[ -s out ]] && fail "$p $o: work done before the refusal: $(cat out)"
done
[[ -e work/missing.nc ]] && fail "a missing part program was created"
# Standard output as OUT, when it is the part program itself.
rc=0
timeout 30 "$snap" "$part" - >>"$part" 2>err </dev/null || rc=$?
check "refused: - appended to the part program" 2 "is the part program"
# A link of its own to standard output, as /dev/stdout is one: a program that replaced it would
# replace a system file.
ln -s /proc/self/fd/1 stdout
rc=0
timeout 30 "$snap" "$part" stdout >>"$part" 2>err </dev/null || rc=$?
check "refused: a link to standard output appended to the part program" 2 "is the part program"
[[ -L stdout ]] || fail "the link to standard output was replaced"

# ---- OUT that is no regular file: written as it is, never replaced

rc=0
timeout 30 "$snap" "$part" - >stdout.png 2>err </dev/null || rc=$?
check "- writes the picture on standard output" 0 "Processing....."
cmp -s stdout.png reference.png || fail "-: standard output holds another picture than the file"

mkfifo fifo.png
timeout 30 cat fifo.png >fromfifo.png &
reader=$!
children+=("$reader")
rc=0
timeout 30 "$snap" "$part" fifo.png >out 2>err </dev/null || rc=$?
wait "$reader"
check "a FIFO as OUT" 0 "" "Processing....."
[[ -p fifo.png ]] || fail "the FIFO is no longer a FIFO: $(stat -c %F fifo.png)"
cmp -s fromfifo.png reference.png || fail "the FIFO's reader got another picture than the file"

# A device node of its own (the null device, made here), and a link to it as /dev/stdout is one.
if mknod null c 1 3 2>/dev/null; then
  ln -s null linktonull
  for o in null linktonull; do
    rc=0
    timeout 30 "$snap" "$part" "$o" >out 2>err </dev/null || rc=$?
    check "a device as OUT: $o" 0 ""
  done
  [[ -c null ]] || fail "the device node was replaced: $(stat -c %F null)"
  [[ -L linktonull ]] || fail "the link to the device was replaced: $(stat -c %F linktonull)"
else
  echo "note: mknod not permitted, the device case skipped"
fi

# A link to a regular file: the file gets the picture, the link stays.
echo old >target.png
ln -s target.png linktofile.png
rc=0
timeout 30 "$snap" "$part" linktofile.png >out 2>err </dev/null || rc=$?
check "a link to a file as OUT" 0 ""
[[ -L linktofile.png ]] || fail "the link was replaced by a file"
cmp -s target.png reference.png || fail "the file behind the link did not get the picture"

# ---- the file beside OUT: exclusive, never through a planted link, the mode of the file replaced

# A link planted at the name of the process's own temporary file in the old scheme (OUT.part and the
# pid, which exec keeps), and one of every name tried before.
rc=0
(
  for n in "new.png.part$BASHPID" new.png.part new.png.tmp .new.png.tmp; do ln -s "$part" "$n"; done
  exec timeout 30 "$snap" "$part" new.png >out 2>err </dev/null
) || rc=$?
check "links planted beside OUT" 0 ""
cmp -s new.png reference.png || fail "planted links: OUT is not the picture"
leftover=$(find . -maxdepth 1 -name '.png-*')
[[ -z $leftover ]] || fail "a temporary file is left: $leftover"

cp reference.png kept.png
chmod 600 kept.png
rc=0
timeout 30 "$snap" --size 64x48 "$part" kept.png >out 2>err </dev/null || rc=$?
check "an existing OUT is replaced" 0 ""
[[ $(stat -c %a kept.png) == 600 ]] || fail "the mode of the file replaced is lost: $(stat -c %a kept.png)"
cmp -s kept.png reference.png && fail "the file was not replaced"

# A name of 254 bytes: the temporary file beside it must fit too.
long=$(printf 'a%.0s' {1..250}).png
rc=0
timeout 30 "$snap" "$part" "$long" >out 2>err </dev/null || rc=$?
check "a name of 254 bytes" 0 ""
cmp -s "$long" reference.png || fail "the 254-byte name did not get the picture"

# ---- a bad OUT fails at once, before the scan
mkdir outdir
touch plain.txt
# out | status | stderr
bad=(
  "outdir/           | 1 | can't write outdir/: Is a directory"
  "outdir            | 1 | can't write outdir: Is a directory"
  "no/such/dir.png   | 1 | can't write no/such/dir.png: No such file or directory"
  "missing/          | 1 | can't write missing/: Is a directory"
  "plain.txt/x.png   | 1 | can't write plain.txt/x.png: Not a directory"
  "                  | 2 | usage: backplot-snap"
)
for c in "${bad[@]}"; do
  IFS='|' read -r o want says <<<"$c"
  o=${o%% *} want=${want// /} says=${says# }
  rc=0
  timeout 30 "$snap" "$part" "$o" >out 2>err </dev/null || rc=$?
  check "bad OUT '$o'" "$want" "$says"
  grep -q Processing out && fail "bad OUT '$o': the scan ran first"
done
[[ -e missing ]] && fail "a name ending in / was created"

# ---- a picture whose write fails: the system's reason, status 1
# out | stdout | stderr
failing=(
  "/dev/full | /dev/null | can't write /dev/full: No space left on device"
  "-         | /dev/full | can't write standard output: No space left on device"
  "-         | pipe      | can't write standard output: Broken pipe"
)
mkfifo readerless
for c in "${failing[@]}"; do
  IFS='|' read -r o to says <<<"$c"
  o=${o%% *} to=${to// /} says=${says# }
  rc=0
  if [[ $to == pipe ]]; then
    # A pipe whose reader is gone: opened both ways, then its only reader closed.
    exec 5<>readerless 6>readerless
    exec 5<&-
    timeout 30 "$snap" "$part" "$o" >&6 2>err </dev/null || rc=$?
    exec 6>&-
  else
    timeout 30 "$snap" "$part" "$o" >"$to" 2>err </dev/null || rc=$?
  fi
  check "a failed write: OUT $o, standard output $to" 1 "backplot-snap: $says"
  grep -q "Write Error" err && fail "OUT $o, standard output $to: libpng's message instead of the system's"
done

# ---- standard output: the picture is written whatever becomes of it, and its faults give status 1

# A pipe whose reader is gone: opened both ways, then its only reader closed.
mkfifo pipe
exec 3<>pipe 4>pipe
exec 3<&-
rm -f o.png
rc=0
timeout 30 "$snap" "$part" o.png >&4 2>err </dev/null || rc=$?
exec 4>&-
check "a pipe without a reader" 1 "can't write standard output: Broken pipe"
cmp -s o.png reference.png || fail "a pipe without a reader: no picture"

rm -f o.png
rc=0
timeout 30 "$snap" "$part" o.png >/dev/full 2>err </dev/null || rc=$?
check "standard output on a full device" 1 "can't write standard output: No space left on device"
cmp -s o.png reference.png || fail "a full device: no picture"

# A closed standard output: no file opened later may take its number and get the text.
for o in o.png -; do
  rm -f o.png
  rc=0
  timeout 30 "$snap" "$part" "$o" >&- 2>err </dev/null || rc=$?
  check "standard output closed, OUT $o" 1 "can't write standard output: Bad file descriptor"
  [[ $o == - ]] || cmp -s o.png reference.png || fail "closed standard output: the picture is not the reference"
done
rc=0
timeout 30 "$snap" "$part" o.png >out 2>err <&- || rc=$?
check "standard input closed" 0 ""

rc=0
timeout 30 bash -c '"$1" "$2" o.png | true' sh "$snap" "$part" 2>err </dev/null || rc=$?
((rc == 0 || rc == 1)) || fail "| true: exit status $rc"
cmp -s o.png reference.png && pass "| true: the picture is written" || fail "| true: no picture"

# Line-buffered: a log shows each line as it comes. Killed in the middle of its scan of a long file, the
# program has its first lines in the log already.
truncate -s 8G sparse.nc
"$snap" sparse.nc sparse.png >log 2>/dev/null </dev/null &
pid=$!
children+=("$pid")
read=0
for _ in $(seq 1000); do
  read=$(awk '/^rchar:/ {print $2}' "/proc/$pid/io" 2>/dev/null) || break
  ((${read:-0} > 1048576)) && break
  sleep 0.01
done
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
if ((${read:-0} <= 1048576)); then
  fail "line buffering: the scan was not caught running (read ${read:-?} bytes)"
elif grep -q '^Processing.....$' log; then
  pass "line buffering: the log shows the lines before the end"
else
  fail "line buffering: nothing in the log mid-scan: $(cat log)"
fi
rm -f sparse.nc

# ---- memory: a screen that can't be had is said as such, with status 1
peak() { /usr/bin/time -f %M -o "$tmp/peak" "$@" >/dev/null 2>&1; tail -1 "$tmp/peak"; }
if ((sanitized)); then
  echo "note: a sanitizer build reserves memory of its own, the memory limit case skipped"
else
  # The smallest limit under which a small screen works; a 4096 x 4096 one needs 16 MB more.
  limit=
  for mb in $(seq 8 4 512); do
    if (ulimit -v $((mb * 1024)) && "$snap" --size 16x16 "$part" small.png >/dev/null 2>&1 </dev/null); then
      limit=$((mb + 4))
      break
    fi
  done
  if [[ -z $limit ]]; then
    fail "no memory limit lets a small screen work"
  else
    rc=0
    (ulimit -v $((limit * 1024)) && exec "$snap" --size 4096x4096 "$part" huge.png >out 2>err </dev/null) || rc=$?
    check "a 4096 x 4096 screen under $limit MB" 1 "" "Not enough memory"
    [[ $(tail -n 1 out) == "Not enough memory" ]] || fail "out of memory: the last line is $(tail -n 1 out)"
    grep -q "Can't open file" out && fail "out of memory reported as a missing file"
    [[ -e huge.png ]] && fail "out of memory: a picture was written"
  fi
fi

# ---- backplot: the typed name is read with a bound
if [[ -x $window ]]; then
  nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER)
  pathmax=$(getconf PATH_MAX /)
  name=$(printf 'x%.0s' $(seq $((pathmax + 1000))))
  rc=0
  printf '%s\n' "$name" | timeout 30 "${nodisplay[@]}" "$window" >out 2>err || rc=$?
  check "backplot: a name longer than the path limit" 1 "" "Can't open file xxx"
  [[ $(tail -n 1 out) == "Can't open file ${name:0:pathmax}" ]] || fail "the long name is not cut at $pathmax"
  head -c 100000000 /dev/zero | timeout 60 "${nodisplay[@]}" "$window" >out 2>err
  rc=${PIPESTATUS[1]}
  check "backplot: 100 MB of NULs typed" 1 "" "Can't open file "
  if [[ -x /usr/bin/time ]]; then
    small=$(peak "${nodisplay[@]}" "$window" </dev/null)
    head -c 100000000 /dev/zero >zeros
    big=$(peak "${nodisplay[@]}" "$window" <zeros)
    rm -f zeros
    if ((big - small > 16 * 1024)); then
      fail "backplot: 100 MB of NULs typed take $((big - small)) kB more at the peak than nothing typed"
    else
      pass "backplot: peak memory $big kB on 100 MB typed ($small kB on nothing)"
    fi
  else
    echo "note: no /usr/bin/time, the peak memory of a long typed name not measured"
  fi
  rc=0
  printf 'nosuch.nc\n' | timeout 30 "${nodisplay[@]}" "$window" >/dev/full 2>err || rc=$?
  check "backplot: standard output on a full device" 1 "backplot: can't write standard output: No space left"
else
  echo "note: no $window (built without the window), its cases skipped"
fi

[[ $(stamp "$part") == "$before" ]] || fail "the part program was written to"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
