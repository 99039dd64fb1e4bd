#!/usr/bin/env bash
# Sets up, builds and starts the program (a window; needs a display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target brindlewick
exec ./build/default/app/brindlewick "$@"
