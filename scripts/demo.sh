#!/bin/bash
# The main job: build the controller, install it into a sandbox root and show
# it at work there (settings, services, change detection), then boot the
# virtual router from empty flash with the factory defaults. Run as root.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
[ "$(id -u)" = 0 ] || { echo "run as root (the sandbox needs namespaces)" >&2; exit 1; }
scripts/deps.sh
scripts/build.sh release
rm -rf build/release/root
DESTDIR=build/release/root cmake --install build/release >/dev/null
echo "installed build/release/root: $(ls build/release/root/sbin | wc -l) entries in /sbin"
tests/sandbox/sandbox.sh --tree build/release/root --ro-bind "$top:/src" -- bash /src/scripts/demo-inside.sh

echo
echo "== the virtual router boots from empty flash through our init and service executable"
tests/vm/install-deps.sh
tests/vm/run.sh --tree build/release/root --boots 1 boot
echo
echo "== the boot steps init ran (from the serial console, seconds since power-on)"
grep -a 'init: ' build/vm/runs/boot/vm0/console-1.log
echo "(whole console log: build/vm/runs/boot/vm0/console-1.log)"
