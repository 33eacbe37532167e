#!/usr/bin/env bash
# Keys typed into the real window reach the program as the DOS codes the in-memory screen is given:
# after every key the window must equal, pixel for pixel, backplot-snap given those codes. Extended
# keys are checked through their second code, which the view commands also read as a letter
# (Ctrl+Right gives 0 then 116, the letter t: the top view).
# shellcheck source=lib/xvfb.sh
source "$(dirname "$0")/lib/xvfb.sh" "$@"

# xdotool key     codes the program must get   picture: new, or the same (then a dropped character
#                                               would have changed it; the next key must not reset
#                                               the view, so that such a character shows there)
cases=(
  "t               t                            new"
  "plus            +                            new"
  "Left            <#0><#75>                    new"
  "KP_Subtract     -                            new"
  "ctrl+Right      <#0><#116>                   new"
  "Delete          <#0><#83>                    new"
  "ctrl+F9         <#0><#102>                   new"
  "Prior           <#0><#73>                    new"
  "shift+F1        <#0><#84>                    new"
  "alt+1           <#0><#120>                   new"
  "ctrl+Left       <#0><#115>                   new"
  "ctrl+t          <#20>                        same"
  "KP_Add          +                            new"
  "alt+t           <#0><#20>                    same"
  "Up              <#0><#72>                    new"
  "alt+F2          <#0><#105>                   new"
  "9               9                            new"
  "KP_Left         <#0><#75>                    new"
  "shift+F5        <#0><#88>                    new"
  "alt+3           <#0><#122>                   new"
  "Down            <#0><#80>                    new"
  "shift+f         F                            new"
)

start_xvfb 800x600
fixture "$SOURCE_DIR/examples/contour.nc"
run_backplot contour.nc
find_window
wait_end

script=
n=0
for c in "${cases[@]}"; do
  read -r key codes change <<<"$c"
  script+=$codes
  n=$((n + 1))
  snap "$WORK/want$n.png" "$script" contour.nc
  # A key that left the picture as it was would prove nothing about its codes.
  if ((n > 1)); then
    d=$(differing "$WORK/want$((n - 1)).png" "$WORK/want$n.png")
    [[ ($change == new && $d != 0) || ($change == same && $d == 0) ]] ||
      fail "table: key $n ($key) should give a $change picture, $d pixels differ"
  fi
  press "$key"
  wait_match "$WORK/want$n.png" "key $n ($key, want $codes; script so far '$script')"
done

press Escape 2>/dev/null  # the window is gone before the key's release can be sent
wait_exit
[[ $STATUS == 0 ]] || fail "Esc: exit status $STATUS, want 0"
echo "$TEST_NAME: ok ($n keys)"
