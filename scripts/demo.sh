#!/bin/bash
# The main job: build the controller, install it into a sandbox root and show
# it at work there (settings, services, change detection). Run as root.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
[ "$(id -u)" = 0 ] || { echo "run as root (the sandbox needs namespaces)" >&2; exit 1; }
scripts/deps.sh
scripts/build.sh release
rm -rf build/release/root
DESTDIR=build/release/root cmake --install build/release >/dev/null
echo "installed build/release/root: $(ls build/release/root/sbin | wc -l) entries in /sbin"
exec tests/sandbox/sandbox.sh --tree build/release/root --ro-bind "$top:/src" -- bash /src/scripts/demo-inside.sh
