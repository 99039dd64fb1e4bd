#!/usr/bin/env bash
# Runs one fuzz target for a number of seconds, from a scratch copy of its seed corpus
# (corpus/<name>/) with its dictionary (<name>.dict); the repository's corpus is not
# changed. Exits non-zero on any finding, whose input is left in the current directory
# as crash-*, leak-*, timeout-* or oom-*.
#   tests/fuzz/run.sh build/fuzz/tests/fuzz/http_reception_fuzz 60 [extra libFuzzer flags]
set -euo pipefail
binary=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$binary")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$here/corpus/$name/." "$work/" 2>/dev/null || true
dict=()
[ -f "$here/$name.dict" ] && dict=(-dict="$here/$name.dict")
exec_args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           "${dict[@]}" "$@" "$work")
"$binary" "${exec_args[@]}"
