#!/usr/bin/env bash
# Builds the Debian packages with CPack into a temporary directory and checks them: names,
# fields, contents, the packaged program itself, and lintian (pedantic: any tag fails; only
# where lintian is installed).
# Arguments: build directory, cpack, version, the architecture's library folder (a triplet
# such as x86_64-linux-gnu; empty where there is none).
set -euo pipefail
# Listings are searched as here-strings: with pipefail, "cmd | grep -q" fails on a match
# whenever grep stops reading before cmd has written everything.
build=$1 cpack=$2 version=$3 triplet=${4:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The tools' own temporary files (the compiler's, dpkg-deb's, and lintian's, some of which it
# leaves behind) go into the test's folder too, not into the shared /tmp.
export TMPDIR=$tmp
fail() { echo "FAILED: $*"; exit 1; }

"$cpack" -G DEB -B "$tmp/out" --config "$build/CPackConfig.cmake" >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log"; fail "cpack"; }
arch=$(dpkg --print-architecture)
prog=$tmp/out/kestravo_${version}_$arch.deb
dev=$tmp/out/kestravo-dev_${version}_$arch.deb
[[ -f $prog && -f $dev ]] || { ls -l "$tmp/out"; fail "package files"; }

field() { dpkg-deb -f "$1" "$2"; }
[[ $(field "$prog" Package) == kestravo && $(field "$prog" Section) == utils ]] || fail "kestravo fields"
[[ $(field "$dev" Package) == kestravo-dev && $(field "$dev" Section) == libdevel ]] || fail "kestravo-dev fields"
for deb in "$prog" "$dev"; do
  [[ $(field "$deb" Version) == "$version" ]] || fail "$deb version"
  [[ -z $(field "$deb" Depends) ]] || fail "$deb depends on $(field "$deb" Depends)"
  [[ -n $(field "$deb" Maintainer) && -n $(field "$deb" Description) ]] || fail "$deb fields"
done

contains() {  # deb path...
  local deb=$1 listing
  shift
  listing=$(dpkg-deb -c "$deb" | awk '{print $NF}')
  for p in "$@"; do
    grep -qx "./$p" <<<"$listing" || fail "$(basename "$deb") lacks $p"
  done
}
contains "$prog" usr/bin/kestravo usr/share/man/man1/kestravo.1.gz \
  usr/share/bash-completion/completions/kestravo usr/share/doc/kestravo/copyright \
  usr/share/doc/kestravo/changelog.gz
pcdir=usr/lib/${triplet:+$triplet/}pkgconfig
contains "$dev" usr/include/kestravo/strutils.h usr/include/kestravo/clsproc.h \
  usr/include/kestravo/os2.h usr/include/kestravo/kestravo.h usr/lib/libkestravo.a \
  "$pcdir/kestravo.pc" usr/lib/cmake/kestravo/kestravoConfig.cmake \
  usr/share/doc/kestravo-dev/copyright
if [[ -n $triplet ]] && grep -qx './usr/lib/pkgconfig/kestravo.pc' <<<"$(dpkg-deb -c "$dev" | awk '{print $NF}')"; then
  fail "kestravo.pc outside the architecture's folder"
fi
if grep -q 'usr/include\|\.a$' <<<"$(dpkg-deb -c "$prog")"; then fail "development files in kestravo"; fi
if grep -q 'usr/bin' <<<"$(dpkg-deb -c "$dev")"; then fail "the program in kestravo-dev"; fi

dpkg-deb -x "$prog" "$tmp/root"
dpkg-deb -x "$dev" "$tmp/root"
if grep -q '\.symtab' <<<"$(readelf -S "$tmp/root/usr/bin/kestravo")"; then fail "the packaged program is not stripped"; fi
# No compilers' names: no .comment section in the program or in the archive's objects.
if grep -q '\.comment' <<<"$(readelf -S "$tmp/root/usr/bin/kestravo")"; then fail "a .comment section in the program"; fi
if grep -q '\.comment' <<<"$(objdump -h "$tmp/root/usr/lib/libkestravo.a")"; then fail "a .comment section in the archive"; fi
# The pkg-config file names its prefix plainly.
pc=$tmp/root/$pcdir/kestravo.pc
grep -qx 'prefix=/usr' "$pc" || fail "kestravo.pc: $(head -3 "$pc")"
if grep -q 'pcfiledir' "$pc"; then fail "kestravo.pc depends on its own place"; fi
[[ $(PKG_CONFIG_SYSROOT_DIR= PKG_CONFIG_LIBDIR=$tmp/root/$pcdir pkg-config --variable=libdir kestravo) == /usr/lib ]] ||
  fail "kestravo.pc's libdir"
[[ $("$tmp/root/usr/bin/kestravo" --version) == "kestravo $version" ]] || fail "packaged --version"
grep -q "kestravo $version" <<<"$(zcat "$tmp/root/usr/share/man/man1/kestravo.1.gz")" || fail "manual page version"
if command -v man >/dev/null; then
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$tmp/root/usr/share/man/man1/kestravo.1.gz" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "manual page: $warnings"
fi

if command -v lintian >/dev/null; then
  lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$prog" "$dev" \
    >"$tmp/lintian.log" 2>&1 && rc=0 || rc=$?
  grep -v 'running with root privileges' "$tmp/lintian.log" || true
  [[ $rc == 0 ]] || fail "lintian reports tags"
  echo "lintian --pedantic: no tags"
else
  echo "lintian not installed: not checked"
fi
echo "deb: all checks passed"
