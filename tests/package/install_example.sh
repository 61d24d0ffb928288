#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what was installed, then builds the
# example against it twice (pkg-config, and find_package in a CMake project) and runs both.
# Arguments: build directory, source directory, cmake, C++ compiler.
set -euo pipefail
# Listings are searched as here-strings: with pipefail, "cmd | grep -q" fails on a match
# whenever grep stops reading before cmd has written everything.
build=$1 src=$2 cmake=$3 cxx=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The tools' own temporary files (the compiler's, dpkg-deb's, and lintian's, some of which it
# leaves behind) go into the test's folder too, not into the shared /tmp.
export TMPDIR=$tmp
prefix=$tmp/prefix
fail() { echo "FAILED: $*"; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" --strip >"$tmp/install.log" || {
  cat "$tmp/install.log"; fail "install"; }

# What was installed.
for f in bin/kestravo share/man/man1/kestravo.1.gz share/bash-completion/completions/kestravo \
         include/kestravo/strutils.h include/kestravo/clsproc.h include/kestravo/os2.h; do
  [[ -f $prefix/$f ]] || fail "$f is not installed"
done
lib=$(find "$prefix" -name libkestravo.a)
pc=$(find "$prefix" -name kestravo.pc)
config=$(find "$prefix" -name kestravoConfig.cmake)
[[ -n $lib && -n $pc && -n $config ]] || fail "library, kestravo.pc or kestravoConfig.cmake missing"
# kestravo.pc names the prefix it was installed to, plainly.
[[ $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable=prefix kestravo) == "$prefix" ]] ||
  fail "kestravo.pc's prefix: $(head -3 "$pc")"
if grep -q 'pcfiledir' "$pc"; then fail "kestravo.pc depends on its own place"; fi
if grep -q '\.comment' <<<"$(readelf -S "$prefix/bin/kestravo")"; then fail "a .comment section in the program"; fi
if grep -q '\.symtab' <<<"$(readelf -S "$prefix/bin/kestravo")"; then fail "the program is not stripped"; fi
[[ $("$prefix/bin/kestravo" --version) == kestravo\ * ]] || fail "installed --version"
if grep -q 'DriverMain' <<<"$(nm -C "$lib")"; then fail "the monitor's own units are in the library"; fi
# The archive is the one the tests link, built as they are: without exceptions (no tables of
# exception handlers in its objects).
if grep -q 'gcc_except_table' <<<"$(objdump -h "$lib")"; then fail "the library is built with exceptions"; fi
for private in internal.h faults.h drelmosk.h kestrava.h; do
  [[ ! -e $prefix/include/kestravo/$private ]] || fail "$private is installed"
done

# Each installed header stands alone and includes only installed headers.
for h in "$prefix"/include/kestravo/*.h; do
  if grep -q '#include "' "$h"; then fail "$(basename "$h") includes a header by a quoted path"; fi
  echo "#include <kestravo/$(basename "$h")>" |
    "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" -x c++ - ||
    fail "$(basename "$h") does not compile on its own"
done

# A client built both ways: SOURCE with pkg-config into OUT, and the CMake project in DIR
# (find_package) into the build directory BUILD; the CMake build's log goes to BUILD.log.
build_both() {
  local what=$1 source=$2 out=$3 dir=$4 bdir=$5
  # shellcheck disable=SC2046
  "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror "$source" \
    $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs kestravo) -o "$out" ||
    fail "$what with pkg-config"
  "$cmake" -S "$dir" -B "$bdir" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" >"$bdir.log" 2>&1 &&
    "$cmake" --build "$bdir" >>"$bdir.log" 2>&1 || {
    cat "$bdir.log"; fail "$what with find_package"; }
}

# The example, built both ways.
PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --exists kestravo || fail "pkg-config does not know kestravo"
build_both "build" "$src/examples/greet.cpp" "$tmp/greet-pc" "$src/examples" "$tmp/example"

# A client that calls nothing of the load-time unit gets it all the same, both ways: it finds
# SIGPIPE ignored, as the front page of the headers says.
grep -q 'SIGPIPE' "$prefix/include/kestravo/kestravo.h" || fail "kestravo.h does not say what becomes of SIGPIPE"
mkdir "$tmp/bare"
printf '%s\n' '#include <csignal>' '#include <kestravo/kestravo.h>' \
  'int main() {' '  struct sigaction sa {};' '  sigaction(SIGPIPE, nullptr, &sa);' \
  '  if (sa.sa_handler != SIG_IGN) return 3;' \
  '  LSTRING<8> s; StrAssign("x", s); return s.len == 1 ? 0 : 1;' '}' >"$tmp/bare/bare.cpp"
printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(bare LANGUAGES CXX)' \
  'find_package(kestravo REQUIRED)' 'add_executable(bare bare.cpp)' \
  'target_link_libraries(bare PRIVATE kestravo::core)' >"$tmp/bare/CMakeLists.txt"
build_both "bare client" "$tmp/bare/bare.cpp" "$tmp/bare-pc" "$tmp/bare" "$tmp/bare/build"
for bare in "$tmp/bare-pc" "$tmp/bare/build/bare"; do
  "$bare" || fail "$bare ended with $?"
  grep -q ' PlatLoadTimeSetup$' <<<"$(nm "$bare")" || fail "$bare lacks the load-time setup"
done

for greet in "$tmp/greet-pc" "$tmp/example/greet"; do
  out=$(timeout 20 "$greet" 'TEXT(Good' 'morning)' UPPER 2 </dev/null)
  [[ $out == $'GOOD MORNING, 1\nGOOD MORNING, 2' ]] || fail "$greet: <<$out>>"
  # One shell word that holds a blank reads as it was typed.
  out=$(timeout 20 "$greet" "TEXT(Good morning)" 2 </dev/null)
  [[ $out == $'Good morning, 1\nGood morning, 2' ]] || fail "$greet with one word: <<$out>>"
  out=$(timeout 20 "$greet" 21 </dev/null) && rc=0 || rc=$?
  [[ $rc == 127 && $out == "ERROR: COUNT MUST LIE BETWEEN 1 AND 20" ]] || fail "$greet 21: rc $rc <<$out>>"
  # No count on the line: it is asked for at the terminal; without one nobody answers, which
  # is an empty answer: the count is missing.
  out=$(timeout 20 setsid -w "$greet" </dev/null 2>&1) && rc=0 || rc=$?
  [[ $rc == 127 && $out == $'COUNT - \nMISSING PARAMETER "COUNT"\nERROR: INVALID PARAMETERS' ]] ||
    fail "$greet without a terminal: rc $rc <<$out>>"
  # The terminal shows each LF as CR LF.
  out=$(printf '3\r' | timeout 20 script -qec "$greet" /dev/null | tr -d '\r')
  [[ $out == *"COUNT - "*$'Hello, 3' ]] || fail "$greet at a terminal: <<$out>>"
done
echo "install and example: all checks passed"
