#!/usr/bin/env bash
# Whole-file speed and peak memory: 64 MiB through `vesk`, gpg and rnp side by
# side, on the same key (Ed25519/Cv25519 made by gpg, protected by a pass
# phrase with gpg's default S2K) and the same input.
#
#   bash bench/whole-file/run.sh [path/to/vesk] [runs] [MiB]
#
# Prints, per operation and tool, the median wall time of `runs` runs and the
# peak resident memory (/usr/bin/time) of the largest run. No compression
# anywhere (vesk compresses only when asked), so the tools do the same work.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
VESK=${1:-$repo/build/cli/vesk}
RUNS=${2:-7}
MIB=${3:-64}

for tool in gpg rnp /usr/bin/time "$VESK"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-bench-XXXXXX")
export GNUPGHOME=$work/gnupg
cleanup() {
  gpgconf --homedir "$GNUPGHOME" --kill gpg-agent >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$GNUPGHOME" "$work/rnp"
echo allow-loopback-pinentry >"$GNUPGHOME/gpg-agent.conf"
pass=$work/pass
head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$pass"; echo >>"$pass"

G=(gpg --batch --yes --quiet --no-tty --pinentry-mode loopback --passphrase-file "$pass" --trust-model always)
uid="Bench User <bench@example.org>"
"${G[@]}" --quick-gen-key "$uid" future-default default 2y
"${G[@]}" --output "$work/pub.gpg" --export bench@example.org
"${G[@]}" --output "$work/sec.gpg" --export-secret-keys bench@example.org
cp "$work/pub.gpg" "$work/rnp/pubring.gpg"
cp "$work/sec.gpg" "$work/rnp/secring.gpg"

in=$work/input.bin
head -c $((MIB * 1024 * 1024)) /dev/urandom >"$in"
insize=$(stat -c %s "$in")

V=("$VESK")
VR=(--pubring "$work/pub.gpg" --secring "$work/sec.gpg" --passphrase-file "$pass")
R=(rnp --homedir "$work/rnp" --notty --overwrite --pass-fd 3)

# Reference messages made by gpg, decrypted by all three.
"${G[@]}" -z 0 -r bench@example.org --output "$work/ref.bin.pgp" --encrypt "$in"
"${G[@]}" -z 0 -r bench@example.org -u bench@example.org --armor --output "$work/ref.signed.asc" \
  --sign --encrypt "$in"

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f", m}'; }

# measure NAME TOOL OUT -- command...: median wall seconds and peak RSS (KiB).
declare -A WALL RSS
measure() {
  local name=$1 tool=$2 out=$3; shift 4
  local times=() peak=0 t0 t1 kb
  for ((i = 0; i < RUNS; i++)); do
    rm -f "$out"
    # Start every run with no write-back pending from the setup or the run
    # before: otherwise whichever tool runs first pays for the others' files.
    sync
    t0=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$work/rss" "$@" 3<"$pass" >/dev/null 2>"$work/err" || {
      echo "$name / $tool failed:" >&2; cat "$work/err" >&2; exit 1; }
    t1=$EPOCHREALTIME
    times+=("$(calc "$t1 - $t0")")
    kb=$(tail -n1 "$work/rss")
    ((kb > peak)) && peak=$kb
  done
  [ -s "$out" ] || { echo "$name / $tool wrote nothing" >&2; exit 1; }
  WALL[$name/$tool]=$(printf '%s\n' "${times[@]}" | median)
  RSS[$name/$tool]=$peak
}

o=$work/out
measure "binary encrypt" vesk "$o" -- "${V[@]}" crypt --to bench@example.org "${VR[@]}" --in "$in" --out "$o"
measure "binary encrypt" gpg "$o" -- "${G[@]}" -z 0 -r bench@example.org --output "$o" --encrypt "$in"
measure "binary encrypt" rnp "$o" -- "${R[@]}" -z 0 -r bench@example.org --output "$o" -e "$in"

