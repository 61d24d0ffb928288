#!/usr/bin/env bash
# Checks for what a make target needs and installs what is missing with apt-get (after
# apt-get update), as root or through sudo, saying what it installs.
#
#   scripts/deps.sh run     compiler, CMake, make: enough to build and run the program
#   scripts/deps.sh test    and GoogleTest, pkg-config, regina-rexx (the REXX test)
#   scripts/deps.sh ci      and clang with its sanitizer runtime (make sanitize, make fuzz),
#                           and lintian (the package test then holds the .deb files to it)
#   scripts/deps.sh container  and podman, crun and tmux: scripts/container-check.sh, which
#                           runs kestravo as a container's entry point (not part of any other set)
#
# NO_DEPS=1 skips all of it. Elsewhere than on Debian or Ubuntu, or without root or sudo,
# it names what is missing and fails.
set -euo pipefail

what=${1:-run}
if [[ ${NO_DEPS:-} == 1 ]]; then
  exit 0
fi

missing=()
need_cmd() {  # command package
  command -v "$1" >/dev/null 2>&1 || missing+=("$2")
}
need_pkg() {  # package
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q ' installed$' || missing+=("$1")
}
check() {
  missing=()
  need_cmd g++ g++
  need_cmd cmake cmake
  need_cmd make make
  case $what in
    run) ;;
    test | ci)
      # GoogleTest is found through its CMake files, which the -dev packages bring.
      if command -v dpkg-query >/dev/null; then
        need_pkg libgtest-dev
        need_pkg libgmock-dev
      fi
      need_cmd pkg-config pkgconf
      need_cmd rexx regina-rexx
      ;;&
    ci)
      need_cmd clang clang
      need_cmd lintian lintian
      if command -v clang >/dev/null; then
        need_pkg "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
      fi
      ;;
    test) ;;
    container)
      need_cmd podman podman
      need_cmd crun crun
      need_cmd tmux tmux
      ;;
    *) echo "deps: unknown set '$what' (run, test, ci or container)" >&2; exit 2 ;;
  esac
}

install() {
  local sudo=()
  if [[ $(id -u) != 0 ]]; then
    if command -v sudo >/dev/null; then
      sudo=(sudo)
    else
      echo "deps: missing: ${missing[*]}; not root and no sudo: install them, or run with NO_DEPS=1" >&2
      exit 1
    fi
  fi
  if ! command -v apt-get >/dev/null; then
    echo "deps: missing: ${missing[*]} (Debian names); no apt-get here: install them, or run with NO_DEPS=1" >&2
    exit 1
  fi
  echo "deps: installing ${missing[*]} with apt-get${sudo:+ through sudo}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

check
if ((${#missing[@]} > 0)); then
  install
  # clang's runtime package is named after its version, known only once clang is there.
  check
  if ((${#missing[@]} > 0)); then install; fi
fi
