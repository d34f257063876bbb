#!/usr/bin/env bash
# Whole-file speed and peak memory: `vesk`, gpg, rnp and (when installed) sq
# side by side on the same key (Ed25519/Cv25519 made by gpg, protected by a
# pass phrase with gpg's default S2K) and the same input of random bytes.
#
#   bash bench/whole-file/run.sh [path/to/vesk] [runs] [MiB] [files|pipes|files,pipes] [operations]
#
# files: each tool reads and writes named files. pipes: each tool reads
# standard input from `cat` and writes standard output into `cat`.
# operations: an extended regular expression choosing operations by name
# (default: all), such as 'binary' or 'binary encrypt'.
# The runs are interleaved: each round runs every chosen operation once with
# each tool, so that a change in the machine's load reaches all tools alike.
# Prints, per operation and tool, the median wall time of `runs` runs and
# their spread (fastest to slowest), the time per MiB, and the peak resident
# memory (/usr/bin/time) of the largest run, with the load average before and
# after. No compression anywhere (vesk compresses only when asked), so the
# tools do the same work. Checks that what vesk decrypts is the input, by
# checksum. Needs gpg, rnp (Debian package `rnp`) and /usr/bin/time (`time`),
# and free space of about 4.5 times the input in TMPDIR (a tmpfs, such as
# /dev/shm, keeps the disk's write-back out of the figures).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
VESK=${1:-$repo/build/cli/vesk}
RUNS=${2:-7}
MIB=${3:-64}
MODES=${4:-files}
ONLY=${5:-.}

for tool in gpg rnp /usr/bin/time sha256sum "$VESK"; do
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
# sq asks for a key's pass phrase on a terminal only: it gets a copy of the
# key without protection, made once through a terminal `script` provides.
TOOLS=(vesk gpg rnp)
if command -v sq >/dev/null && command -v script >/dev/null; then
  (sleep 1; cat "$pass") | script -qec "sq key password --clear --output '$work/sq.key' '$work/sec.gpg'" /dev/null >/dev/null
  [ -s "$work/sq.key" ] && TOOLS+=(sq)
fi
has_sq() { [ "${TOOLS[3]:-}" = sq ]; }

in=$work/input.bin
head -c $((MIB * 1024 * 1024)) /dev/urandom >"$in"
insize=$(stat -c %s "$in")
insum=$(sha256sum <"$in" | cut -d' ' -f1)

V=("$VESK")
VR=(--pubring "$work/pub.gpg" --secring "$work/sec.gpg" --passphrase-file "$pass")
R=(rnp --homedir "$work/rnp" --notty --overwrite --pass-fd 3)
S=(sq)
SE=(sq encrypt --recipient-cert "$work/pub.gpg" --compression none)
SD=(sq decrypt --recipient-key "$work/sq.key")

# Reference messages made by gpg, decrypted by all three.
"${G[@]}" -z 0 -r bench@example.org --output "$work/ref.bin.pgp" --encrypt "$in"
"${G[@]}" -z 0 -r bench@example.org -u bench@example.org --armor --output "$work/ref.signed.asc" \
  --sign --encrypt "$in"

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f", m}'; }

