#!/bin/bash
# Every test: installs what is missing, builds the release and the sanitizer
# builds, runs ctest in both (unit tests, sandbox and namespace scenarios),
# then the virtual-router scenarios. Run as root.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
[ "$(id -u)" = 0 ] || { echo "run the tests as root (they build network namespaces)" >&2; exit 1; }
jobs=$(nproc)

scripts/deps.sh
start=$SECONDS
status=0
for variant in release debug; do
  echo "=== build $variant"
  scripts/build.sh "$variant"
  echo "=== ctest $variant"
  # Sanitizer reports must fail the run; leaks of the process-lifetime
  # settings texts are reachable and not reported.
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
       ctest --test-dir "build/$variant" --output-on-failure -j "$jobs"; then
    status=1
  fi
done

echo "=== virtual router"
if [ -x tests/vm/smoke.sh ]; then
  tests/vm/smoke.sh --tree build/release/root || status=1
else
  echo "tests/vm/smoke.sh missing" >&2; status=1
fi
echo "=== all tests done in $((SECONDS - start)) s: $([ $status = 0 ] && echo PASS || echo FAIL)"
exit $status
