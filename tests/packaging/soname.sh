#!/usr/bin/env bash
# Runs the component's tests for an engine without its entry against a
# folder holding that engine under its SONAME only (as a runtime package
# installs it), no libpgplib.so.
#   soname.sh NOENTRY_ENGINE SONAME NOENGINE_TESTS
set -euo pipefail
engine=$1 soname=$2 tests=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$engine" "$dir/$soname"
VESK_TEST_ENGINE=noentry LD_LIBRARY_PATH=$dir "$tests"
