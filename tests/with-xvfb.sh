#!/usr/bin/env bash
# Runs a command against a private X server, so GUI tests need no desktop and
# never share a display with each other.
set -euo pipefail
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
