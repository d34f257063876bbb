#!/usr/bin/env bash
# The vesk package needs libvesk-openpgp1 alone: install just those two
# components (tools, openpgp) from the build, as the two packages would put
# them, and their programs must find every library through their run paths,
# take ours from that install, and need no toolkit or X library.
#   headless-tools.sh BUILD PROGRAM...      (PROGRAM: a name under bin/)
set -euo pipefail
build=$1
shift
say() { printf 'headless-tools: %s\n' "$*" >&2; }
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
for c in openpgp tools; do
  cmake --install "$build" --component "$c" --prefix "$prefix" >/dev/null
done
find "$prefix" -name libvesk_openpgp.so.1 | grep -q . ||
  { say "the openpgp component installs no libvesk_openpgp.so.1"; exit 1; }
fail=0
for p in "$@"; do
  f=$prefix/bin/$p
  [ -x "$f" ] || { say "the tools component installs no bin/$p"; fail=1; continue; }
  out=$(env -u LD_LIBRARY_PATH ldd "$f")
  if grep -q 'not found' <<<"$out"; then
    say "$p needs what neither component holds:"; grep 'not found' <<<"$out" >&2; fail=1
  fi
  if grep -Eq 'libfltk|libX|libxcb|libfontconfig' <<<"$out"; then
    say "$p links the toolkit or X:"; grep -E 'libfltk|libX|libxcb|libfontconfig' <<<"$out" >&2; fail=1
  fi
  # Each library of ours comes from this install, not from the build tree.
  ours=$(grep -E '^\s*libvesk_' <<<"$out" || true)
  [ -n "$ours" ] || { say "$p links no library of ours: is this the right program?"; fail=1; }
  if grep -v "=> $prefix/" <<<"$ours" | grep -q .; then
    say "$p takes libraries of ours from elsewhere:"; grep -v "=> $prefix/" <<<"$ours" >&2; fail=1
  fi
done
env -u LD_LIBRARY_PATH "$prefix/bin/vesk" --version >/dev/null || { say "the installed vesk does not run"; fail=1; }
exit "$fail"
