#!/bin/sh
# Says why each test that the last ctest run in build folder $1 skipped was skipped: ctest
# shows only "Skipped", the reason is in the test's own output, which ctest's log keeps.
#   scripts/skip-reasons.sh build
log=${1:-build}/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
# In the log each test's block starts with "N/M Test: NAME"; GoogleTest writes a skip as
# "FILE:LINE: Skipped", the reason's lines, then "[  SKIPPED ] ..."; ctest notes a skip as
# "Skip regular expression found in output".
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $3; reason = ""; taking = 0; seen = 0; next }
  taking && /^\[  SKIPPED \]/ { taking = 0; next }
  taking { reason = reason (reason == "" ? "" : " ") $0; next }
  /: Skipped$/ && !seen { taking = 1; seen = 1; next }
  /^Skip regular expression found in output/ {
    print "  " name ": " (reason == "" ? "(no reason given)" : reason)
  }
' "$log" | sort | awk 'NR == 1 { print "Why the skipped tests were skipped:" } { print }'
