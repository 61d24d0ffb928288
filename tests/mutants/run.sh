#!/usr/bin/env bash
# Plants each fault of faults.txt, one at a time, in a copy of the sources, rebuilds, runs the
# tests and reports the faults that no test notices.
#
#   tests/mutants/run.sh [PATTERN]          only the rows whose line matches PATTERN (grep -E)
#   tests/mutants/run.sh --check [PATTERN]  only report the rows that are stale, build nothing
#
# Environment: JOBS (workers, each with a source copy and a build of its own), MUTANTS_DIR
# (where the copies live; kept between runs, so a later run only rebuilds what changed),
# MUTANTS_TIMEOUT (seconds one mutant's tests may take in all).
#
# A row of faults.txt: FILE @@ FIND @@ REPLACE @@ DESCRIPTION. FIND must occur exactly once
# in FILE, unless FILE is written FILE#N (the N-th occurrence). A row whose text is not
# there (any more) is reported as stale and not counted. A DESCRIPTION that starts with
# "(equivalent: " or "(unreachable: " says why no test can notice the fault: it is planted and
# reported all the same, but a survival is not counted as one.
set -u

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TABLE=${MUTANTS_TABLE:-$ROOT/tests/mutants/faults.txt}
WORK=${MUTANTS_DIR:-$ROOT/build-mutants}
JOBS=${JOBS:-$(( $(nproc) / 2 ))}
[ "$JOBS" -ge 1 ] || JOBS=1
TIMEOUT=${MUTANTS_TIMEOUT:-300}
CHECK=0
if [ "${1:-}" = "--check" ]; then CHECK=1; shift; fi
FILTER=${1:-}
SEP=' @@ '

# ---- the table ----

