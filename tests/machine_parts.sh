#!/usr/bin/env bash
# The machine drawing of programs that use the control's coordinate systems and transforms, against the
# same paths worked out by hand and written as plain absolute moves (tests/parts/*.flat.nc): the same
# picture, byte for byte, and no notice.
set -uo pipefail
build=$1 src=$2
snap=$build/backplot-snap
parts=$src/tests/parts
tmp=$(mktemp -d "${TMPDIR:-/tmp}/backplot-parts.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# draw DIR PROGRAM [OPTIONS]: the picture of PROGRAM copied to DIR/part.nc, so that both pictures name
# the same file; its standard error in DIR/err.
draw() {
  local dir=$1 program=$2
  shift 2
  mkdir -p "$dir"
  cp "$parts/$program" "$dir/part.nc"
  (cd "$dir" && timeout 60 "$snap" --machine "$@" part.nc out.png >/dev/null 2>err) || fail "$program: backplot-snap failed: $(cat "$dir/err")"
}

# same LABEL PROGRAM FLAT [OPTIONS]
same() {
  local label=$1 program=$2 flat=$3
  shift 3
  rm -rf "$tmp/a" "$tmp/b"
  draw "$tmp/a" "$program" "$@"
  draw "$tmp/b" "$flat"
  if ! cmp -s "$tmp/a/out.png" "$tmp/b/out.png"; then
    fail "$label: the picture is not that of the path worked out by hand"
  elif [[ -s $tmp/a/err ]]; then
    fail "$label: a notice: $(cat "$tmp/a/err")"
  else
    pass "$label"
  fi
  for keys in 't' 'f' 's'; do
    rm -rf "$tmp/a" "$tmp/b"
    draw "$tmp/a" "$program" --keys "$keys" "$@"
    draw "$tmp/b" "$flat" --keys "$keys"
    cmp -s "$tmp/a/out.png" "$tmp/b/out.png" || fail "$label, view $keys: not the path worked out by hand"
  done
}

same "four parts at four G52 shifts" shifts.nc shifts.flat.nc
same "four parts at four work offsets from an offsets file" offsets.nc shifts.flat.nc --offsets "$parts/shop.txt"
same "a contour, rotated and mirrored" transforms.nc transforms.flat.nc

# Without the offsets, the four work offsets are one place: the parts are drawn over each other.
rm -rf "$tmp/a" "$tmp/b"
draw "$tmp/a" offsets.nc
draw "$tmp/b" shifts.flat.nc
cmp -s "$tmp/a/out.png" "$tmp/b/out.png" && fail "offsets.nc without its offsets: drawn as if it had them" || pass "offsets.nc without its offsets is one part"

# Lathe programs (--lathe) against their paths worked out by hand, both read as a lathe reads them: in
# the lathe view they start in, and in the others.
lathesame() {
  local label=$1 program=$2 flat=$3
  for keys in '' 't' 'f' 'i' 'tl'; do
    rm -rf "$tmp/a" "$tmp/b"
    draw "$tmp/a" "$program" --lathe ${keys:+--keys "$keys"}
    draw "$tmp/b" "$flat" --lathe ${keys:+--keys "$keys"}
    if ! cmp -s "$tmp/a/out.png" "$tmp/b/out.png"; then
      fail "$label${keys:+, keys $keys}: the picture is not that of the path worked out by hand"
    elif [[ -s $tmp/a/err ]]; then
      fail "$label: a notice: $(cat "$tmp/a/err")"
    fi
  done
  pass "$label"
}
lathesame "a stepped shaft roughed with G71 and finished with G70" shaft.nc shaft.flat.nc
lathesame "the shaft's contour after the program's end, found by its sequence numbers" shaftafter.nc shaft.flat.nc
lathesame "the shaft's contour before its cycles, jumped over" shaftbefore.nc shaft.flat.nc
lathesame "a groove cut with G75" groove.nc groove.flat.nc
lathesame "a thread cut with G76" thread.nc thread.flat.nc
lathesame "a shoulder faced with G72" face.nc face.flat.nc

# A lathe program large enough to be read on several threads, its contour after M30: the cycles find
# it there on every thread count, as on one.
{
  echo "%"; echo "O2005"
  for ((k = 0; k < 100000; k++)); do printf 'G00 X52. Z2.\nG71 U2. R0.5\nG71 P10 Q70 U0 W0 F0.25\nG70 P10 Q70\n'; done
  printf 'M30\nN10 G00 X20.\nN20 G01 Z-20. F0.1\nN30 X30.\nN40 Z-40.\nN50 X40.\nN60 Z-60.\nN70 X52.\n%%\n'
} >"$tmp/big.nc"
rm -rf "$tmp/a" "$tmp/b"
mkdir -p "$tmp/a" "$tmp/b"
(cd "$tmp/a" && timeout 120 "$snap" --lathe --threads 4 ../big.nc out.png >/dev/null 2>err) || fail "big.nc: backplot-snap failed"
(cd "$tmp/b" && timeout 120 "$snap" --lathe --threads 1 ../big.nc out.png >/dev/null 2>err) || fail "big.nc: backplot-snap failed"
if [[ -s $tmp/a/err || -s $tmp/b/err ]]; then
  fail "a large lathe program with its contour after M30: a notice: $(cat "$tmp/a/err" "$tmp/b/err")"
elif ! cmp -s "$tmp/a/out.png" "$tmp/b/out.png"; then
  fail "a large lathe program with its contour after M30: four threads draw another picture than one"
else
  pass "a large lathe program with its contour after M30, on four threads as on one"
fi
rm -f "$tmp/big.nc"

# A whole lathe program (facing, G71 and G70 with tool nose compensation, G75, G76, G28 U0 W0) draws
# without a notice, and the cycles draw what the plain machine drawing cannot.
rm -rf "$tmp/a" "$tmp/b"
draw "$tmp/a" valve.nc --lathe --offsets "$parts/lathe.txt"
[[ -s $tmp/a/err ]] && fail "valve.nc: a notice: $(cat "$tmp/a/err")" || pass "valve.nc draws without a notice"
draw "$tmp/b" valve.nc
grep -q "blocks with G71 not followed" "$tmp/b/err" || fail "valve.nc without --lathe: no notice of G71"
cmp -s "$tmp/a/out.png" "$tmp/b/out.png" && fail "valve.nc: --lathe changes nothing"

((failures == 0)) || exit 1
