#!/usr/bin/env bash
# Plants a library under the engine's names and our libraries' names in the
# working folder, then runs build-tree programs from there: none may load it.
#   planted.sh PLANTED VESK NOENGINE_TESTS
set -euo pipefail
planted=$1 vesk=$2 noengine=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for name in libpgplib.so libpgplib.so.1 PGPLIB.DLL libvesk_file.so.1 libvesk_win.so.1 libvesk_vcl.so.1 libvesk_component.so.1; do
  cp "$planted" "$dir/$name"
done
cd "$dir"
fail=0
run() {
  local rc=0
  "$@" >"$dir/out" 2>&1 || rc=$?
  if [ "$rc" -eq 86 ] || grep -q 'planted library' "$dir/out"; then
    echo "loaded the planted library: $*"; cat "$dir/out"; fail=1
  fi
  return 0
}
# The engine from the command's own run path; with the one in the working
# folder taken instead, the demo would end with status 86.
run env -u LD_LIBRARY_PATH "$vesk" demo
grep -qx '1 Good Signature' "$dir/out" || { echo "vesk demo did not verify:"; cat "$dir/out"; fail=1; }
# No engine anywhere on the search path: the component must report it
# missing rather than load the one in the working folder.
run env VESK_TEST_ENGINE=missing LD_LIBRARY_PATH="$dir/no-such-folder" "$noengine"
grep -q '\[  PASSED  \]' "$dir/out" || { echo "the component tests without an engine failed:"; cat "$dir/out"; fail=1; }
exit "$fail"