declare -A TIMES RSS
# run_files OUT -- command...: one run writing OUT.
# run_pipe SRC -- command...: one run from `cat SRC` into `cat >/dev/null`.
run_files() {
  local out=$1; shift 2
  rm -f "$out"
  /usr/bin/time -f %M -o "$work/rss" "$@" 3<"$pass" >/dev/null 2>"$work/err"
}
run_pipe() {
  local src=$1; shift 2
  cat "$src" | /usr/bin/time -f %M -o "$work/rss" "$@" 3<"$pass" 2>"$work/err" | cat >/dev/null
}
chosen() { [[ $1 =~ $ONLY ]]; }
# measure NAME TOOL KIND ARG SRC -- command...: one run, its wall seconds
# added to TIMES and its RSS (KiB) to the peak; SRC is the input it reads.
measure() {
  local name=$1 tool=$2 kind=$3 arg=$4 src=$5; shift 5
  local t0 t1 kb key=$kind/$name/$tool
  chosen "$name" || return 0
  # Start every run with no write-back pending from the setup or the run
  # before, and with the input read once: otherwise whichever tool runs
  # first pays for the others' files, or reads a message evicted from the
  # cache by the operations before.
  sync
  cat "$src" >/dev/null
  t0=$EPOCHREALTIME
  "run_$kind" "$arg" "$@" || { echo "$name / $tool ($kind) failed:" >&2; cat "$work/err" >&2; exit 1; }
  t1=$EPOCHREALTIME
  TIMES[$key]+="$(calc "$t1 - $t0") "
  kb=$(tail -n1 "$work/rss")
  ((kb > ${RSS[$key]:-0})) && RSS[$key]=$kb
  if [ "$kind" = files ]; then [ -s "$arg" ] || { echo "$name / $tool wrote nothing" >&2; exit 1; }; fi
}
wall() { printf '%s\n' ${TIMES[$1]} | median; }
spread() { printf '%s\n' ${TIMES[$1]} | sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.3f-%.3f", lo, hi}'; }
# per_round A B: the median of the ratios of A's run to B's run in the same
# round, and their spread; a drift of the load moves it less than the ratio of
# the two medians.
per_round() {
  paste -d' ' <(printf '%s\n' ${TIMES[$1]}) <(printf '%s\n' ${TIMES[$2]}) | awk '{print $1 / $2}' | sort -n |
    awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f (%.2f-%.2f)", m, a[1], a[NR]}'
}

OPS=("binary encrypt" "armoured encrypt" "armoured sign+encrypt" "binary decrypt" "armoured decrypt+verify")
o=$work/out
bin=$work/ref.bin.pgp
asc=$work/ref.signed.asc

bench_files() {
  measure "binary encrypt" vesk files "$o" "$in" -- "${V[@]}" crypt --to bench@example.org "${VR[@]}" --in "$in" --out "$o"
  measure "binary encrypt" gpg files "$o" "$in" -- "${G[@]}" -z 0 -r bench@example.org --output "$o" --encrypt "$in"
  measure "binary encrypt" rnp files "$o" "$in" -- "${R[@]}" -z 0 -r bench@example.org --output "$o" -e "$in"
  has_sq && measure "binary encrypt" sq files "$o" "$in" -- "${SE[@]}" --binary --output "$o" "$in"

  measure "armoured encrypt" vesk files "$o" "$in" -- "${V[@]}" crypt --to bench@example.org --armor "${VR[@]}" --in "$in" --out "$o"
  measure "armoured encrypt" gpg files "$o" "$in" -- "${G[@]}" -z 0 -r bench@example.org --armor --output "$o" --encrypt "$in"
  measure "armoured encrypt" rnp files "$o" "$in" -- "${R[@]}" -z 0 -r bench@example.org --armor --output "$o" -e "$in"
  has_sq && measure "armoured encrypt" sq files "$o" "$in" -- "${SE[@]}" --output "$o" "$in"

  measure "armoured sign+encrypt" vesk files "$o" "$in" -- "${V[@]}" crypt --to bench@example.org --sign --from bench@example.org \
    --armor "${VR[@]}" --in "$in" --out "$o"
  measure "armoured sign+encrypt" gpg files "$o" "$in" -- "${G[@]}" -z 0 -r bench@example.org -u bench@example.org --armor \
    --output "$o" --sign --encrypt "$in"
  measure "armoured sign+encrypt" rnp files "$o" "$in" -- "${R[@]}" -z 0 -r bench@example.org -u bench@example.org --armor \
    --output "$o" -s -e "$in"
  has_sq && measure "armoured sign+encrypt" sq files "$o" "$in" -- "${SE[@]}" --signer-key "$work/sq.key" --output "$o" "$in"

  measure "binary decrypt" vesk files "$o" "$bin" -- "${V[@]}" decrypt "${VR[@]}" --in "$bin" --out "$o"
  if chosen "binary decrypt"; then
    [ "$(sha256sum <"$o" | cut -d' ' -f1)" = "$insum" ] || { echo "vesk's decrypted file differs from the input" >&2; exit 1; }
  fi
  measure "binary decrypt" gpg files "$o" "$bin" -- "${G[@]}" --output "$o" --decrypt "$bin"
  measure "binary decrypt" rnp files "$o" "$bin" -- "${R[@]}" --output "$o" -d "$bin"
  has_sq && measure "binary decrypt" sq files "$o" "$bin" -- "${SD[@]}" --output "$o" "$bin"

  measure "armoured decrypt+verify" vesk files "$o" "$asc" -- "${V[@]}" decrypt "${VR[@]}" --in "$asc" --out "$o"
  if chosen "armoured decrypt+verify"; then
    [ "$(sha256sum <"$o" | cut -d' ' -f1)" = "$insum" ] || { echo "vesk's decrypted file differs from the input" >&2; exit 1; }
  fi
  measure "armoured decrypt+verify" gpg files "$o" "$asc" -- "${G[@]}" --output "$o" --decrypt "$asc"
  measure "armoured decrypt+verify" rnp files "$o" "$asc" -- "${R[@]}" --output "$o" -d "$asc"
  has_sq && measure "armoured decrypt+verify" sq files "$o" "$asc" -- "${SD[@]}" --signer-cert "$work/pub.gpg" --output "$o" "$asc"
  rm -f "$o"
}

bench_pipes() {
  measure "binary encrypt" vesk pipe "$in" "$in" -- "${V[@]}" crypt --to bench@example.org "${VR[@]}" --in - --out -
  measure "binary encrypt" gpg pipe "$in" "$in" -- "${G[@]}" -z 0 -r bench@example.org --encrypt
  measure "binary encrypt" rnp pipe "$in" "$in" -- "${R[@]}" -z 0 -r bench@example.org -e
  has_sq && measure "binary encrypt" sq pipe "$in" "$in" -- "${SE[@]}" --binary

  measure "armoured encrypt" vesk pipe "$in" "$in" -- "${V[@]}" crypt --to bench@example.org --armor "${VR[@]}" --in - --out -
  measure "armoured encrypt" gpg pipe "$in" "$in" -- "${G[@]}" -z 0 -r bench@example.org --armor --encrypt
  measure "armoured encrypt" rnp pipe "$in" "$in" -- "${R[@]}" -z 0 -r bench@example.org --armor -e
  has_sq && measure "armoured encrypt" sq pipe "$in" "$in" -- "${SE[@]}"

  measure "armoured sign+encrypt" vesk pipe "$in" "$in" -- "${V[@]}" crypt --to bench@example.org --sign --from bench@example.org \
    --armor "${VR[@]}" --in - --out -
  measure "armoured sign+encrypt" gpg pipe "$in" "$in" -- "${G[@]}" -z 0 -r bench@example.org -u bench@example.org --armor \
    --sign --encrypt
  measure "armoured sign+encrypt" rnp pipe "$in" "$in" -- "${R[@]}" -z 0 -r bench@example.org -u bench@example.org --armor -s -e
  has_sq && measure "armoured sign+encrypt" sq pipe "$in" "$in" -- "${SE[@]}" --signer-key "$work/sq.key"

  measure "binary decrypt" vesk pipe "$bin" "$bin" -- "${V[@]}" decrypt "${VR[@]}" --in - --out -
  measure "binary decrypt" gpg pipe "$bin" "$bin" -- "${G[@]}" --decrypt
  measure "binary decrypt" rnp pipe "$bin" "$bin" -- "${R[@]}" -d
  has_sq && measure "binary decrypt" sq pipe "$bin" "$bin" -- "${SD[@]}"

  measure "armoured decrypt+verify" vesk pipe "$asc" "$asc" -- "${V[@]}" decrypt "${VR[@]}" --in - --out -
  measure "armoured decrypt+verify" gpg pipe "$asc" "$asc" -- "${G[@]}" --decrypt
  measure "armoured decrypt+verify" rnp pipe "$asc" "$asc" -- "${R[@]}" -d
  has_sq && measure "armoured decrypt+verify" sq pipe "$asc" "$asc" -- "${SD[@]}" --signer-cert "$work/pub.gpg"
}

# vesk to vesk through pipes, byte for byte.
pipe_round_trip() {
  local sum
  sum=$(cat "$in" | "${V[@]}" crypt --to bench@example.org --armor "${VR[@]}" --in - --out - 2>/dev/null |
    "${V[@]}" decrypt "${VR[@]}" --in - --out - 2>/dev/null | sha256sum | cut -d' ' -f1)
  [ "$sum" = "$insum" ] || { echo "vesk's pipe round trip differs from the input" >&2; exit 1; }
}

report() {
  local kind=$1
  printf '\n%s: %s MiB of random bytes; median of %s interleaved runs, spread fastest-slowest; peak RSS of any run.\n' \
    "$kind" "$MIB" "$RUNS"
  printf '| %-24s | %9s | %9s | %9s | %9s | %10s | %18s | %10s | %10s | %11s | %11s | %s |\n' operation "vesk (s)" \
    "gpg (s)" "rnp (s)" "sq (s)" "vesk / gpg" "vesk / gpg per round" "vesk / fastest other" "vesk ms/MiB" \
    "vesk spread" "gpg spread" "peak RSS vesk / gpg / rnp / sq (MiB)"
  printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' -------------------------- ----------- ----------- ----------- \
    ----------- ------------ -------------------- ------------ ------------ ------------- ------------- \
    --------------------------------------
  for op in "${OPS[@]}"; do
    chosen "$op" || continue
    local v g r q=
    v=$(wall "$kind/$op/vesk"); g=$(wall "$kind/$op/gpg"); r=$(wall "$kind/$op/rnp")
    has_sq && q=$(wall "$kind/$op/sq")
    local fastest=$g qs=- qm=-
    fastest=$(calc "($r < $fastest) ? $r : $fastest")
    if [ -n "$q" ]; then
      fastest=$(calc "($q < $fastest) ? $q : $fastest")
      qs=$q
      qm=$(calc "${RSS[$kind/$op/sq]} / 1024")
    fi
    printf '| %-24s | %9s | %9s | %9s | %9s | %10.2f | %18s | %10.2f | %10.2f | %11s | %11s | %.0f / %.0f / %.0f / %s |\n' \
      "$op" "$v" "$g" "$r" "$qs" "$(calc "$v / $g")" "$(per_round "$kind/$op/vesk" "$kind/$op/gpg")" \
      "$(calc "$v / $fastest")" "$(calc "$v * 1000 / $MIB")" \
      "$(spread "$kind/$op/vesk")" "$(spread "$kind/$op/gpg")" \
      "$(calc "${RSS[$kind/$op/vesk]} / 1024")" "$(calc "${RSS[$kind/$op/gpg]} / 1024")" \
      "$(calc "${RSS[$kind/$op/rnp]} / 1024")" "${qm%.*}"
  done
}

echo "vesk: $VESK"
echo "$(gpg --version | head -n1); $(rnp --version 2>&1 | head -n1)${TOOLS[3]:+; $(sq --version 2>&1 | head -n1)}"
echo "load before: $(uptime)"
IFS=, read -ra modes <<<"$MODES"
for m in "${modes[@]}"; do
  case $m in files | pipes) ;; *) echo "unknown mode: $m" >&2; exit 1 ;; esac
done
for ((round = 0; round < RUNS; round++)); do
  for m in "${modes[@]}"; do "bench_$m"; done
done
echo "load after: $(uptime)"
for m in "${modes[@]}"; do
  case $m in
  files) report files ;;
  pipes) pipe_round_trip; report pipe ;;
  esac
done
echo "Round trips identical to the input (sha256 $insum)."
