#!/usr/bin/env bash
# Runs a command against a private X server, so GUI tests need no desktop and
# never share a display with each other. The server picks a free display
# itself (-displayfd): choosing one by looking for lock files, as xvfb-run -a
# does, races when several tests start at once, and two of them then share a
# server. -noreset keeps it from resetting whenever its last client leaves.
set -euo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/vesk-xvfb.XXXXXX")
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# An authorisation cookie of our own, as xvfb-run makes, so only our clients connect.
export XAUTHORITY="$dir/Xauthority"
touch "$XAUTHORITY"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server takes every cookie in its file whatever display it names; the
# display is not known yet, so the entry for the clients follows.
xauth -q add :0 . "$cookie"

mkfifo "$dir/displayfd"
Xvfb -displayfd 3 -auth "$XAUTHORITY" -screen 0 1280x1024x24 -nolisten tcp -noreset \
  3>"$dir/displayfd" >"$dir/server.log" 2>&1 &
server=$!
display=
if ! read -r -t 30 display <"$dir/displayfd" || [ -z "$display" ]; then
  echo "with-xvfb: the X server did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
xauth -q add ":$display" . "$cookie"
export DISPLAY=":$display"
status=0
"$@" || status=$?
exit "$status"
