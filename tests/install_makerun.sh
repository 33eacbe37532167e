#!/usr/bin/env bash
# `make run` on a build folder of its own builds the window program and what it needs, not the tests
# and their tools, then runs it on PART (here without a display, so it ends at the graphics).
# One run is enough: the sanitizer build of the test suite skips it.
#   bash tests/install_makerun.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "${1:?BUILD_DIR}" && pwd)
src=$(cd "${2:?SOURCE_DIR}" && pwd)
grep -q "^BACKPLOT_WINDOW:BOOL=ON" "$build/CMakeCache.txt" 2>/dev/null || { echo "skipped: no window program"; exit 77; }
if grep -qE "^BACKPLOT_(SANITIZE|TSAN):BOOL=ON" "$build/CMakeCache.txt"; then
  echo "skipped: the release build's run covers it"
  exit 77
fi
tmp=$(mktemp -d /tmp/backplot-makerun.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
  make -s -C "$src" run BUILD="$tmp/build" JOBS=4 PART=examples/contour.nc </dev/null >"$tmp/out" 2>&1
[[ -x $tmp/build/backplot ]] || { cat "$tmp/out"; fail "make run did not build backplot"; }
grep -q "Input file name: examples/contour.nc" "$tmp/out" || fail "make run did not run it on PART: $(tail -3 "$tmp/out")"
grep -q "Graphic error" "$tmp/out" || fail "without a display the run should end at the graphics"
for t in unit_tests wmclose xdrop backplot-snap; do
  [[ ! -e $tmp/build/$t ]] || fail "make run built $t too"
done

((failures == 0)) || exit 1
echo "make run: built only the window program"
