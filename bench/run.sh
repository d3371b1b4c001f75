#!/usr/bin/env bash
# make bench: runs every benchmark against its own Xvfb and prints the tables.
set -euo pipefail
build=${1:-build}
echo "No benchmarks yet."
