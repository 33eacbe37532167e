#!/usr/bin/env bash
# A signal that ends backplot-snap while it writes the picture (SIGINT, SIGTERM, SIGHUP) leaves no
# temporary file beside OUT, leaves OUT as it was, and ends the tool with the signal's status. The write
# is held just after the temporary file is made (where it is given OUT's mode) by a small preloaded
# library, so that the signal is sure to come while that file exists; a signal the tool was started to
# ignore stays ignored.
#   bash tests/snap_signals.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "${1:?BUILD_DIR}" && pwd)
src=$(cd "${2:?SOURCE_DIR}" && pwd)
snap=$build/backplot-snap
[[ -x $snap ]] || { echo "skipped: no $snap"; exit 77; }
cc=${CC:-cc}
command -v "$cc" >/dev/null || { echo "skipped: no C compiler for the hold library"; exit 77; }

tmp=$(mktemp -d /tmp/backplot-signals.XXXXXX)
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

# The call HOLD_CALL, fchmod() (which gives the new picture the mode of the OUT it replaces) or the
# rename() of the picture onto OUT, first makes the file HOLD_MARK and waits for a signal (at most
# HOLD_SECONDS, 20 unless given).
cat >hold.c <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
static void hold(const char *call) {
    const char *mark = getenv("HOLD_MARK"), *which = getenv("HOLD_CALL");
    if (!mark || !which || strcmp(which, call) != 0) return;
    int m = open(mark, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (m >= 0) close(m);
    const char *seconds = getenv("HOLD_SECONDS");
    struct timespec t = {seconds && *seconds ? atoi(seconds) : 20, 0};
    nanosleep(&t, 0);
}
int fchmod(int fd, mode_t mode) {
    hold("fchmod");
    return ((int (*)(int, mode_t))dlsym(RTLD_NEXT, "fchmod"))(fd, mode);
}
int rename(const char *from, const char *to) {
    if (strstr(from, "/.png-")) hold("rename");
    return ((int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename"))(from, to);
}
EOF
"$cc" -shared -fPIC -o hold.so hold.c -ldl 2>cc.err || { echo "skipped: the hold library does not build: $(cat cc.err)"; exit 77; }
# A sanitizer's runtime wants to come first; the hold library only wraps one call.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0

cp "$src/examples/pocket.nc" p.nc
"$snap" p.nc reference.png >/dev/null 2>&1 </dev/null || fail "no reference picture"
echo old >old.png
cp old.png kept.png

# run CALL SIGNAL [ignore]: the tool held in CALL, then the signal (ignored by the tool when asked);
# leaves the status in $rc.
run() {
  local call=$1 sig=$2 ignore=${3:-}
  rm -f mark .png-*
  cp old.png kept.png
  (
    [[ -n $ignore ]] && trap '' "$sig"
    HOLD_CALL=$call HOLD_SECONDS=${ignore:+1} HOLD_MARK=$tmp/mark LD_PRELOAD=$tmp/hold.so exec "$snap" p.nc kept.png >out 2>err </dev/null
  ) &
  local pid=$!
  children+=("$pid")
  for _ in $(seq 600); do
    [[ -e mark ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  held=0 blocked=0
  if [[ -e mark ]]; then
    held=1
    # A signal the test itself was started to ignore reaches the tool ignored: nothing to see then.
    local ign
    ign=$(awk '/^SigIgn:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
    [[ -z $ignore && -n $ign ]] && (((16#$ign >> ($(kill -l "$sig") - 1)) & 1)) && blocked=1
    [[ -n $(find . -maxdepth 1 -name '.png-*') ]] || fail "$sig: no temporary file while the write is held"
    if ((blocked)); then kill -9 "$pid"; else kill -s "$sig" "$pid"; fi
  fi
  rc=0
  wait "$pid" || rc=$?
}

# While the picture is written: OUT stays as it was. While it is renamed onto OUT: the rename is
# finished first, so OUT is the whole picture, never half of one.
for c in "fchmod INT old" "fchmod TERM old" "fchmod HUP old" "rename INT new" "rename TERM new"; do
  read -r call sig after <<<"$c"
  run "$call" "$sig"
  want=$((128 + $(kill -l "$sig")))
  label="SIG$sig in $call"
  if ((!held)); then
    fail "$label: the write was never held (status $rc): $(head -c 300 err)"
    continue
  fi
  if ((blocked)); then
    echo "note: SIG$sig is ignored where the test runs, its case skipped"
    continue
  fi
  leftover=$(find . -maxdepth 1 -name '.png-*')
  if [[ -n $leftover ]]; then
    fail "$label: the temporary file is left: $leftover"
  elif ((rc != want)); then
    fail "$label: exit status $rc, want $want"
  elif [[ $after == old ]] && ! cmp -s kept.png old.png; then
    fail "$label: OUT was changed"
  elif [[ $after == new ]] && ! cmp -s kept.png reference.png; then
    fail "$label: OUT is not the whole picture"
  else
    pass "$label: no temporary file, OUT $after, status $rc"
  fi
done

# Ignored, as under nohup, SIGHUP changes nothing: the write goes on once the hold of 1 s ends.
run fchmod HUP ignore
if ((!held)); then
  fail "SIGHUP ignored: the write was never held (status $rc)"
elif ((rc != 0)); then
  fail "SIGHUP ignored: exit status $rc, want 0"
elif ! cmp -s kept.png reference.png; then
  fail "SIGHUP ignored: OUT is not the picture"
else
  pass "SIGHUP ignored: the picture written, status 0"
fi
[[ -z $(find . -maxdepth 1 -name '.png-*') ]] || fail "SIGHUP ignored: a temporary file is left"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
