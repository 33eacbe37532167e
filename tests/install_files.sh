#!/usr/bin/env bash
# `make install` and `make uninstall`: into a staged tree (DESTDIR) and into a prefix of its own, so
# that nothing outside the test's folder is touched. What is installed: both programs (which run from
# there), a manual page for each that man renders without a warning and that names every option of
# the program's --help, the two desktop entries (valid, the menu's waiting for a file, the other opening
# a file), the icon, and a MIME type that makes a file manager open part programs with backplot while
# netCDF files stay netCDF. `make uninstall` then leaves nothing of it, and leaves what is not its own.
#   bash tests/install_files.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "${1:?BUILD_DIR}" && pwd)
src=$(cd "${2:?SOURCE_DIR}" && pwd)
[[ -x $build/backplot && -x $build/backplot-snap ]] || { echo "skipped: the window program is not built"; exit 77; }
for tool in man desktop-file-validate update-mime-database update-desktop-database gio; do
  command -v $tool >/dev/null || { echo "skipped: no $tool (scripts/deps installs it)"; exit 77; }
done
tmp=$(mktemp -d /tmp/backplot-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
mk() { env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -C "$src" BUILD="$build" "$@" >"$tmp/make.log" 2>&1 || { cat "$tmp/make.log"; fail "make $*"; }; }

root=$tmp/root
mk install DESTDIR="$root" PREFIX=/usr
usr=$root/usr
want=(
  bin/backplot bin/backplot-snap
  share/man/man1/backplot.1.gz share/man/man1/backplot-snap.1.gz
  share/applications/backplot.desktop share/applications/backplot-open.desktop
  share/icons/hicolor/scalable/apps/backplot.svg
  share/mime/packages/backplot.xml
  share/doc/backplot/examples/pocket.nc share/doc/backplot/examples/contour.nc
  share/doc/backplot/examples/drill.nc share/doc/backplot/examples/machine.nc
)
for f in "${want[@]}"; do [[ -f $usr/$f ]] || fail "not installed: /usr/$f"; done
# A staged tree gets no caches: they belong to the machine it is unpacked on.
[[ ! -e $usr/share/mime/mime.cache && ! -e $usr/share/applications/mimeinfo.cache ]] ||
  fail "caches written into the DESTDIR"

# The installed programs run, from their place, on an installed example.
"$usr/bin/backplot-snap" "$usr/share/doc/backplot/examples/contour.nc" "$tmp/installed.png" >/dev/null 2>&1 ||
  fail "the installed backplot-snap failed"
"$build/backplot-snap" "$usr/share/doc/backplot/examples/contour.nc" "$tmp/built.png" >/dev/null 2>&1
cmp -s "$tmp/installed.png" "$tmp/built.png" || fail "the installed backplot-snap draws another picture"
"$usr/bin/backplot" --version | grep -qx "backplot [0-9.]*" || fail "the installed backplot --version"

# The manual pages: rendered by man without a warning, each naming its program and all its options.
for prog in backplot backplot-snap; do
  page=$usr/share/man/man1/$prog.1.gz
  LC_ALL=C MANWIDTH=1000 man --warnings -l "$page" >"$tmp/$prog.txt" 2>"$tmp/$prog.err"
  rc=$?
  [[ $rc == 0 && ! -s $tmp/$prog.err ]] || fail "man -l $prog.1.gz: status $rc: $(head -3 "$tmp/$prog.err")"
  grep -q "^NAME" "$tmp/$prog.txt" && grep -q "^ *$prog - " "$tmp/$prog.txt" || fail "$prog.1: no NAME line for $prog"
  # What apropos and whatis show, as mandb reads it.
  lexgrog "$page" 2>/dev/null | grep -qF "\"$prog - " || fail "$prog.1: mandb finds no whatis line"
  for section in SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS"; do
    grep -qx "$section" "$tmp/$prog.txt" || fail "$prog.1: no $section"
  done
  options=$("$build/$prog" --help | grep -oE '^  +(-[a-z], )?--[a-z-]+' | grep -oE -- '-[a-z]|--[a-z-]+')
  [[ -n $options ]] || fail "$prog --help: no options found"
  for o in $options; do
    grep -qE -- "(^|[^a-z-])$o([^a-z-]|$)" "$tmp/$prog.txt" || fail "$prog.1 does not describe $o"
  done
done

# The desktop entries.
apps=$usr/share/applications
desktop-file-validate "$apps/backplot.desktop" "$apps/backplot-open.desktop" || fail "desktop-file-validate"
entry() { sed -n "s/^$2=//p" "$apps/$1"; }
[[ $(entry backplot.desktop Exec) == "backplot --wait-for-file" ]] || fail "the menu's entry: Exec=$(entry backplot.desktop Exec)"
[[ $(entry backplot-open.desktop Exec) == "backplot -- %f" ]] || fail "the file entry: Exec=$(entry backplot-open.desktop Exec)"
[[ $(entry backplot-open.desktop MimeType) == "text/x.gcode;" ]] || fail "the file entry's MIME type"
for e in backplot.desktop backplot-open.desktop; do
  [[ -f $usr/share/icons/hicolor/scalable/apps/$(entry $e Icon).svg ]] || fail "$e: no icon named $(entry $e Icon)"
done
# The option the menu passes must be one the program takes.
if "$build/backplot" --help | grep -q -- "--wait-for-file"; then
  timeout 5 env -u DISPLAY -u WAYLAND_DISPLAY "$build/backplot" --wait-for-file </dev/null >/dev/null 2>"$tmp/wait.err"
  [[ $? != 2 ]] || fail "backplot refuses the menu's --wait-for-file: $(head -1 "$tmp/wait.err")"
else
  echo "WARNING: this backplot has no --wait-for-file yet; the menu's entry needs it"
fi

# What a file manager sees once the machine's caches know the staged files: a copy of the tree with
# its caches built, the user's own settings kept out.
cp -a "$usr/share" "$tmp/share"
update-mime-database "$tmp/share/mime" 2>/dev/null
update-desktop-database "$tmp/share/applications"
export XDG_DATA_HOME=$tmp/home XDG_DATA_DIRS=$tmp/share:/usr/share XDG_CONFIG_HOME=$tmp/config XDG_CONFIG_DIRS=$tmp/config
mkdir -p "$tmp/parts"
for ext in nc ngc tap gcode NC; do cp "$src/examples/pocket.nc" "$tmp/parts/part.$ext"; done
printf 'CDF\001\000\000\000\000' >"$tmp/parts/classic.nc"
printf '\211HDF\r\n\032\n\000\000' >"$tmp/parts/netcdf4.nc"
typeof() { gio info -a standard::content-type "$1" 2>/dev/null | sed -n 's/^ *standard::content-type: //p'; }
for f in "$tmp"/parts/part.*; do
  [[ $(typeof "$f") == text/x.gcode ]] || fail "${f##*/} is $(typeof "$f"), not a part program"
done
for f in classic.nc netcdf4.nc; do
  [[ $(typeof "$tmp/parts/$f") == application/x-netcdf ]] || fail "the netCDF file $f is $(typeof "$tmp/parts/$f")"
done
PATH=$usr/bin:$PATH gio mime text/x.gcode >"$tmp/mime.txt" 2>&1
grep -q "Default application for .text/x.gcode.: backplot-open.desktop" "$tmp/mime.txt" ||
  fail "part programs do not open with backplot: $(head -1 "$tmp/mime.txt")"
unset XDG_DATA_HOME XDG_DATA_DIRS XDG_CONFIG_HOME XDG_CONFIG_DIRS

# make uninstall takes away what make install put there, and nothing else.
mkdir -p "$usr/share/applications" && echo keep >"$usr/share/applications/other.desktop"
mk uninstall DESTDIR="$root" PREFIX=/usr
left=$(cd "$root" && find . -type f -o -type l | sort)
[[ $left == "./usr/share/applications/other.desktop" ]] || fail "after make uninstall: $(echo $left)"
[[ -z $(find "$root" -name '*backplot*') ]] || fail "after make uninstall: $(find "$root" -name '*backplot*')"

# Into a prefix, without DESTDIR: the prefix's desktop caches are brought up to date, and go again
# with the last files they described.
prefix=$tmp/prefix
mk install PREFIX="$prefix"
[[ -f $prefix/share/mime/mime.cache ]] || fail "make install left the prefix's MIME database unbuilt"
grep -q "backplot-open.desktop" "$prefix/share/applications/mimeinfo.cache" 2>/dev/null ||
  fail "make install left the prefix's entry cache without backplot"
mk uninstall PREFIX="$prefix"
left=$(cd "$prefix" && find . -type f -o -type l)
[[ -z $left ]] || fail "after make uninstall from a prefix: $(echo $left)"

((failures == 0)) || exit 1
echo "install and uninstall: all good"
