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

((failures == 0)) || exit 1
