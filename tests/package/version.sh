#!/usr/bin/env bash
# --version and -V as the first word print "kestravo VERSION" and end with 0; anywhere else,
# or typed otherwise, they are words like any other.
set -u
kestravo=$1 version=$2
fail=0
run() {  # sets out and rc
  out=$(timeout 20 "$@" </dev/null 2>&1)
  rc=$?
}
check() {  # expected-output expected-rc command...
  local want=$1 want_rc=$2
  shift 2
  run "$@"
  if [[ $out != "$want" || $rc != "$want_rc" ]]; then
    echo "FAILED: $*: got rc $rc and <<$out>>, expected rc $want_rc and <<$want>>"
    fail=1
  fi
}
check "kestravo $version" 0 "$kestravo" --version
check "kestravo $version" 0 "$kestravo" -V
check "kestravo $version" 0 "$kestravo" --version ls -l
check "--version -V" 0 "$kestravo" echo --version -V
# The line ends with LF alone, as Linux's lines do.
if ! cmp -s <(timeout 20 "$kestravo" --version </dev/null) <(printf 'kestravo %s\n' "$version"); then
  echo "FAILED: --version is not the line 'kestravo $version' and an LF: $(timeout 20 "$kestravo" --version | od -c)"
  fail=1
fi
# Not the version words: the monitor looks for a program of that name.
for word in --VERSION -v --version=1; do
  run "$kestravo" "$word"
  if [[ $rc != 127 || $out != "ERROR: File not found"* ]]; then
    echo "FAILED: $word: got rc $rc and <<$out>>, expected the not-found error"
    fail=1
  fi
done
[[ $fail == 0 ]] && echo "version: all checks passed"
exit $fail
