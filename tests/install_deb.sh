#!/usr/bin/env bash
# The Debian package that `make deb` builds: its contents and dependencies, then installed with dpkg on
# this machine, backplot-snap run from it on an installed example, the desktop's MIME database taking
# part programs as the package's type, and the package removed again, leaving the machine as it was.
# Skips (77) only where dpkg can't install: not root, no dpkg, or a backplot package already installed
# (it is not ours to replace).
#   bash tests/install_deb.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "${1:?BUILD_DIR}" && pwd)
src=$(cd "${2:?SOURCE_DIR}" && pwd)
[[ -x $build/backplot && -x $build/backplot-snap ]] || { echo "skipped: the window program is not built"; exit 77; }
[[ -f $build/CPackConfig.cmake ]] || { echo "skipped: no CPack configuration in $build"; exit 77; }
for tool in dpkg dpkg-deb dpkg-query cpack make; do
  command -v $tool >/dev/null || { echo "skipped: no $tool on this machine"; exit 77; }
done
[[ $(id -u) == 0 ]] || { echo "skipped: dpkg -i needs root"; exit 77; }
case $(dpkg-query -W -f='${db:Status-Status}' backplot 2>/dev/null) in
  "" | not-installed | config-files) ;;
  *)
    echo "skipped: a backplot package is installed on this machine already"
    exit 77 ;;
esac
tmp=$(mktemp -d /tmp/backplot-deb.XXXXXX)
installed=0
cleanup() {
  ((installed)) && dpkgwait -P backplot >/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM  # a test stopped by its time limit still removes the package
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# dpkg, waiting for its lock while another install (apt-get) holds it.
dpkgwait() {
  local i
  for ((i = 0; i < 120; i++)); do
    dpkg "$@" >"$tmp/dpkg.log" 2>&1 && return 0
    grep -q "lock" "$tmp/dpkg.log" || { cat "$tmp/dpkg.log"; return 1; }
    sleep 1
  done
  cat "$tmp/dpkg.log"
  return 1
}

# The package, made by `make deb` from the programs of this build folder, written here.
env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -C "$src" deb BUILD="$build" DEBDIR="$tmp/pkg" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; echo "FAIL: make deb"; exit 1; }
deb=$(ls "$tmp"/pkg/backplot_*.deb 2>/dev/null | head -1)
[[ -f $deb ]] || { cat "$tmp/cpack.log"; echo "FAIL: no backplot_*.deb"; exit 1; }
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$tmp/contents"
for f in /usr/bin/backplot /usr/bin/backplot-snap /usr/share/man/man1/backplot.1.gz /usr/share/man/man1/backplot-snap.1.gz \
  /usr/share/applications/backplot.desktop /usr/share/applications/backplot-open.desktop \
  /usr/share/icons/hicolor/scalable/apps/backplot.svg /usr/share/mime/packages/backplot.xml \
  /usr/share/doc/backplot/examples/contour.nc; do
  grep -qx "$f" "$tmp/contents" || fail "the package lacks $f"
done
! grep -q "mime.cache\|mimeinfo.cache" "$tmp/contents" || fail "the package carries a desktop cache"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libsdl2 libpng; do [[ $depends == *$lib* ]] || fail "the package does not depend on $lib: $depends"; done
[[ $(dpkg-deb -f "$deb" Package) == backplot ]] || fail "the package's name"

# Installed, run, and removed.
cp "$src/examples/pocket.nc" "$tmp/part.nc"
typeof() { env -u XDG_DATA_HOME -u XDG_DATA_DIRS HOME="$tmp" gio info -a standard::content-type "$1" 2>/dev/null |
  sed -n 's/^ *standard::content-type: //p'; }
before=$(typeof "$tmp/part.nc")
dpkgwait -i "$deb" || fail "dpkg -i"
installed=1
[[ $(dpkg-query -W -f='${db:Status-Status}' backplot) == installed ]] || fail "dpkg does not list backplot as installed"
ex=/usr/share/doc/backplot/examples
/usr/bin/backplot-snap --machine "$ex/contour.nc" "$tmp/installed.png" >"$tmp/out" 2>"$tmp/err"
rc=$?
[[ $rc == 0 && -s $tmp/installed.png ]] || fail "the installed backplot-snap: status $rc: $(head -2 "$tmp/err")"
grep -q "^Processing" "$tmp/out" || fail "the installed backplot-snap: no dialogue"
"$build/backplot-snap" --machine "$ex/contour.nc" "$tmp/built.png" >/dev/null 2>&1
cmp -s "$tmp/installed.png" "$tmp/built.png" || fail "the installed backplot-snap draws another picture"
/usr/bin/backplot --version | grep -qx "backplot [0-9.]*" || fail "the installed backplot --version"
if command -v gio >/dev/null; then
  [[ $(typeof "$tmp/part.nc") == text/x.gcode ]] || fail "with the package, part.nc is $(typeof "$tmp/part.nc")"
fi

dpkgwait -P backplot || fail "dpkg -P"
installed=0
[[ ! -e /usr/bin/backplot && ! -e /usr/bin/backplot-snap && ! -e /usr/share/mime/packages/backplot.xml ]] ||
  fail "files left after dpkg -P"
[[ $(dpkg-query -W -f='${db:Status-Status}' backplot 2>/dev/null) != installed ]] || fail "still installed after dpkg -P"
if command -v gio >/dev/null; then
  [[ $(typeof "$tmp/part.nc") == "$before" ]] || fail "after removal part.nc is $(typeof "$tmp/part.nc"), was $before"
fi

((failures == 0)) || exit 1
echo "Debian package: all good"
