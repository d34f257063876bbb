#!/usr/bin/env bash
# Installs what is missing, builds, and runs the end-to-end demo on a
# throw-away keyring.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target vesk pgplib
exec build/cli/vesk demo
