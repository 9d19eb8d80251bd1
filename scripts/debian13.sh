#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a command of this clone (default: the README's test command, scripts/test.sh) as root
# in a Debian 13 (trixie) root: a fresh one made by mmdebstrap in a temporary folder and
# removed afterwards, or the root ROOT made once before (reused, for development:
# "mmdebstrap --variant=apt trixie ROOT"). The clone's tracked files, as they are in the
# working tree, are copied to /root/borvista in the root (under a 0700 folder, as a root's
# clone is). Inside, /proc, /sys, a devpts of its own and a /dev of a few nodes: the host's
# serial devices are not there. Every mount is made in a mount namespace of this script's
# own and taken down on the way out, whatever ends the run.
# Usage: scripts/debian13.sh [--root ROOT] [COMMAND...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then  # chroot and mounts need root
  command -v sudo >/dev/null || { echo "debian13: needs root (chroot, mounts)" >&2; exit 1; }
  exec sudo "$0" "$@"
fi

root=
if [ "${1:-}" = --root ]; then
  root=$(realpath "$2")
  shift 2
fi
[ $# -gt 0 ] || set -- scripts/test.sh

# The mounts live in a private mount namespace: even a killed run leaves none behind on
# the host.
if [ -z "${BORVISTA_D13_NS:-}" ]; then
  if [ -z "$root" ]; then
    if ! command -v mmdebstrap >/dev/null; then
      apt-get update -qq
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap
    fi
    fresh=$(mktemp -d /var/tmp/borvista-d13.XXXXXX)
    trap 'rm -rf --one-file-system "$fresh"' EXIT
    mmdebstrap --quiet --variant=apt trixie "$fresh/root"
    root=$fresh/root
  fi
  rc=0
  BORVISTA_D13_NS=1 unshare --mount --propagation private "$0" --root "$root" "$@" || rc=$?
  exit "$rc"
fi

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" || umount -l "${mounted[i]}" || true
  done
}
trap cleanup EXIT
mountin() {  # mountin TYPE OPTIONS TARGET
  mount -t "$1" -o "$2" "$1" "$3"
  mounted+=("$3")
}

# The root a mount point of its own, as a container's is: the tests make their mounts private
# under it (a folder that is no mount point cannot be).
mount --bind "$root" "$root"
mounted+=("$root")
mountin proc nosuid,nodev,noexec "$root/proc"
mountin sysfs ro,nosuid,nodev,noexec "$root/sys"
mountin tmpfs nosuid,mode=0755,size=16m "$root/dev"
for node in "null 1 3" "zero 1 5" "full 1 7" "random 1 8" "urandom 1 9" "tty 5 0"; do
  read -r name major minor <<<"$node"
  mknod -m 0666 "$root/dev/$name" c "$major" "$minor"
done
ln -s pts/ptmx "$root/dev/ptmx"
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"
mkdir "$root/dev/pts" "$root/dev/shm"
mountin devpts newinstance,ptmxmode=0666,mode=0620,gid=5 "$root/dev/pts"
mountin tmpfs nosuid,nodev,mode=1777 "$root/dev/shm"
# /tmp without nosuid: the tests give copies of the program file capabilities there.
mountin tmpfs nodev,mode=1777 "$root/tmp"
mountin tmpfs nosuid,nodev,mode=0755 "$root/run"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

for node in "$root"/dev/ttyS* "$root"/dev/ttyUSB* "$root"/dev/ttyACM*; do
  [ -e "$node" ] && { echo "debian13: a serial device in the root's /dev: $node" >&2; exit 1; }
done

# A clone (the tests ask git which files there are), then the working tree's files over it.
clone=$root/root/borvista
chmod 0700 "$root/root"
command -v git >/dev/null || { echo "debian13: git is missing" >&2; exit 1; }
# A reused root's clone moves to this clone's commit (its build/ stays).
[ -d "$clone/.git" ] || { mkdir -p "$clone" && git -C "$clone" init -q; }
git -C "$clone" fetch -q "$PWD" HEAD && git -C "$clone" reset -q --hard FETCH_HEAD
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - --ignore-failed-read -c 2>/dev/null | tar -x -C "$clone"
chroot "$root" sh -c 'command -v git >/dev/null ||
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends git >/dev/null; }'
# shellcheck source=/dev/null # the root's own
echo "debian13: $(. "$root/etc/os-release" && echo "$PRETTY_NAME"): $*"
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  /bin/sh -c 'cd /root/borvista && exec "$@"' sh "$@"
