#!/usr/bin/env bash
# Which OUT backplot-snap may write, and how: what a redirection of the shell (> OUT) would allow. A file
# the user may not write is refused before the scan and left as it was; a file the user may write but
# not replace (a directory that may not be written, another user's file in a directory with the sticky
# bit) is written in place, keeping its owner; a file the user may replace keeping its owner and group
# is replaced whole. Runs backplot-snap as an unprivileged user (nobody), and the cases root may do as
# root; skipped when no unprivileged user can be had.
#   bash tests/snap_rights.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "${1:?BUILD_DIR}" && pwd)
src=$(cd "${2:?SOURCE_DIR}" && pwd)
snap=$build/backplot-snap
[[ -x $snap ]] || { echo "skipped: no $snap"; exit 77; }

((EUID == 0)) || { echo "skipped: not root, no other user to run as"; exit 77; }
user=nobody
uid=$(id -u "$user" 2>/dev/null) || { echo "skipped: no user $user"; exit 77; }
group=$(id -gn "$user")
as=(setpriv --reuid="$user" --regid="$group" --clear-groups --)
command -v setpriv >/dev/null || as=(runuser -u "$user" --)
"${as[@]}" true 2>/dev/null || { echo "skipped: can't run as $user"; exit 77; }
"${as[@]}" test -x "$snap" || { echo "skipped: $user may not run $snap"; exit 77; }

tmp=$(mktemp -d /tmp/backplot-rights.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
cd "$tmp" || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

cp "$src/examples/pocket.nc" p.nc
chmod 644 p.nc
"$snap" p.nc reference.png >/dev/null 2>&1 </dev/null || fail "no reference picture"
chmod 644 reference.png

# The directories: writable by all, writable by all with the sticky bit (as /tmp), the user's own, and
# one the user may not write.
mkdir open sticky mine locked
chmod 777 open
chmod 1777 sticky
chown "$user" mine
chmod 755 locked

# who DIR OWNER[:GROUP] MODE | status | stderr | what OUT is after: refused (as it was), inplace (the same
# file, the picture), replaced (a new file, the picture); the owner, group and mode are kept in every
# case. The group is the owner's own unless given.
cases=(
  "$user   mine   $user 444 | 1 | Permission denied | refused"
  "$user   open   root  444 | 1 | Permission denied | refused"
  "$user   locked root  644 | 1 | Permission denied | refused"
  "$user   sticky root  666 | 0 |                   | inplace"
  "$user   open   root  666 | 0 |                   | inplace"
  "$user   locked root  666 | 0 |                   | inplace"
  "$user   mine   root  666 | 0 |                   | inplace"
  "$user   mine   $user 644 | 0 |                   | replaced"
  "$user   mine   $user 600 | 0 |                   | replaced"
  "$user   sticky $user 666 | 0 |                   | replaced"
  "$user   locked $user 644 | 0 |                   | inplace"
  "$user   mine   $user:root 644 | 0 |               | inplace"
  "root    mine   $user 444 | 0 |                   | replaced"
  "root    sticky $user 400 | 0 |                   | replaced"
)
for c in "${cases[@]}"; do
  IFS='|' read -r who want says after <<<"$c"
  read -r who dir owner mode <<<"$who"
  want=${want// /} after=${after// /}
  says=${says#"${says%%[![:space:]]*}"} says=${says%"${says##*[![:space:]]}"}
  label="as $who: a $mode file of $owner in $dir"
  out=$dir/out.png
  rm -f "$out"
  echo old >"$out"
  [[ $owner == *:* ]] || owner=$owner:$(id -gn "$owner")
  chown "$owner" "$out"
  chmod "$mode" "$out"
  before=$(stat -c '%i %U %G %a' "$out")
  run=()
  [[ $who == root ]] || run=("${as[@]}")
  rc=0
  timeout 30 "${run[@]}" "$snap" p.nc "$out" >stdout 2>stderr </dev/null || rc=$?
  now=$(stat -c '%i %U %G %a' "$out")
  if ((rc != want)); then
    fail "$label: exit status $rc, want $want; stderr: $(head -c 300 stderr)"
    continue
  fi
  if [[ -n $says ]] && [[ $(cat stderr) != *"backplot-snap: can't write $out: $says"* ]]; then
    fail "$label: standard error lacks '$says': $(cat stderr)"
    continue
  fi
  [[ ${now#* } == "${before#* }" ]] || fail "$label: owner, group or mode changed: $before -> $now"
  case $after in
  refused)
    grep -q Processing stdout && fail "$label: refused only after the scan"
    [[ $(cat "$out") == old ]] || fail "$label: the file refused was changed"
    ;;
  inplace)
    cmp -s "$out" reference.png || fail "$label: the file does not hold the picture"
    [[ ${now%% *} == "${before%% *}" ]] || fail "$label: the file was replaced, not written in place"
    ;;
  replaced)
    cmp -s "$out" reference.png || fail "$label: the file does not hold the picture"
    [[ ${now%% *} != "${before%% *}" ]] || fail "$label: written in place, not replaced whole"
    ;;
  esac
  leftover=$(find "$dir" -name '.png-*')
  [[ -z $leftover ]] || fail "$label: a temporary file is left: $leftover"
  pass "$label"
done

# A new name: in a directory the user may write it is made, in one the user may not it is refused at once.
rc=0
timeout 30 "${as[@]}" "$snap" p.nc open/new.png >stdout 2>stderr </dev/null || rc=$?
if ((rc == 0)) && cmp -s open/new.png reference.png && [[ $(stat -c %U open/new.png) == "$user" ]]; then
  pass "as $user: a new name in a directory open to all"
else
  fail "as $user: a new name in a directory open to all: status $rc, $(cat stderr)"
fi
rc=0
timeout 30 "${as[@]}" "$snap" p.nc locked/new.png >stdout 2>stderr </dev/null || rc=$?
if ((rc == 1)) && grep -q "can't write locked/new.png: Permission denied" stderr && ! grep -q Processing stdout &&
  [[ ! -e locked/new.png ]]; then
  pass "as $user: a new name in a directory the user may not write"
else
  fail "as $user: a new name in a locked directory: status $rc, $(cat stderr)"
fi

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
