#!/bin/bash
# Configures and builds one variant into build/<variant>:
#   release  size-optimised, stripped, statically linked (what the router runs)
#   debug    AddressSanitizer + UBSan (the tests run under it too)
#   dynamic  release flags, dynamically linked C library (for the start-up benchmark)
# ORVANE_JOBS limits the parallel compile jobs (default: ninja's own).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
variant=${1:-release}
case $variant in
  release) flags=(-DCMAKE_BUILD_TYPE=MinSizeRel -DORVANE_BENCH=ON) ;;
  debug)   flags=(-DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON) ;;
  dynamic) flags=(-DCMAKE_BUILD_TYPE=MinSizeRel -DORVANE_STATIC=OFF -DORVANE_TESTS=OFF -DORVANE_BENCH=ON) ;;
  *) echo "usage: $0 [release|debug|dynamic]" >&2; exit 2 ;;
esac
log=$top/build/$variant.log
mkdir -p "$top/build"
if ! { cmake -S "$top" -B "$top/build/$variant" -G Ninja "${flags[@]}" && ninja -C "$top/build/$variant" ${ORVANE_JOBS:+-j "$ORVANE_JOBS"}; } >"$log" 2>&1; then
  tail -40 "$log" >&2
  echo "build of $variant failed (whole log: ${log#$top/})" >&2
  exit 1
fi
echo "built build/$variant"
