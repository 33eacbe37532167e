#!/usr/bin/env bash
# Out of memory on worker threads: a large program drawn on several threads under a tight address-space
# limit either draws or ends as running out of memory on one thread does ("Not enough memory", status
# 1), never by an abort, for both drawings and every limit tried.
#   bash tests/threads_memory.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=${1:?BUILD_DIR}
snap=$build/backplot-snap
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if grep -q '^BACKPLOT_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "skipped: a sanitizer build reserves memory of its own"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
# About 90 MB: feeds, arcs that fit and arcs that don't, a G91 stretch; a few MB a chunk of the file.
awk 'BEGIN {
  print "G90G00X0Y0Z5."
  for (i = 0; i < 2400000; i++) {
    x = i % 450; y = (i * 7) % 320
    if (i % 5 == 0) printf "G02X%d.Y%d.R%d.\n", x, y, 3 + i % 40
    else if (i % 97 == 0) printf "G91G01X.5Y.5\nG90\n"
    else printf "G01X%d.Y%d.Z-%d.\n", x, y, i % 3
  }
}' >big.nc

for drawing in "" --machine; do
  for kb in 60000 90000 120000 150000 200000 300000; do
    for threads in 15 4; do
      rc=0
      (ulimit -v "$kb" && exec "$snap" --threads "$threads" $drawing big.nc out.png >out 2>err </dev/null) || rc=$?
      what="${drawing:-classic} on $threads threads under $((kb / 1000)) MB"
      case $rc in
        0) ;;
        1) [[ $(tail -n 1 out) == "Not enough memory" ]] || fail "$what: status 1 with \"$(tail -n 1 out)\"" ;;
        *) fail "$what: status $rc, $(tail -n 2 err | tr '\n' ' ')" ;;
      esac
      grep -qi "terminate\|fatal\|abort" err && fail "$what: $(grep -i "terminate\|fatal\|abort" err | head -n 1)"
    done
  done
done
if ((failures)); then
  echo "$failures run(s) ended otherwise than drawn or out of memory"
  exit 1
fi
echo "ok: every run under a memory limit drew or said Not enough memory"
