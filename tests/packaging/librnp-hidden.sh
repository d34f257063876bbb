#!/usr/bin/env bash
# librnp and Botan live hidden in libvesk_openpgp: that library exports only
# our forwarders and the public C++ API (vesk::pgp), the engine only its
# entries, and none of our binaries defines or asks for a librnp name or a
# Botan one (C++ or its C interface), or needs a librnp or a Botan of the
# system, so our packages depend on neither. The Botan inside is version 3.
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
  bad=$(grep -E '^(Botan::|botan_)' <<<"$names" || true)
  [ -z "$bad" ] || say "$f names Botan symbols: $(head -3 <<<"$bad" | tr '\n' ' ')"
  if readelf -d "$f" | grep -q 'NEEDED.*\[librnp'; then say "$f needs a system librnp"; fi
  if readelf -d "$f" | grep -q 'NEEDED.*\[libbotan'; then say "$f needs a system Botan"; fi
done
# Botan is there, hidden: its code is in the library's own symbol table (when
# it has one: a stripped copy keeps only the dynamic one), of version 3.
symbols=$(nm -C "$openpgp" 2>/dev/null || true)
if [ -n "$symbols" ]; then
  grep -qE ' [tT] Botan::' <<<"$symbols" || say "$openpgp holds no Botan code"
  grep -qE ' [tT] Botan::PCurve::' <<<"$symbols" || say "$openpgp holds no Botan 3 code"
fi
exit $fail