measure "armoured encrypt" vesk "$o" -- "${V[@]}" crypt --to bench@example.org --armor "${VR[@]}" --in "$in" --out "$o"
measure "armoured encrypt" gpg "$o" -- "${G[@]}" -z 0 -r bench@example.org --armor --output "$o" --encrypt "$in"
measure "armoured encrypt" rnp "$o" -- "${R[@]}" -z 0 -r bench@example.org --armor --output "$o" -e "$in"

measure "armoured sign+encrypt" vesk "$o" -- "${V[@]}" crypt --to bench@example.org --sign --from bench@example.org \
  --armor "${VR[@]}" --in "$in" --out "$o"
measure "armoured sign+encrypt" gpg "$o" -- "${G[@]}" -z 0 -r bench@example.org -u bench@example.org --armor \
  --output "$o" --sign --encrypt "$in"
measure "armoured sign+encrypt" rnp "$o" -- "${R[@]}" -z 0 -r bench@example.org -u bench@example.org --armor \
  --output "$o" -s -e "$in"

measure "binary decrypt" vesk "$o" -- "${V[@]}" decrypt "${VR[@]}" --in "$work/ref.bin.pgp" --out "$o"
measure "binary decrypt" gpg "$o" -- "${G[@]}" --output "$o" --decrypt "$work/ref.bin.pgp"
measure "binary decrypt" rnp "$o" -- "${R[@]}" --output "$o" -d "$work/ref.bin.pgp"

measure "armoured decrypt+verify" vesk "$o" -- "${V[@]}" decrypt "${VR[@]}" --in "$work/ref.signed.asc" --out "$o"
measure "armoured decrypt+verify" gpg "$o" -- "${G[@]}" --output "$o" --decrypt "$work/ref.signed.asc"
measure "armoured decrypt+verify" rnp "$o" -- "${R[@]}" --output "$o" -d "$work/ref.signed.asc"

# The decrypted output must be the input, or the figures mean nothing.
"${V[@]}" decrypt "${VR[@]}" --in "$work/ref.signed.asc" --out "$o" 2>/dev/null
cmp -s "$o" "$in" || { echo "vesk's decrypted output differs from the input" >&2; exit 1; }

echo "Input: $MIB MiB of random bytes; median of $RUNS runs; peak RSS of any run."
echo "vesk: $VESK"
echo "$(gpg --version | head -n1); $(rnp --version 2>&1 | head -n1)"
printf '\n| %-24s | %9s | %9s | %9s | %-22s | %s |\n' operation "vesk (s)" "gpg (s)" "rnp (s)" "vesk / fastest other" "vesk peak RSS"
printf '|%s|%s|%s|%s|%s|%s|\n' -------------------------- ----------- ----------- ----------- ------------------------ ----------------
for op in "binary encrypt" "armoured encrypt" "armoured sign+encrypt" "binary decrypt" "armoured decrypt+verify"; do
  v=${WALL[$op/vesk]} g=${WALL[$op/gpg]} r=${WALL[$op/rnp]}
  best=$(calc "($g < $r) ? $g : $r")
  ratio=$(calc "$v / $best")
  mib=$(calc "${RSS[$op/vesk]} / 1024")
  times=$(calc "${RSS[$op/vesk]} * 1024 / $insize")
  printf '| %-24s | %9s | %9s | %9s | %22.2f | %6.0f MiB (%.2fx input) |\n' "$op" "$v" "$g" "$r" "$ratio" "$mib" "$times"
done
printf '\nPeak RSS of gpg / rnp (MiB): '
for op in "binary encrypt" "armoured encrypt" "armoured sign+encrypt" "binary decrypt" "armoured decrypt+verify"; do
  printf '%s %.0f/%.0f; ' "$op" "$(calc "${RSS[$op/gpg]}/1024")" "$(calc "${RSS[$op/rnp]}/1024")"
done
echo
