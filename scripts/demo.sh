#!/bin/bash
# The main job: build the controller, install it into a sandbox root and show
# it at work there (settings, services, change detection), then boot the
# virtual router with its WAN on a NIC of its own (the factory WAN is tagged,
# which a host namespace cannot serve), leased from an ISP's dnsmasq in a
# host namespace. Run as root.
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
echo "== the virtual router boots through our init and service executable; its WAN, a NIC of its own,"
echo "   is leased by busybox udhcpc (our executable as its event script) from an ISP namespace"
tests/vm/install-deps.sh
tests/vm/run.sh --tree build/release/root wan
echo
echo "== the boot steps init ran (from the serial console, seconds since power-on)"
grep -a 'init: ' build/vm/runs/wan/vm0/console-1.log
echo "(whole console log: build/vm/runs/wan/vm0/console-1.log)"

# The WAN lease: what the router stored and logged, and the ISP's record of it.
echo
echo "== the WAN lease from the ISP"
sed -n 's/^NOTE wan: /   /p' build/vm/runs/wan/vm0/results-1.log
echo "   the ISP's lease file: $(cat build/vm/runs/wan/host-tmp/isp.leases)"
