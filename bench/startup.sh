#!/bin/bash
# Start-up cost of a no-op invocation (`service arch_defaults start`, a service
# with an empty start handler and no change detection) against a statically
# linked trivial program and /bin/true, measured in the same run; then the
# peak RSS of the no-op invocation and the stripped sizes. The dynamically
# linked variant is measured beside the static one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" release >/dev/null
"$top/scripts/build.sh" dynamic >/dev/null
rel=$top/build/release dyn=$top/build/dynamic
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
# The executable must run under its own name: links named service.
mkdir -p "$work/static" "$work/dynamic"
ln -s "$rel/service" "$work/static/service"; ln -s "$dyn/service" "$work/dynamic/service"
echo "== no-op invocation vs a static trivial program (ratio is the goal: <= 2x)"
"$rel/bench/spawn_bench" "${ROUNDS:-10}" "${RUNS:-200}" -- \
  "$rel/bench/trivial_static" \; /bin/true \; \
  "$work/static/service" arch_defaults start \; \
  "$work/dynamic/service" arch_defaults start
echo "== peak RSS of the no-op invocation"
for v in static dynamic; do
  rss=$(/usr/bin/time -f '%M' "$work/$v/service" arch_defaults start 2>&1 >/dev/null | tail -1)
  echo "$v: ${rss} KiB"
done
echo "== stripped sizes"
for f in "$rel/service" "$dyn/service" "$rel/nvram" "$rel/startservice"; do
  printf '%9d bytes  %s (%s)\n' "$(stat -c %s "$f")" "${f#$top/}" "$(file -b "$f" | cut -d, -f1-2)"
done
