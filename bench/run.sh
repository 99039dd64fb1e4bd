#!/usr/bin/env bash
# Builds the program and the comparison benchmark, then runs it; options go to bench_compare
# (see bench/README.md). --smoke: one quick run of every way of connecting, for CI.
set -euo pipefail
cd "$(dirname "$0")/.."
args=("$@")
if [ "${1:-}" = "--smoke" ]; then
  args=(--runs 1 --sizes 6,64K --silent 0.2 --out build/default/bench/bench-smoke "${@:2}")
fi
if [ ! -f build/default/CMakeCache.txt ]; then cmake --preset default >/dev/null; fi
cmake --build --preset default --target bench_compare >/dev/null
exec ./build/default/bench/bench_compare --out build/default/bench/bench-results "${args[@]}"
