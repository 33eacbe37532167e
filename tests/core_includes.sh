#!/usr/bin/env bash
# The core (src/*.h, src/*.cpp but main.cpp, the entry that picks the window platform) includes the C++ standard library, platform/platform.h and its own
# headers, nothing else: no SDL, no libpng, no POSIX, no GNU extensions. SSE2 intrinsics may come in
# through bytes.h alone. Fails on any other #include, and on a GNU string function such as memrchr.
#   bash tests/core_includes.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
src=${2:?SOURCE_DIR}/src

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
        [[ $header != */* && -f $src/$header ]] || fail "$name:$lineno includes $inc, which is not a core header" ;;
      *) fail "$name:$lineno: an #include the test cannot read: $inc" ;;
    esac
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file")
  # GNU and POSIX string and memory functions that the standard library lacks.
  if grep -nE '\b(memrchr|rawmemchr|strchrnul|memmem|strcasestr|mempcpy)\s*\(' "$file"; then
    fail "$name uses a GNU string function"
  fi
done

count=${#files[@]}
if ((failures)); then
  echo "$failures include rule(s) broken in the core"
  exit 1
fi
echo "ok: the $count core files include only the standard library, platform/platform.h and their own headers"
