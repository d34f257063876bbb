#!/usr/bin/env bash
# librnp lives hidden in libvesk_openpgp: that library exports only our
# forwarders and the public C++ API (vesk::pgp), the engine only its entries, and none of our binaries defines
# or asks for a librnp name or a Botan one, or needs a librnp of the system.
#   librnp-hidden.sh LIBVESK_OPENPGP LIBPGPLIB BINARY...
set -euo pipefail
openpgp=$1 engine=$2
shift 2
fail=0
say() { printf 'librnp-hidden: %s\n' "$*" >&2; fail=1; }

defined() { nm -DC --defined-only "$1" | cut -d' ' -f3- | grep -Ev '^(_init|_fini|_edata|_end|__bss_start)$' || true; }

extra=$(defined "$openpgp" | grep -Ev '^(vesk_rnp_[a-z0-9_]+|vesk::pgp::.+|(typeinfo|typeinfo name|vtable) for vesk::pgp::.+)$' || true)
[ -z "$extra" ] || say "$openpgp exports more than its forwarders and the API: $(head -5 <<<"$extra" | tr '\n' ' ')"
[ "$(defined "$openpgp" | grep -c "^vesk_rnp_")" -gt 100 ] || say "$openpgp exports too few forwarders"
extra=$(defined "$engine" | grep -Ev '^_pgplib(_file|_signer|_detail)?$' || true)
[ -z "$extra" ] || say "$engine exports more than its entries: $(head -5 <<<"$extra" | tr '\n' ' ')"

for f in "$openpgp" "$engine" "$@"; do
  names=$(nm -DC "$f" | awk '{ print $NF }')
  bad=$(grep -E '^rnp_' <<<"$names" || true)
  [ -z "$bad" ] || say "$f names librnp symbols: $(head -5 <<<"$bad" | tr '\n' ' ')"
  bad=$(nm -DC --defined-only "$f" | grep 'Botan::' || true)
  [ -z "$bad" ] || say "$f defines Botan symbols: $(head -3 <<<"$bad" | tr '\n' ' ')"
  if readelf -d "$f" | grep -q 'NEEDED.*\[librnp'; then say "$f needs a system librnp"; fi
done
exit $fail
