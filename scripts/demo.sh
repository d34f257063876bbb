#!/usr/bin/env bash
# Installs what building and running the demo needs (not the test tools),
# builds, and runs the end-to-end demo on a throw-away keyring.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --demo
# Without the tests and benchmarks, whose packages are not installed here.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target vesk pgplib
exec build/cli/vesk demo
