#!/usr/bin/env bash
# The bash completion offers the help words, --version and DEBUG first, program names as
# the program, and the debug options after the program in the debug form.
set -u
source "$1"
fail=0
complete_words() {  # words of the line, the last one being completed
  COMP_WORDS=(kestravo "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _kestravo 2>/dev/null
}
expect() {  # "expected words" words...
  local want=$1
  shift
  complete_words "$@"
  local got="${COMPREPLY[*]}"
  if [[ $got != "$want" ]]; then
    echo "FAILED: kestravo $*: got <<$got>>, expected <<$want>>"
    fail=1
  fi
}
has() {  # word words...
  local word=$1
  shift
  complete_words "$@"
  local w
  for w in "${COMPREPLY[@]}"; do [[ $w == "$word" ]] && return; done
  echo "FAILED: kestravo $*: <<${COMPREPLY[*]:0:20}>> lacks $word"
  fail=1
}
expect "DEBUG" De
has "DEBUG" debu
expect "--help" --h
expect "--version" --v
expect "/HELP" /he
has "-V" -
has "-h" -
has "--" -
has "bash" -- bas
has "?" ""
has "bash" bas
has "DEBUG" ""
has "bash" DEBUG bas
has "bash" deb bas
expect "PARMS\\( FS FULL_SCREEN WINDOW TEXT_WINDOW PM" DEBUG ls ""
expect "PARMS\\(" DEBUG ls pa
expect "PARMS\\(" DEBUG ls PARMS\\
expect "FS FULL_SCREEN" DEBUG ls PARMS\(-l\) f
expect "TEXT_WINDOW" DEB ls fs t
# The terminal option first, and the words after it as without it. Bash gives
# "--tty=always" as "--tty" "=" "always", and the word right after the "=" as "=".
has "--tty" --t
has "--tty=always" --t
expect "-t" -t
expect "always never" --tty =
expect "always" --tty = al
expect "never" --tty = n
expect "DEBUG" --tty = always De
expect "--help" -t --h
has "--" --tty -
has "bash" --tty=never bas
has "bash" -t -- bas
has "bash" --tty = always -- bas
expect "PARMS\\( FS FULL_SCREEN WINDOW TEXT_WINDOW PM" -t DEBUG ls ""
expect "TEXT_WINDOW" --tty = never deb ls fs t
# Only as the first word: after it, not offered again.
complete_words --tty --t
for w in "${COMPREPLY[@]}"; do
  [[ $w == --tty* ]] && { echo "FAILED: the terminal option offered after itself"; fail=1; }
done
# The normal form: nothing of the monitor's own after the program.
complete_words ls F
for w in "${COMPREPLY[@]}"; do
  [[ $w == FS || $w == PARMS* ]] && { echo "FAILED: debug options offered in the normal form"; fail=1; }
done
[[ $fail == 0 ]] && echo "completion: all checks passed"
exit $fail
