#!/usr/bin/env bash
# The pictures in docs/ are what backplot-snap draws today from the bundled examples: a change that
# moves a pixel of them has to bring the pictures along (regenerate them with the command in the table,
# from the source folder).
#   bash tests/examples_docs.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "${1:?BUILD_DIR}" && pwd)
src=$(cd "${2:?SOURCE_DIR}" && pwd)
snap=$build/backplot-snap
[[ -x $snap ]] || { echo "skipped: no $snap"; exit 77; }
tmp=$(mktemp -d /tmp/backplot-docs.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# picture | backplot-snap's arguments before OUT (run in the source folder: the title names the file)
pictures=(
  "docs/pocket.png           | examples/pocket.nc"
  "docs/machine-classic.png  | examples/machine.nc"
  "docs/machine-machine.png  | --machine examples/machine.nc"
  "docs/contour-machine.png  | --machine examples/contour.nc"
  "docs/subprogram-machine.png | --machine examples/subprogram.nc"
  "docs/lathe-machine.png    | --machine examples/lathe.nc"
  "docs/lathe-lathe.png      | --lathe examples/lathe.nc"
  "docs/inspect.png          | --machine --inspect --keys <Home>>>>>..... examples/pocket.nc"
  "docs/compensation.png     | --machine --offsets tests/parts/comp.txt --keys t tests/parts/comp.nc"
  "docs/shifts.png           | --machine --keys t tests/parts/shifts.nc"
)
for p in "${pictures[@]}"; do
  IFS='|' read -r png args <<<"$p"
  png=${png// /}
  read -r -a args <<<"$args"
  [[ -f $src/$png ]] || { fail "$png is missing"; continue; }
  (cd "$src" && "$snap" "${args[@]}" "$tmp/now.png" >/dev/null 2>&1) || fail "backplot-snap ${args[*]} failed"
  cmp -s "$src/$png" "$tmp/now.png" || fail "$png is not what backplot-snap ${args[*]} draws now"
done
# Every picture in docs/ is in the table, so none goes stale unseen.
for png in "$src"/docs/*.png; do
  rel=docs/${png##*/}
  printf '%s\n' "${pictures[@]}" | grep -q "^$rel " || fail "$rel is not in this test's table"
done
((failures == 0)) || exit 1
echo "docs pictures: all current"
