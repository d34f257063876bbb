#!/usr/bin/env bash
# Runs the README's test command (bash scripts/test.sh) on a fresh, minimal
# Debian 12 root, so that whatever this machine happens to have installed by
# hand cannot hide a package missing from scripts/deps.sh; then installs the
# Debian packages the build made with apt and uses them as a user would.
#
#   bash scripts/clean-room.sh [--demo]
#
# --demo runs the README's first command (scripts/demo.sh) before the tests.
# The root is made with mmdebstrap from this machine's own apt sources and
# apt configuration, the current commit (not the work tree) is cloned into it,
# and the command runs there under chroot with /proc, /dev and /sys mounted.
# The root is unmounted and deleted on every exit. The exit status is the
# last command's. Needs root (or sudo); set TMPDIR to choose where the root
# is made (default /var/tmp; it needs a few GiB).
set -euo pipefail

say() { printf 'clean-room: %s\n' "$*" >&2; }

demo=0
for arg in "$@"; do
  case "$arg" in
    --demo) demo=1 ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) say "unknown argument '$arg' (see --help)"; exit 64 ;;
  esac
done

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo --preserve-env=TMPDIR,CI bash "$0" "$@"
  fi
  say "cannot make the root: mmdebstrap and chroot need root, and sudo is missing"
  exit 1
fi

repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse HEAD)

if ! command -v mmdebstrap >/dev/null 2>&1; then
  if ! { DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap; } >/dev/null 2>&1; then
    say "cannot make the root: mmdebstrap is missing and apt-get could not install it"
    exit 1
  fi
fi

where=${TMPDIR:-/var/tmp}
if ! root=$(mktemp -d -p "$where" vesk-clean-room.XXXXXX 2>/dev/null) ||
   ! log=$(mktemp -p "$where" vesk-clean-room.XXXXXX.log 2>/dev/null); then
  [ -n "${root:-}" ] && rmdir "$root"
  say "cannot make the root: cannot create a folder in $where"
  exit 1
fi
child=""

# Stops whatever still runs inside the root (an interrupted build, an X
# server a test left), so that nothing keeps its mounts busy.
stop_inside() {
  local sig=$1 p link found=0
  for p in /proc/[0-9]*; do
    link=$(readlink "$p/root" 2>/dev/null) || continue
    if [ "$link" = "$root" ]; then kill "-$sig" "${p#/proc/}" 2>/dev/null || true; found=1; fi
  done
  return $((1 - found))
}

mounted_inside() { awk -v r="$root" '$2 == r || index($2, r "/") == 1 { found = 1 } END { exit !found }' /proc/self/mounts; }

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  if [ -n "$child" ]; then kill "$child" 2>/dev/null || true; fi
  if stop_inside TERM; then
    for _ in 1 2 3 4 5 6 7 8 9 10; do stop_inside 0 || break; sleep 0.5; done
    stop_inside KILL || true
  fi
  # Deepest mounts first; a lazy unmount is the last resort for a busy one.
  awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts | sort -r |
    while read -r m; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  if mounted_inside; then
    # Never delete through a mount: it would reach this machine's /dev or /sys.
    say "left $root in place: something is still mounted inside it"
  else
    rm -rf --one-file-system "$root"
  fi
  rm -f "$log"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# This machine's own sources and apt configuration, so the root reaches the
# same archive through the same route; nothing names an archive here.
sources=()
[ -s /etc/apt/sources.list ] && sources+=(/etc/apt/sources.list)
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && sources+=("$f")
done
if [ ${#sources[@]} -eq 0 ]; then
  say "cannot make the root: this machine has no apt sources in /etc/apt"
  exit 1
fi
aptopts=()
[ -s /etc/apt/apt.conf ] && aptopts+=(--aptopt=/etc/apt/apt.conf)
for f in /etc/apt/apt.conf.d/*; do
  [ -f "$f" ] && aptopts+=("--aptopt=$f")
done
hooks=()
for d in /etc/apt/trusted.gpg.d /etc/apt/keyrings; do
  [ -d "$d" ] && hooks+=("--customize-hook=mkdir -p \"\$1$d\" && cp -a $d/. \"\$1$d/\"")
done
# The machine's own certificate authorities and npm settings go in too: the
# room reaches the network by the machine's route, and the tests fetch one npm
# package (the OpenPGP.js peer).
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  hooks+=("--customize-hook=cp -a /usr/local/share/ca-certificates/. \"\$1/usr/local/share/ca-certificates/\" && chroot \"\$1\" update-ca-certificates >/dev/null")
fi
[ -s /etc/npmrc ] && hooks+=("--customize-hook=cp /etc/npmrc \"\$1/etc/npmrc\"")

say "making a Debian 12 root in $root"
if ! mmdebstrap --mode=root --variant=apt --include=git,ca-certificates "${aptopts[@]}" \
      "${hooks[@]}" bookworm "$root" "${sources[@]}" >"$log" 2>&1; then
  reason=$(grep -E '^(E:|W:)' "$log" | tail -n 1 || true)
  [ -n "$reason" ] || reason=$(tail -n 1 "$log")
  say "cannot make the root: mmdebstrap failed: ${reason:-no output}"
  exit 1
fi

git clone -q "$repo" "$root/src/vesk"
git -C "$root/src/vesk" checkout -q --detach "$commit"
say "testing commit $commit"

mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
mount --rbind /sys "$root/sys"
mount --make-rslave "$root/sys"

# After the tests, the four packages the build made (libvesk-openpgp1,
# libvesk1, libvesk-dev, vesk) are installed with apt and used from there:
# vesk demo, the examples, the manual pages, vesk-designer, and the check
# that the installed vesk and its dependencies bring in no FLTK or X.
cmd='bash scripts/test.sh && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ./build/packages/*.deb man-db >/dev/null && bash scripts/install-check.sh --system'
[ "$demo" -eq 1 ] && cmd="bash scripts/demo.sh && $cmd"

# In the background, so that an interrupt reaches the trap at once.
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 TERM=dumb CI="${CI:-}" \
  /bin/bash -c "cd /src/vesk && $cmd" </dev/null &
child=$!
rc=0
wait "$child" || rc=$?
child=""
exit "$rc"
