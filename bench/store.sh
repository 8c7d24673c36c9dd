#!/bin/bash
# In-process store benchmark (3,000 keys).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" release >/dev/null
"$top/build/release/bench/store_bench" --benchmark_min_time=0.2 "$@"
