#!/bin/bash
# Every test: installs what is missing, checks the sources' layout, builds the
# release and the sanitizer builds, runs ctest in both (unit tests, sandbox and
# namespace scenarios), then the virtual-router scenarios. Run as root.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
[ "$(id -u)" = 0 ] || { echo "run the tests as root (they build network namespaces)" >&2; exit 1; }
jobs=$(nproc)

scripts/deps.sh
# The IPv6 scenarios run radvd and the DHCPv6 daemons from the copies this
# unpacks (never installed: their packages start them on the host).
tests/vm/install-deps.sh
start=$SECONDS
status=0

# Layout is the tool's: every tracked source as .clang-format has it.
echo "=== format"
mapfile -d '' sources < <(git ls-files -z -- '*.cpp' '*.h')
unformatted=()
for f in "${sources[@]}"; do
  clang-format --style=file --dry-run --Werror "$f" 2>/dev/null || unformatted+=("$f")
done
if [ ${#sources[@]} -eq 0 ]; then
  echo "no tracked *.cpp/*.h found (not a git checkout?)" >&2; status=1
elif [ ${#unformatted[@]} -gt 0 ]; then
  printf 'not formatted: %s\n' "${unformatted[@]}" >&2
  echo "${#unformatted[@]} of ${#sources[@]} sources differ from .clang-format (clang-format -i FILE fixes one)" >&2
  status=1
else
  echo "${#sources[@]} sources formatted"
fi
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
