#!/usr/bin/env bash
# vesk-sop encrypt and decrypt against the `vesk` command on the same key and
# the same input of random bytes: median wall time of `runs` runs and peak
# resident memory (/usr/bin/time), binary and armoured, files in and out.
#
#   bash bench/sop/run.sh [build folder] [runs] [MiB]
#
# The key is made by vesk-sop (Ed25519/Cv25519, protected by a password);
# vesk reads the same key as its keyrings. Neither compresses. Checks that
# each decryption gives the input back, by checksum. Needs /usr/bin/time
# (`time`) and free space of about 5 times the input in TMPDIR.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
BUILD=${1:-$repo/build}
RUNS=${2:-5}
MIB=${3:-1024}
SOP=$BUILD/tools/vesk-sop/vesk-sop
VESK=$BUILD/cli/vesk
for tool in /usr/bin/time sha256sum "$SOP" "$VESK"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-sop-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
pass=$work/pass
# No line break after it: sop tries a password as given before it tries it
# trimmed, which would cost vesk-sop a second key derivation that vesk (which
# reads the first line) does not make.
head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$pass"
"$SOP" generate-key --no-armor --with-key-password="$pass" "Bench <bench@example.org>" >"$work/key"
"$SOP" extract-cert --no-armor <"$work/key" >"$work/cert"

in=$work/input.bin
head -c $((MIB * 1024 * 1024)) /dev/urandom >"$in"
insum=$(sha256sum <"$in" | cut -d' ' -f1)
VK=(--pubring "$work/cert" --secring "$work/key" --passphrase-file "$pass" --yes)

median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f", m}'; }
# once IN OUT -- command...: one run reading IN on standard input and writing
# OUT from standard output; appends "seconds KiB" to the file named by $log.
once() {
  local src=$1 out=$2; shift 3
  rm -f "$out"
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f %M -o "$work/rss" "$@" <"$src" >"$out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  t1=$(date +%s.%N)
  echo "$(awk "BEGIN { print $t1 - $t0 }") $(tail -1 "$work/rss")" >>"$log"
}
# report NAME LOG: median seconds and peak MiB of the runs in LOG.
report() {
  printf '%-30s %8s s %8.1f MiB\n' "$1" "$(cut -d' ' -f1 "$2" | median)" \
    "$(cut -d' ' -f2 "$2" | sort -n | tail -1 | awk '{ print $1 / 1024 }')"
}
check() { [ "$(sha256sum <"$1" | cut -d' ' -f1)" = "$insum" ] || { echo "$1: not the input" >&2; exit 1; }; }

# The two commands' runs alternate, so that the load of a shared machine
# falls on both alike.
echo "input: $MIB MiB, $RUNS runs each (alternating), median wall time and peak memory"
for armor in binary armored; do
  sopArmor=(--no-armor); veskArmor=()
  [ $armor = armored ] && { sopArmor=(); veskArmor=(-a); }
  rm -f "$work"/*.log
  for _ in $(seq "$RUNS"); do
    log=$work/ve.log once "$in" "$work/v.pgp" -- "$VESK" crypt "${VK[@]}" "${veskArmor[@]}" -r bench@example.org -o -
    log=$work/se.log once "$in" "$work/s.pgp" -- "$SOP" encrypt "${sopArmor[@]}" "$work/cert"
  done
  for _ in $(seq "$RUNS"); do
    log=$work/vd.log once "$work/s.pgp" "$work/v.out" -- "$VESK" decrypt "${VK[@]}" -o -
    log=$work/sd.log once "$work/v.pgp" "$work/s.out" -- "$SOP" decrypt --with-key-password="$pass" "$work/key"
  done
  check "$work/v.out"
  check "$work/s.out"
  report "vesk crypt ($armor)" "$work/ve.log"
  report "vesk-sop encrypt ($armor)" "$work/se.log"
  report "vesk decrypt ($armor)" "$work/vd.log"
  report "vesk-sop decrypt ($armor)" "$work/sd.log"
done
