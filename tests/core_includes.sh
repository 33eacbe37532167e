#!/usr/bin/env bash
# The core (src/*.h, src/*.cpp but main.cpp, the entry that picks the window platform) includes the C++ standard library, platform/platform.h and its own
# headers, nothing else: no SDL, no libpng, no POSIX, no GNU extensions. SSE2 intrinsics may come in
# through bytes.h alone. Fails on any other #include, and on a GNU string function such as memrchr.
# The core's own includes run down its layers only (below): a file includes its own header and headers
# of lower layers, never one of its own layer or above, so that data flows down and no two files call
# each other. The test plants a back-include in a copy of the core and fails unless the check finds it.
#   bash tests/core_includes.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
src=${2:?SOURCE_DIR}/src

# The layers, lowest first: a file of a layer may include the headers of the layers below it.
layers=(
  "bytes extents moves"    # byte classes; ranges and tallies; the seam
  "reader view"            # lines of the file; the view model
  "words parallel chords cutcomp"  # the classic grammar; the parallel engine; arc geometry; cutter compensation
  "block classic lathestate"  # the control's block reader; the classic dialect; the lathe's state
  "control"                # the control model
  "lathe offsets"          # its lathe dialect; the offsets file
  "programs"               # the run of programs: calls, returns, ends
  "run sinks"              # the run record; what moves become
  "stats warnings"         # what a program is checked for when asked: statistics, warnings
  "scan pass"              # the two drivers
  "torvi"                  # the program
)
layerof() {  # the layer of a core file's base name, or nothing
  local k
  for k in "${!layers[@]}"; do
    [[ " ${layers[$k]} " == *" $1 "* ]] && { echo "$k"; return; }
  done
}

standard=" algorithm any array atomic bit bitset cassert cctype cerrno cfenv cfloat charconv chrono cinttypes
  climits clocale cmath compare complex concepts condition_variable coroutine csetjmp csignal cstdarg cstddef
  cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution filesystem format
  forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator latch
  limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue random
  ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream stack
  stdexcept stop_token streambuf string string_view syncstream system_error thread tuple type_traits
  typeindex typeinfo unordered_map unordered_set utility valarray variant vector version "
standard=" $(echo $standard) "

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

files=()
for file in "$src"/*.h "$src"/*.cpp; do
  [[ $(basename "$file") == main.cpp ]] || files+=("$file")
done
for file in "${files[@]}"; do
  name=$(basename "$file")
  while IFS= read -r line; do
    lineno=${line%%:*}
    inc=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*//' <<<"$line")
    case $inc in
      \<emmintrin.h\>)
        [[ $name == bytes.h ]] || fail "$name:$lineno includes $inc: intrinsics belong in bytes.h alone" ;;
      \<*\>)
        header=${inc#<}
        header=${header%>}
        [[ $standard == *" $header "* ]] || fail "$name:$lineno includes $inc, which is not the standard library" ;;
      \"platform/platform.h\") ;;
      \"*\")
        header=${inc#\"}
        header=${header%\"}
        if [[ $header != */* && -f $src/$header ]]; then
          own=${name%.*} them=${header%.h}
          mine=$(layerof "$own") theirs=$(layerof "$them")
          if [[ -z $mine ]]; then
            fail "$name is in no layer of the core: add it to the layers of this test"
          elif [[ $them != "$own" && ( -z $theirs || $theirs -ge $mine ) ]]; then
            fail "$name:$lineno includes $inc, which is not below it: the include runs back up the layers"
          fi
        else
          fail "$name:$lineno includes $inc, which is not a core header"
        fi ;;
      *) fail "$name:$lineno: an #include the test cannot read: $inc" ;;
    esac
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file")
  # GNU and POSIX string and memory functions that the standard library lacks.
  if grep -nE '\b(memrchr|rawmemchr|strchrnul|memmem|strcasestr|mempcpy)\s*\(' "$file"; then
    fail "$name uses a GNU string function"
  fi
done

count=${#files[@]}
# The check must see a back-include: plant one in a copy of the core (the classic grammar taking the
# program's header) and run the test on the copy.
if [[ -z ${CORE_INCLUDES_PLANTED:-} ]]; then
  planted=$(mktemp -d)
  mkdir -p "$planted/src"
  cp "$src"/*.h "$src"/*.cpp "$planted/src/"
  sed -i '0,/#include "bytes.h"/s//#include "bytes.h"\n#include "torvi.h"/' "$planted/src/words.h"
  if CORE_INCLUDES_PLANTED=1 bash "$0" "${1:-}" "$planted" >"$planted/log" 2>&1; then
    fail "a back-include planted in words.h went unseen"
  elif ! grep -q 'words.h:.* includes "torvi.h", which is not below it' "$planted/log"; then
    fail "the planted back-include failed for another reason: $(head -n 3 "$planted/log")"
  fi
  rm -rf "$planted"
fi
if ((failures)); then
  echo "$failures include rule(s) broken in the core"
  exit 1
fi
echo "ok: the $count core files include only the standard library, platform/platform.h and their own headers, down the layers"
