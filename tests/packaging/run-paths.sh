#!/usr/bin/env bash
# Every ELF file the build made: its RPATH/RUNPATH holds no empty entry and
# no relative folder (either is looked up from the working folder).
set -euo pipefail
build=$1
bad=0 checked=0
while IFS= read -r -d '' f; do
  head -c 4 "$f" 2>/dev/null | grep -q $'\x7fELF' || continue
  paths=$(readelf -d "$f" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
  [ -n "$paths" ] || continue
  checked=$((checked + 1))
  IFS=: read -r -a entries <<<"$paths:"
  # A trailing ':' yields one empty item from the appended ':'; count the rest.
  n=$(awk -F: '{print NF}' <<<"$paths")
  for ((i = 0; i < n; i++)); do
    e=${entries[$i]:-}
    case "$e" in
      /*|'$ORIGIN'|'$ORIGIN/'*) ;;
      *) echo "$f: run path entry '$e' in [$paths]"; bad=1 ;;
    esac
  done
done < <(find "$build" -type f \( -perm -u+x -o -name '*.so*' \) -not -path '*/CMakeFiles/*' -print0)
[ "$checked" -gt 0 ] || { echo "no file with a run path found under $build"; exit 1; }
exit "$bad"