files=() finds=() repls=() descs=() nths=()
lineno=0
while IFS= read -r row || [ -n "$row" ]; do
  lineno=$((lineno + 1))
  case "$row" in '' | '#'*) continue ;; esac
  if [ -n "$FILTER" ] && ! grep -qE -- "$FILTER" <<<"$row"; then continue; fi
  if [[ $row != *"$SEP"*"$SEP"*"$SEP"* ]]; then
    echo "faults.txt:$lineno: not FILE @@ FIND @@ REPLACE @@ DESCRIPTION" >&2
    exit 2
  fi
  rest=$row
  f=${rest%%"$SEP"*}; rest=${rest#*"$SEP"}
  find=${rest%%"$SEP"*}; rest=${rest#*"$SEP"}
  repl=${rest%%"$SEP"*}; desc=${rest#*"$SEP"}
  nth=0
  case "$f" in *'#'*) nth=${f##*#}; f=${f%#*} ;; esac
  files+=("$f") finds+=("$find") repls+=("$repl") descs+=("$desc") nths+=("$nth")
done <"$TABLE"
count=${#files[@]}
[ "$count" -gt 0 ] || { echo "no faults selected" >&2; exit 2; }
[ "$JOBS" -le "$count" ] || JOBS=$count

# ---- applying a fault ----

# Occurrences of $2 in the text $1.
occurrences() {
  local text=$1 find=$2 n=0
  while [[ $text == *"$find"* ]]; do
    text=${text#*"$find"}
    n=$((n + 1))
  done
  echo "$n"
}

# Writes FILE with the N-th occurrence (1-based) of FIND replaced by REPL.
replace_nth() {
  local file=$1 find=$2 repl=$3 nth=$4 text head="" i
  text=$(cat "$file"; printf x)
  text=${text%x}
  for ((i = 1; i < nth; i++)); do
    head+=${text%%"$find"*}$find
    text=${text#*"$find"}
  done
  head+=${text%%"$find"*}$repl
  text=${text#*"$find"}
  printf '%s' "$head$text" >"$file"
}

# The test module a source file belongs to: its tests run first.
module_of() {
  local base
  base=$(basename "$1" .cpp)
  case "$1" in
    platform/*) echo platform ;;
    monitor/*) echo "monitor|e2e" ;;
    clsproc/*) echo clsproc ;;
    strutils/asmut*) echo asmutils ;;
    strutils/*) echo strutils ;;
    *) echo "$base" ;;
  esac
}

# Occurrences of row i's text in FILE, 1 when the row names an occurrence that exists.
matches() {
  local i=$1 file=$2 n=0
  [ -f "$file" ] && n=$(occurrences "$(cat "$file")" "${finds[i]}")
  if [ "${nths[i]}" -gt 0 ]; then
    if [ "$n" -ge "${nths[i]}" ]; then n=1; else n=0; fi
  fi
  echo "$n"
}

if [ "$CHECK" -eq 1 ]; then
  bad=0
  for ((i = 0; i < count; i++)); do
    n=$(matches "$i" "$ROOT/${files[i]}")
    if [ "$n" -ne 1 ]; then
      echo "stale (found $n times): ${files[i]}: ${descs[i]}"
      bad=$((bad + 1))
    fi
  done
  echo "$count rows, $bad stale"
  [ "$bad" -eq 0 ]
  exit
fi

# ---- the copies ----

sources() { (cd "$ROOT" && git ls-files -co --exclude-standard); }

# Brings a worker's source copy up to the real tree: only files whose content differs are
# written, with a fresh time stamp, so the build recompiles exactly those.
sync_copy() {
  local dst=$1 f
  mkdir -p "$dst"
  local list
  list=$(sources)
  while IFS= read -r f; do
    [ -f "$ROOT/$f" ] || continue
    if ! cmp -s "$ROOT/$f" "$dst/$f"; then
      mkdir -p "$dst/$(dirname "$f")"
      cp "$ROOT/$f" "$dst/$f"
    fi
  done <<<"$list"
  (cd "$dst" && find . -type f | sed 's|^\./||') | sort >"$dst.have"
  sort <<<"$list" | comm -23 "$dst.have" - | while IFS= read -r f; do rm -f "$dst/$f"; done
  rm -f "$dst.have"
}

prepare() {
  local w=$1 src=$WORK/w$1/src bld=$WORK/w$1/build
  sync_copy "$src"
  # Warnings do not stop a mutant's build: a planted fault often leaves a variable unused.
  if [ ! -f "$bld/CMakeCache.txt" ]; then
    cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRAVO_WERROR=OFF \
      >"$WORK/w$w/prepare.log" 2>&1 || return 1
  fi
  cmake --build "$bld" -j "$BUILD_JOBS" >>"$WORK/w$w/prepare.log" 2>&1 || return 1
}

run_tests() {
  local bld=$1 mod=$2 log=$3
  (cd "$bld" && timeout -k 10 "$TIMEOUT" bash -c '
     ctest -R "^($1)\\." --stop-on-failure -j 4 --output-on-failure &&
     ctest -E "^($1)\\." --stop-on-failure -j 4 --output-on-failure' _ "$mod") >>"$log" 2>&1
  local rc=$?
  # A run stopped at its first failure kills the tests still running, and a planted fault may
  # keep a monitor waiting: nothing started from this copy's build outlives its run, also a
  # program that a test started by its name through PATH (its command line names no folder).
  pkill -KILL -f "^$bld/" 2>/dev/null
  local p
  for p in /proc/[0-9]*; do
    case $(readlink "$p/exe" 2>/dev/null) in "$bld"/*) kill -KILL "${p#/proc/}" 2>/dev/null ;; esac
  done
  return $rc
}

# One worker: the faults whose index modulo JOBS is its number.
worker() {
  local w=$1 src=$WORK/w$1/src bld=$WORK/w$1/build i f n verdict log test
  for ((i = w; i < count; i += JOBS)); do
    f=${files[i]}
    log=$WORK/logs/$i.log
    : >"$log"
    n=$(matches "$i" "$src/$f")
    nth=${nths[i]}
    [ "$nth" -gt 0 ] || nth=1
    if [ "$n" -ne 1 ]; then
      verdict="stale"
      [ "$n" -gt 1 ] && verdict="stale (found $n times)"
    else
      cp "$src/$f" "$WORK/w$w/saved"
      replace_nth "$src/$f" "${finds[i]}" "${repls[i]}" "$nth"
      if ! cmake --build "$bld" -j "$BUILD_JOBS" >>"$log" 2>&1; then
        verdict="not built"
      elif run_tests "$bld" "$(module_of "$f")" "$log"; then
        verdict="SURVIVED"
        case "${descs[i]}" in '(equivalent: '* | '(unreachable: '*) verdict="equivalent" ;; esac
      else
        test=$(grep -oE '[0-9]+ - [^ ]+ \((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|Not Run)' "$log" | head -1 | sed -E 's/^[0-9]+ - //; s/ \(.*//')
        [ -n "$test" ] || test="(time limit)"
        verdict="killed by $test"
      fi
      # The restored file is newer than its objects, so the next build recompiles it.
      cp "$WORK/w$w/saved" "$src/$f"
    fi
    printf '%s\t%s\t%s\t%s\n' "$i" "$verdict" "$f" "${descs[i]}" >>"$WORK/results.$w"
    printf '%-9s %s: %s\n' "${verdict%% *}" "$f" "${descs[i]}"
  done
  # Leave the build matching the restored sources.
  cmake --build "$bld" -j "$BUILD_JOBS" >/dev/null 2>&1
}

start=$(date +%s)
mkdir -p "$WORK/logs"
rm -f "$WORK"/results.*
BUILD_JOBS=$(( ($(nproc) + JOBS - 1) / JOBS ))
[ "$BUILD_JOBS" -ge 2 ] || BUILD_JOBS=2

echo "preparing $JOBS copies in $WORK"
pids=()
for ((w = 0; w < JOBS; w++)); do prepare "$w" & pids+=($!); done
for ((w = 0; w < JOBS; w++)); do
  wait "${pids[w]}" || { echo "the unchanged copy $w does not build: see $WORK/w$w/prepare.log" >&2; exit 2; }
done
if ! run_tests "$WORK/w0/build" "." "$WORK/logs/baseline.log"; then
  echo "the unchanged tree fails its tests: see $WORK/logs/baseline.log" >&2
  exit 2
fi
echo "baseline green after $(( $(date +%s) - start )) s; $count faults on $JOBS workers"

pids=()
for ((w = 0; w < JOBS; w++)); do worker "$w" & pids+=($!); done
for p in "${pids[@]}"; do wait "$p"; done

results=$(cat "$WORK"/results.* | sort -n)
killed=$(grep -c $'\tkilled' <<<"$results")
survived=$(grep -c $'\tSURVIVED' <<<"$results")
stale=$(grep -c $'\tstale' <<<"$results")
broken=$(grep -c $'\tnot built' <<<"$results")
equivalent=$(grep -c $'\tequivalent' <<<"$results")
echo
echo "== $count faults: $killed killed, $survived survived, $equivalent equivalent or unreachable," \
  "$stale stale, $broken not built ($(( $(date +%s) - start )) s)"
if [ "$survived$stale$broken" != "000" ]; then
  grep -E $'\t(SURVIVED|stale|not built)' <<<"$results" | while IFS=$'\t' read -r i v f d; do
    printf '  %-9s %s: %s  [log %s]\n' "${v%% (*}" "$f" "$d" "$WORK/logs/$i.log"
  done
fi
[ "$survived" -eq 0 ]
