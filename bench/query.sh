#!/bin/bash
# A query command run through its link (`getmask 255.255.255.0`) against a
# statically linked trivial program, measured in the same run (goal: <= 2x).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# BUILD_DIR: an existing release build to measure instead of build/release.
[ -n "${BUILD_DIR:-}" ] || "$top/scripts/build.sh" release >/dev/null
rel=$(cd "${BUILD_DIR:-$top/build/release}" && pwd)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
ln -s "$rel/service" "$work/getmask"
ln -s "$rel/service" "$work/ipfmt"
[ "$("$work/getmask" 255.255.255.0)" = 24 ] || { echo "getmask gives a wrong answer" >&2; exit 1; }
# The commands' own answers share standard output with the results.
"$rel/bench/spawn_bench" "${ROUNDS:-10}" "${RUNS:-200}" -- \
  "$rel/bench/trivial_static" \; \
  "$work/getmask" 255.255.255.0 \; \
  "$work/ipfmt" c 192.168.1.7 255.255.255.0 | grep -o ' *[0-9.]* us/run .*'

