#!/usr/bin/env bash
# The designer's "About....." verb shows the about box; Esc closes it and
# the designer finishes normally.
#   designer-verb.sh DESIGNER PACKAGE [ENGINE_DIR]
set -u
designer=$1 package=$2
# With the engine on the path, dropping TVesk shows no load-failure box.
if [ -n "${3:-}" ]; then export LD_LIBRARY_PATH="$3${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"; fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$designer" "$package" drop TVesk verb Vesk1 0 >"$log" 2>&1 &
pid=$!
win=
for _ in $(seq 200); do
  win=$(xdotool search --class TfrmVeskAbout 2>/dev/null | head -1)
  [ -n "$win" ] && break
  # Without an engine the component says so in a message box first.
  box=$(xdotool search --name '^vesk-designer$' 2>/dev/null | head -1)
  [ -n "$box" ] && xdotool windowfocus --sync "$box" key Return
  sleep 0.1
done
if [ -z "$win" ]; then echo "no about box"; kill "$pid"; exit 1; fi
xdotool windowfocus --sync "$win" key Escape
wait "$pid"; rc=$?
cat "$log"
[ "$rc" -eq 0 ] || { echo "designer exited $rc"; exit 1; }
grep -q 'Executed Vesk1 verb 0 (About.....)' "$log" || { echo "verb not reported"; exit 1; }
