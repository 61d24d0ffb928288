#!/usr/bin/env bash
# shellcheck disable=SC2016  # text in single quotes for the shells in the containers
# A check of kestravo as the entry point of a container, with the real engine (podman and crun).
# It builds a local image without any registry: a root made of this machine's own programs
# and their libraries (found with ldd), packed with tar and imported with "podman import";
# "podman build --network=none" then adds the binary and sets the entry point. Every row runs
# its own container with kestravo as process 1 and prints one line:
#
#   ok   ROW
#   FAIL ROW: what was seen
#   skip ROW: why
#
#   scripts/container-check.sh [--binary PATH] [--keep]
#
# --binary names the kestravo to put in the image (default build/kestravo, which is built
# when missing); --keep leaves the images and the work folder for a look inside. The exit
# status is 1 when a row failed, 0 otherwise (also when everything was skipped: without root,
# podman or tmux it says why and skips). Every container, pod and image the check makes is
# removed at the end, also after a failure or an interrupt, and so are those that an earlier
# run killed outright left behind. scripts/deps.sh container installs podman, crun and tmux.
# Not part of "make test": it needs root and the engine.
set -uo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
args=("$@")
binary=
keep=0
while (($# > 0)); do
  case $1 in
    --binary) binary=${2:?--binary needs a path}; shift 2 ;;
    --binary=*) binary=${1#--binary=}; shift ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '3,/^set -uo/{/^set -uo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) echo "container-check: unknown option $1 (--binary PATH, --keep)" >&2; exit 2 ;;
  esac
done

skip_all() {
  echo "skip all rows: $*"
  exit 0
}

if [[ $(id -u) != 0 ]]; then
  skip_all "not root (the engine here runs as root, and the cgroup work-around below needs it)"
fi
command -v podman >/dev/null || skip_all "podman is not installed (scripts/deps.sh container installs it)"

# Host work-around: crun refuses a "hybrid" cgroup set-up (version 1 controllers with a
# version 2 hierarchy at /sys/fs/cgroup/unified beside them). The check runs in a private
# mount namespace, the mounts still following the host's (slave), with that hierarchy
# unmounted there: podman, conmon and the tmux server all start from inside it, and nothing
# changes for the rest of the machine.
if [[ -z ${KESTRAVO_CHECK_NS:-} ]] &&
  [[ $(stat -f -c %T /sys/fs/cgroup 2>/dev/null) != cgroup2fs ]] &&
  [[ $(stat -f -c %T /sys/fs/cgroup/unified 2>/dev/null) == cgroup2fs ]]; then
  export KESTRAVO_CHECK_NS=1
  exec unshare --mount --propagation slave \
    bash -c 'umount /sys/fs/cgroup/unified && exec "$0" "$@"' "$0" "${args[@]}"
fi

start_time=$SECONDS
run=kc$$
label=kestravo-check
base_image=localhost/kestravo-check-base:$run
image=localhost/kestravo-check:$run
tty_image=localhost/kestravo-check-tty:$run
pause_image=localhost/kestravo-check-pause:$run
tmux_socket=kestravo-check-$$
work=$(mktemp -d "${TMPDIR:-/var/tmp}/kestravo-container-$run.XXXXXX")
chmod 755 "$work"

# Host work-around: without CAP_SYS_RESOURCE (a shell in a sandbox may lack it) crun cannot
# raise a limit above the hard limit it inherits, and podman's defaults for open files and
# processes lie above it. The containers get this shell's hard limit of open files, and 4096
# processes (the engine's own processes run with a lower limit than this shell, 32768 here),
# which crun can set. A containers.conf of the check's own carries them, so that "podman kube play",
# which takes no --ulimit, gets them too, together with the pause image for its pods (the
# default one is pulled from a registry). That file replaces the system's containers.conf
# for the check; what it leaves out has podman's built-in defaults.
cap_eff=$(awk '/^CapEff:/ {print $2}' /proc/self/status)
limits=
if (((16#$cap_eff >> 24 & 1) == 0)); then
  nofile=$(ulimit -Hn) nproc=$(ulimit -Hu)
  [[ $nofile == unlimited ]] && nofile=1048576
  [[ $nproc == unlimited ]] || ((nproc > 4096)) && nproc=4096
  limits="default_ulimits = [\"nofile=$nofile:$nofile\", \"nproc=$nproc:$nproc\"]"
fi
cat >"$work/containers.conf" <<EOF
[containers]
$limits

[engine]
infra_image = "$pause_image"
infra_command = "/checks/pause"
EOF
export CONTAINERS_CONF=$work/containers.conf

pm() { timeout 120 podman "$@"; }

tmx() { tmux -L "$tmux_socket" -f /dev/null "$@"; }

cleanup() {
  local c p i
  tmx kill-server 2>/dev/null
  for p in $(podman pod ls -q --filter "label=$label=$run" 2>/dev/null); do
    pm pod rm -f "$p" >/dev/null 2>&1
  done
  for c in $(podman ps -aq --filter "label=$label=$run" 2>/dev/null); do
    pm rm -f "$c" >/dev/null 2>&1
  done
  if ((keep == 0)); then
    for i in "$tty_image" "$pause_image" "$image" "$base_image"; do
      pm rmi -f "$i" >/dev/null 2>&1
    done
    rm -rf --one-file-system "$work"
  else
    echo "container-check: kept $image, $tty_image and the work folder $work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# What an earlier run left behind when it was killed outright: its run's id names a process
# that is gone.
sweep() {
  local kind id name
  for kind in pod container image; do
    local list
    case $kind in
      pod) list=$(podman pod ls --format "{{.Name}} {{index .Labels \"$label\"}}" 2>/dev/null) ;;
      container) list=$(podman ps -a --format "{{.Names}} {{index .Labels \"$label\"}}" 2>/dev/null) ;;
      image) list=$(podman images --format "{{.Repository}}:{{.Tag}} {{.Repository}}" 2>/dev/null |
        awk '$2 ~ /^localhost\/kestravo-check(-[a-z]+)?$/ {split($1, a, ":"); print $1, a[2]}') ;;
    esac
    while read -r name id; do
      [[ $id == kc[0-9]* && $id != "$run" ]] || continue
      kill -0 "${id#kc}" 2>/dev/null && continue
      case $kind in
        pod) pm pod rm -f "$name" ;;
        container) pm rm -f "$name" ;;
        image) pm rmi -f "$name" ;;
      esac >/dev/null 2>&1
    done <<<"$list"
  done
  local dir socket
  for dir in "${TMPDIR:-/var/tmp}"/kestravo-container-kc*; do
    id=${dir##*/kestravo-container-kc}; id=${id%%.*}
    [[ -d $dir && $id != "$$" ]] && ! kill -0 "$id" 2>/dev/null && rm -rf --one-file-system "$dir"
  done
  for socket in "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)"/kestravo-check-*; do
    id=${socket##*-}
    [[ -S $socket && $id != "$$" ]] && ! kill -0 "$id" 2>/dev/null &&
      tmux -L "kestravo-check-$id" kill-server 2>/dev/null
  done
}
sweep

if ! info_err=$(pm info 2>&1 >/dev/null); then
  skip_all "podman does not work here: $(head -n1 <<<"$info_err")"
fi

# --- the rows' reporting ---
fails=0 oks=0 skips=0
ok() { echo "ok   $1"; oks=$((oks + 1)); }
fail() { echo "FAIL $1: $2"; fails=$((fails + 1)); }
skip() { echo "skip $1: $2"; skips=$((skips + 1)); }
# The row passes when the condition (a command) holds, and fails with what was seen.
row() {  # name seen command...
  local name=$1 seen=$2
  shift 2
  if "$@"; then ok "$name"; else fail "$name" "$seen"; fi
}
# What a container printed, on one line, cut to a readable length.
one_line() { tr '\n' '|' | sed 's/|$//; s/|/ | /g' | cut -c1-300; }

# --- the binary ---
if [[ -z $binary ]]; then
  binary=$src/build/kestravo
  if [[ ! -x $binary ]]; then
    echo "container-check: building $binary"
    if ! { { test -f "$src/build/CMakeCache.txt" ||
      cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=Release -DKESTRAVO_TESTS=OFF; } &&
      cmake --build "$src/build" -j 8 --target kestravo; } >"$work/build.log" 2>&1; then
      tail -n 20 "$work/build.log" >&2
      echo "container-check: the build failed" >&2
      exit 1
    fi
  fi
fi
[[ -x $binary ]] || { echo "container-check: $binary is not an executable" >&2; exit 2; }
has_tty=0
"$binary" --help 2>/dev/null | grep -q -- --tty && has_tty=1

# --- the image: this machine's own programs and their libraries ---
root=$work/root
mkdir -p "$root"/{usr/bin,usr/lib,usr/lib64,etc,proc,sys,dev,root,tmp,checks,out}
chmod 1777 "$root/tmp"
ln -s usr/bin "$root/bin"
ln -s usr/bin "$root/sbin"
ln -s usr/lib "$root/lib"
ln -s usr/lib64 "$root/lib64"
# One file at the same place in the root (through the root's own links: /lib is usr/lib).
put() {
  mkdir -p "$root$(dirname "$1")"
  cp -L "$1" "$root$1"
}
programs=(sh dash bash sleep cat head seq stty)
for p in "${programs[@]}"; do
  path=$(type -P "$p") || { echo "container-check: this machine has no $p for the image" >&2; exit 1; }
  put "$path"
  [[ $path == /usr/bin/* ]] || ln -sf "$(readlink -f "$path")" "$root/usr/bin/$p"
done
# Whatever the programs load, the binary too if it is not a static one.
for p in "${programs[@]}" "$binary"; do
  ldd "$(type -P "$p" || echo "$p")" 2>/dev/null | grep -o '/[^ ]*' || true
done | sort -u | while read -r lib; do put "$lib"; done
# bash reads the terminal's description for its line editing.
[[ -d /lib/terminfo ]] && cp -a /lib/terminfo "$root/usr/lib/terminfo"
printf 'root:x:0:0:root:/root:/bin/bash\nnobody:x:65534:65534:nobody:/nonexistent:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' >"$root/etc/group"

# The rows' programs.
mkdir -p "$work/ctx/checks"
checks=$work/ctx/checks
# Orphans: each middle shell starts a shell that starts a short sleep, and both end at once,
# so that the sleeps and the inner shells are reparented to process 1. Then it waits until
# no sleep runs and no process is a zombie, and says how many zombies it saw last.
cat >"$checks/zombies" <<'EOF'
#!/bin/sh
i=0
while [ $i -lt 20 ]; do
  sh -c 'sh -c "sleep 0.3 & exit 0" & sleep 0.2 & exit 0'
  i=$((i + 1))
done
tries=0
while :; do
  zombies=0 sleeping=0 seen=
  for f in /proc/[0-9]*/stat; do
    { read -r line <"$f"; } 2>/dev/null || continue
    name=${line#*(}; name=${name%%)*}
    state=${line##*) }; state=${state%% *}
    if [ "$state" = Z ]; then
      p=${f#/proc/}; zombies=$((zombies + 1)); seen="$seen ${p%/stat}"
    elif [ "$name" = sleep ]; then
      sleeping=$((sleeping + 1))
    fi
  done
  if [ $sleeping = 0 ] && [ $zombies = 0 ]; then echo "no zombies"; exit 0; fi
  tries=$((tries + 1))
  if [ $tries -ge 100 ]; then
    echo "after 10 s: $zombies zombies (${seen# }), $sleeping sleeps running"; exit 1
  fi
  sleep 0.1
done
EOF
# A program whose TERM trap prints a line and ends with 7.
cat >"$checks/term-trap" <<'EOF'
#!/bin/sh
trap 'echo "trap: got TERM"; exit 7' TERM
echo ready
sleep 1000 & wait $!
echo "the wait ended without the trap"
exit 1
EOF
# A program that says which signal came, and ends with 5 at SIGUSR1.
cat >"$checks/signals" <<'EOF'
#!/bin/sh
trap 'echo "trap: got HUP"' HUP
trap 'echo "trap: got INT"' INT
trap 'echo "trap: got USR1"; exit 5' USR1
echo ready
while :; do sleep 1000 & wait $!; done
EOF
# Output and error, one line each in turn.
cat >"$checks/order" <<'EOF'
#!/bin/sh
i=1
while [ $i -le 500 ]; do echo "out $i"; echo "err $i" >&2; i=$((i + 1)); done
EOF
# The pod's program: its TERM trap also writes its line in the host's folder.
cat >"$checks/kube" <<'EOF'
#!/bin/sh
trap 'echo "trap: got TERM"; echo "trap: got TERM" >/out/term; exit 0' TERM
echo ready
sleep 1000 & wait $!
EOF
# The pods' infra container: it only waits to be stopped.
cat >"$checks/pause" <<'EOF'
#!/bin/sh
trap 'exit 0' TERM INT
sleep 2147483647 & wait $!
EOF
chmod 755 "$checks"/*
cp "$binary" "$work/ctx/kestravo"

build_log=$work/image.log
make_images() {
  tar --numeric-owner -C "$root" -cf "$work/root.tar" . &&
    pm import --change "LABEL $label=$run" "$work/root.tar" "$base_image" &&
    cat >"$work/ctx/Containerfile" <<EOF &&
FROM $base_image
COPY kestravo /usr/bin/kestravo
COPY checks/ /checks/
LABEL $label=$run
ENTRYPOINT ["kestravo", "--"]
EOF
    pm build --network=none --pull=never --layers=false -t "$image" "$work/ctx" &&
    # The terminal example, as documented.
    printf 'FROM %s\nENTRYPOINT ["kestravo", "--tty", "--"]\nCMD ["bash"]\n' "$image" \
      >"$work/ctx/Containerfile.tty" &&
    pm build --network=none --pull=never --layers=false -t "$tty_image" \
      -f "$work/ctx/Containerfile.tty" "$work/ctx" &&
    printf 'FROM %s\nENTRYPOINT ["/checks/pause"]\n' "$image" >"$work/ctx/Containerfile.pause" &&
    pm build --network=none --pull=never --layers=false -t "$pause_image" \
      -f "$work/ctx/Containerfile.pause" "$work/ctx"
}
if ! make_images >"$build_log" 2>&1; then
  tail -n 20 "$build_log" >&2
  echo "container-check: the image could not be made" >&2
  exit 1
fi

# --- helpers for the rows ---
name_for() { echo "$run-$1"; }
# Starts a detached container of the image: name, then the program and its arguments.
start() {
  local name=$1
  shift
  pm run -d --network=none --label "$label=$run" --name "$name" "$image" "$@" >/dev/null
}
logs() { pm logs "$1" 2>&1; }
# Waits (10 s at most) until the container's log holds the text.
wait_log() {  # name text
  local deadline=$((SECONDS + 10))
  while ((SECONDS < deadline)); do
    logs "$1" | grep -qF -- "$2" && return 0
    [[ $(pm inspect -f '{{.State.Running}}' "$1" 2>/dev/null) == true ]] || {
      logs "$1" | grep -qF -- "$2"; return; }
    sleep 0.1
  done
  return 1
}
status_of() { pm inspect -f '{{.State.ExitCode}}' "$1" 2>/dev/null; }
# Waits for the container's end (30 s at most) and prints its status.
wait_end() { timeout 30 podman wait "$1" 2>/dev/null || echo "(still running after 30 s)"; }
# The host's id of the container's program (the only child of kestravo, process 1).
program_pid() {
  local pid1
  pid1=$(pm inspect -f '{{.State.Pid}}' "$1" 2>/dev/null) || return 1
  cat /proc/"$pid1"/task/*/children 2>/dev/null | awk '{print $1; exit}'
}
proc_state() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1; }

# --- the rows ---

# No zombies after orphaned grandchildren.
r="no zombies after orphaned grandchildren"
out=$(pm run --rm --network=none --label "$label=$run" "$image" /checks/zombies 2>&1)
st=$?
row "$r" "status $st, $(one_line <<<"$out")" test "$st:$out" = "0:no zombies"

# podman stop of a program whose TERM trap prints a line.
c=$(name_for stop)
if start "$c" /checks/term-trap && wait_log "$c" ready; then
  pm stop -t 10 "$c" >/dev/null 2>&1
  out=$(logs "$c") st=$(status_of "$c")
  row "podman stop: the TERM trap's line in podman logs" "$(one_line <<<"$out")" \
    grep -qxF "trap: got TERM" <<<"$out"
  row "podman stop: the status is the program's (7)" "status $st" test "$st" = 7
else
  fail "podman stop" "the program did not start: $(logs "$c" | one_line)"
fi

# podman kill -s HUP, INT, USR1: each reaches the program's trap; USR1's trap ends it with 5.
c=$(name_for kill)
if start "$c" /checks/signals && wait_log "$c" ready; then
  for s in HUP INT USR1; do
    pm kill -s "$s" "$c" >/dev/null 2>&1
    if wait_log "$c" "trap: got $s"; then
      ok "podman kill -s $s: the program's trap"
    else
      fail "podman kill -s $s: the program's trap" "$(logs "$c" | one_line)"
    fi
  done
  st=$(wait_end "$c")
  row "podman kill -s USR1: the status is the program's (5)" "status $st" test "$st" = 5
else
  fail "podman kill" "the program did not start: $(logs "$c" | one_line)"
fi

# Exit codes: the program's result, 128 + N after signal N.
for t in "0|exit 0" "3|exit 3" "143|kill -s TERM \$\$" "130|kill -s INT \$\$" "137|kill -s KILL \$\$"; do
  want=${t%%|*} cmd=${t#*|}
  out=$(pm run --rm --network=none --label "$label=$run" "$image" sh -c "$cmd" 2>&1)
  st=$?
  row "exit status $want after sh -c '$cmd'" "status $st $(one_line <<<"$out")" test "$st" = "$want"
done

# 100 MB whole: every byte in order through kestravo and the engine's attached output.
size=104857600
pm run --rm --network=none --label "$label=$run" "$image" sh -c "seq 1 20000000 | head -c $size" \
  >"$work/big.out" 2>"$work/big.err"
st=$?
got=$(stat -c %s "$work/big.out")
if ((st == 0)) && cmp -s <(seq 1 20000000 | head -c "$size") "$work/big.out"; then
  ok "100 MB whole"
else
  first=$(cmp <(seq 1 20000000 | head -c "$size") "$work/big.out" 2>&1 | head -n1)
  fail "100 MB whole" "status $st, $got bytes, $first $(one_line <"$work/big.err")"
fi
rm -f "$work/big.out"

# podman logs in write order: output and error merged as written, all of it on the output.
c=$(name_for order)
start "$c" /checks/order && st=$(wait_end "$c")
want=$(for ((i = 1; i <= 500; i++)); do echo "out $i"; echo "err $i"; done)
got=$(pm logs "$c" 2>/dev/null)
on_err=$(pm logs "$c" 2>&1 >/dev/null | wc -l)
row "podman logs in write order" "status $st, $on_err lines on the error stream, first difference: $(
  diff <(echo "$want") <(echo "$got") | grep -m1 '^[<>]')" test "$st:$got" = "0:$want"

# podman run -it with --tty, driven through tmux. What is typed holds $((...)) for the
# container's shell, so that the screen shows a result only where a command ran.
tty_rows=("podman run -it --tty: the prompt" "podman run -it --tty: Ctrl-C" \
  "podman run -it --tty: Ctrl-Z and fg" "podman run -it --tty: a resize reaches the program" \
  "podman run -it --tty: exit 3 gives the status 3" \
  "podman run -it --tty: Ctrl-Z on the program itself, which goes on")
screen() { tmx capture-pane -p -J -S -200 -t kc 2>/dev/null; }
# Waits (10 s at most) until the screen shows the text the given number of times (once).
wait_screen() {  # text [count]
  local deadline=$((SECONDS + 10))
  while ((SECONDS < deadline)); do
    (($(screen | grep -cF -- "$1") >= ${2:-1})) && return 0
    sleep 0.1
  done
  return 1
}
screen_seen() { screen | grep -v '^$' | tail -n 6 | one_line; }
if ((has_tty == 0)); then
  for r in "${tty_rows[@]}"; do skip "$r" "kestravo has no --tty"; done
elif ! command -v tmux >/dev/null; then
  for r in "${tty_rows[@]}"; do skip "$r" "no tmux here (scripts/deps.sh container installs it)"; done
else
  # tty-run NAME [COMMAND...]: the terminal image in a container of that name, then its status.
  cat >"$work/tty-run" <<EOF
#!/bin/sh
name=\$1
shift
timeout --foreground 120 podman run -it --rm --network=none --label $label=$run --name "\$name" -e PS1='kc\$ ' $tty_image "\$@"
echo "podman-status=\$?"
exec sleep 3600
EOF
  chmod 755 "$work/tty-run"
  tmx new-session -d -s kc -x 120 -y 40 "$work/tty-run" "$(name_for tty)"
  # The prompt, and a command that runs.
  tmx send-keys -t kc 'echo "marker-$((6 * 7))"' Enter
  if wait_screen 'kc$ ' && wait_screen marker-42; then
    ok "${tty_rows[0]}"
  else
    fail "${tty_rows[0]}" "$(screen_seen)"
  fi
  # Ctrl-C ends a foreground sleep, and the shell goes on.
  tmx send-keys -t kc 'echo "sleep-$((1 + 1))"; sleep 100' Enter
  wait_screen sleep-2
  tmx send-keys -t kc C-c
  tmx send-keys -t kc 'echo "after-int-$((2 + 2))"' Enter
  if wait_screen after-int-4; then ok "${tty_rows[1]}"; else fail "${tty_rows[1]}" "$(screen_seen)"; fi
  # Ctrl-Z stops a cat that reads the terminal, fg takes it up again: it reads and writes
  # a line (shown twice: the terminal's echo and cat's copy), and Ctrl-D ends it.
  tmx send-keys -t kc 'echo "cat-$((3 + 3))"; cat' Enter
  wait_screen cat-6
  tmx send-keys -t kc C-z
  if wait_screen Stopped; then
    tmx send-keys -t kc fg Enter
    tmx send-keys -t kc 'back-in-cat' Enter
    if wait_screen back-in-cat 2; then
      tmx send-keys -t kc C-d
      tmx send-keys -t kc 'echo "after-fg-$((4 + 4))"' Enter
      if wait_screen after-fg-8; then
        ok "${tty_rows[2]}"
      else
        fail "${tty_rows[2]}" "no prompt after cat's end: $(screen_seen)"
      fi
    else
      fail "${tty_rows[2]}" "cat did not take the line after fg: $(screen_seen)"
    fi
  else
    fail "${tty_rows[2]}" "no job stopped at Ctrl-Z: $(screen_seen)"
  fi
  # The window's new size reaches the program's terminal, through the engine's terminal and
  # kestravo's.
  tmx resize-window -t kc -x 100 -y 30
  tmx send-keys -t kc 'echo "size-$(stty size)"' Enter
  if wait_screen 'size-30 100'; then ok "${tty_rows[3]}"; else fail "${tty_rows[3]}" "$(screen_seen)"; fi
  tmx send-keys -t kc 'exit 3' Enter
  if wait_screen podman-status=3; then
    ok "${tty_rows[4]}"
  else
    fail "${tty_rows[4]}" "$(screen_seen)"
  fi
  tmx kill-server 2>/dev/null
  # The program itself stopped by Ctrl-Z: kestravo, process 1, cannot stop with it (nobody
  # would continue it), so the program goes on at once. A shell that reads lines, with a trap
  # that shows each continue: ten stops, then it reads a line and ends at Ctrl-D.
  cat >"$work/ctx/stop-loop" <<'EOF'
trap 'echo "cont-$((6 * 7))"' CONT
while read -r l; do echo "got-$l"; done
EOF
  tmx new-session -d -s kc -x 120 -y 40 "$work/tty-run" "$(name_for tty-stop)" \
    bash -c "$(cat "$work/ctx/stop-loop")"
  stops=0
  tmx send-keys -t kc 'first' Enter
  if wait_screen got-first; then
    for ((i = 1; i <= 10; i++)); do
      tmx send-keys -t kc C-z
      wait_screen cont-42 "$i" || break
      stops=$i
    done
  fi
  tmx send-keys -t kc 'second' Enter
  tmx send-keys -t kc C-d
  if ((stops == 10)) && wait_screen got-second && wait_screen podman-status=0; then
    ok "${tty_rows[5]}"
  else
    fail "${tty_rows[5]}" "$stops of 10 stops went on: $(screen_seen)"
  fi
  tmx kill-server 2>/dev/null
fi

# podman kill -s TSTP, then podman stop: the TERM trap's line in the logs.
r="podman kill -s TSTP then podman stop: the TERM trap's line in podman logs"
c=$(name_for tstp)
if start "$c" /checks/term-trap && wait_log "$c" ready; then
  pm kill -s TSTP "$c" >/dev/null 2>&1
  # The program stops (its state T, seen from here) before the stop is sent.
  stopped=no
  for ((i = 0; i < 100; i++)); do
    pid=$(program_pid "$c") && [[ $(proc_state "$pid") == T ]] && { stopped=yes; break; }
    sleep 0.1
  done
  pm stop -t 10 "$c" >/dev/null 2>&1
  out=$(logs "$c") st=$(status_of "$c")
  row "$r" "program stopped by TSTP: $stopped; status $st; logs: $(one_line <<<"$out")" \
    grep -qxF "trap: got TERM" <<<"$out"
  row "podman kill -s TSTP then podman stop: the status is the program's (7)" \
    "program stopped by TSTP: $stopped; status $st" test "$st" = 7
else
  fail "$r" "the program did not start: $(logs "$c" | one_line)"
fi

# podman kube play / podman kube down of a pod whose command is kestravo. Host work-around:
# podman before 5.1 has "kube down" kill the pod's containers at once (SIGKILL, no stop signal,
# no grace), so the pod is stopped with "podman pod stop" first, as its users do; "kube down"
# then removes it.
pod=$run-pod
mkdir -p "$work/kube-out"
cat >"$work/pod.yaml" <<EOF
apiVersion: v1
kind: Pod
metadata:
  name: $pod
  labels:
    $label: $run
spec:
  restartPolicy: Never
  containers:
  - name: main
    image: $image
    command: ["kestravo", "--", "/checks/kube"]
    volumeMounts:
    - name: out
      mountPath: /out
  volumes:
  - name: out
    hostPath:
      path: $work/kube-out
      type: Directory
EOF
r="podman kube play: the pod's program runs under kestravo"
if ! out=$(pm kube play --network none "$work/pod.yaml" 2>&1); then
  fail "$r" "kube play: $(one_line <<<"$out")"
elif ! wait_log "$pod-main" ready; then
  fail "$r" "the program did not start: $(logs "$pod-main" | one_line)"
else
  ok "$r"
  stop_start=$SECONDS
  pm pod stop -t 10 "$pod" >/dev/null 2>&1
  took=$((SECONDS - stop_start))
  out=$(logs "$pod-main") st=$(status_of "$pod-main")
  trap_file=$(cat "$work/kube-out/term" 2>/dev/null)
  # Ten seconds are the engine's grace before it kills: an end by the kill takes them all.
  pod_stopped() { [[ $st == 0 ]] && ((took < 9)) && grep -qxF "trap: got TERM" <<<"$out"; }
  row "podman pod stop: the TERM trap's line in the pod's logs, status 0, before the kill" \
    "status $st after $took s; logs: $(one_line <<<"$out"); the trap's file: ${trap_file:-none}" \
    pod_stopped
  out=$(pm kube down "$work/pod.yaml" 2>&1)
  down_st=$?
  if podman pod exists "$pod" 2>/dev/null; then
    fail "podman kube down: the pod is gone" "status $down_st, the pod is still there: $(one_line <<<"$out")"
  else
    row "podman kube down: the pod is gone" "status $down_st: $(one_line <<<"$out")" test "$down_st" = 0
  fi
fi

runtime=$(podman info -f '{{.Host.OCIRuntime.Path}}' 2>/dev/null)
echo "container-check: $oks ok, $fails FAIL, $skips skip in $((SECONDS - start_time)) s" \
  "(podman $(podman version -f '{{.Client.Version}}' 2>/dev/null), $("$runtime" --version 2>/dev/null | head -n1))"
((fails == 0))
