#!/usr/bin/env bash
# Release check: the README's two commands on a fresh Debian 12 machine. Makes a minimal
# root (debootstrap --variant=minbase bookworm), adds only git and make, unpacks the
# project at COMMIT (default HEAD) in it, mounts /proc, /sys and /dev, and runs "make run"
# and "make test" as root in the chroot. Everything is unmounted and removed at the end,
# also after a failure or an interrupt.
#
#   sudo scripts/fresh-debian-check.sh [COMMIT]
#   sudo SUITE=noble scripts/fresh-debian-check.sh [COMMIT]     # the same on Ubuntu 24.04
#
# Needs root, debootstrap (installed with apt-get when missing) and the network to the
# archive; MIRROR=URL chooses the mirror, KEEP=1 keeps the root for a look inside. The
# Ubuntu root has main and universe, as an installed Ubuntu has; without Ubuntu's archive
# keyring on this machine (ubuntu-keyring), its packages are fetched unchecked.
set -euo pipefail

if [[ $(id -u) != 0 ]]; then
  echo "fresh-debian-check: run as root (debootstrap, mount and chroot need it)" >&2
  exit 1
fi
src=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-HEAD}
git -C "$src" rev-parse --verify -q "$commit^{commit}" >/dev/null || {
  echo "fresh-debian-check: no commit $commit" >&2; exit 1; }
if ! command -v debootstrap >/dev/null; then
  echo "fresh-debian-check: installing debootstrap with apt-get"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
fi

suite=${SUITE:-bookworm}
bootstrap=(--variant=minbase)
case $suite in
  bookworm) system="Debian 12" mirror=${MIRROR:-} script= ;;
  noble)
    system="Ubuntu 24.04" mirror=${MIRROR:-http://archive.ubuntu.com/ubuntu}
    bootstrap+=(--components=main,universe)
    # Older debootstraps know no noble; every Ubuntu release since 7.10 uses one script.
    script=/usr/share/debootstrap/scripts/noble
    [[ -e $script ]] || script=/usr/share/debootstrap/scripts/gutsy
    if [[ -r /usr/share/keyrings/ubuntu-archive-keyring.gpg ]]; then
      bootstrap+=(--keyring=/usr/share/keyrings/ubuntu-archive-keyring.gpg)
    else
      echo "fresh-debian-check: no Ubuntu archive keyring here: the base packages are not checked"
      bootstrap+=(--no-check-gpg)
    fi
    ;;
  *) echo "fresh-debian-check: SUITE is bookworm or noble" >&2; exit 1 ;;
esac

root=$(mktemp -d "${TMPDIR:-/var/tmp}/kestravo-fresh.XXXXXX")
# mktemp makes the directory its owner's only; as the root directory of the machine it must be
# open to every user, as on a real one (the tests run steps as an unprivileged user).
chmod 755 "$root"
cleanup() {
  local m
  for m in dev sys proc; do
    if mountpoint -q "$root/$m"; then
      umount -R "$root/$m" 2>/dev/null || umount -R -l "$root/$m"
    fi
  done
  if [[ ${KEEP:-} == 1 ]]; then
    echo "fresh-debian-check: root kept in $root"
  else
    # --one-file-system: nothing that is still mounted inside is touched.
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

step() { echo "=== $*"; }
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

step "debootstrap ${bootstrap[*]} $suite $root ${mirror:-}"
if ! debootstrap "${bootstrap[@]}" "$suite" "$root" ${mirror:+"$mirror"} ${script:+"$script"} \
    >"$root.debootstrap.log" 2>&1; then
  tail -20 "$root.debootstrap.log"
  rm -f "$root.debootstrap.log"
  exit 1
fi
rm -f "$root.debootstrap.log"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"

step "adding git and make"
in_root apt-get update -qq
in_root apt-get install -y -qq --no-install-recommends git make >/dev/null

step "unpacking $(git -C "$src" rev-parse --short "$commit") into /root/kestravo"
mkdir "$root/root/kestravo"
git -C "$src" archive "$commit" | tar -x -C "$root/root/kestravo"

step "make run"
in_root /bin/bash -c 'cd /root/kestravo && make run'
step "make run ARGS='DEBUG ls PARMS\(-l\)'"
in_root /bin/bash -c "cd /root/kestravo && make run ARGS='DEBUG ls PARMS\(-l\)'"
step "make test"
in_root /bin/bash -c 'cd /root/kestravo && make test'
step "fresh $system check passed: make run and make test (${SECONDS} s in all)"
