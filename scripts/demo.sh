#!/bin/bash
# The main job: build the controller, install it into a sandbox root and show
# it at work there (settings, services, change detection, the switch matrix),
# then boot the virtual router from empty flash with the factory defaults and
# show the switch and LAN bridge it came up with. Run as root.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
[ "$(id -u)" = 0 ] || { echo "run as root (the sandbox needs namespaces)" >&2; exit 1; }
scripts/deps.sh
scripts/build.sh release
rm -rf build/release/root
DESTDIR=build/release/root cmake --install build/release >/dev/null
echo "installed build/release/root: $(ls build/release/root/sbin | wc -l) entries in /sbin"
tests/sandbox/sandbox.sh --tree build/release/root --standin vconfig,ifconfig --ro-bind "$top:/src" -- bash /src/scripts/demo-inside.sh

echo
echo "== the virtual router boots from empty flash through our init and service executable"
tests/vm/install-deps.sh
# The boot scenario, followed by a look at the switch and the LAN bridge the
# boot left behind.
run=build/vm/runs/boot
mkdir -p build/vm
{
	cat tests/vm/scenarios/boot.sh
	cat <<-'EOF'
		for v in 1 2; do note "demo: swconfig dev eth0 vlan $v get ports -> $(swconfig dev eth0 vlan $v get ports)"; done
		note "demo: sw_cpuport='$(nvram get sw_cpuport)', swconfig dev switch0 vlan 1 get ports -> '$(swconfig dev switch0 vlan 1 get ports)'"
		note "demo: br0 members: $(ls /sys/class/net/br0/brif | tr '\n' ' ')"
	EOF
} >build/vm/demo-boot.sh
tests/vm/run.sh --tree build/release/root --boots 1 --run-dir $run build/vm/demo-boot.sh
echo
echo "== the boot steps init ran (from the serial console, seconds since power-on)"
grep -a 'init: ' $run/vm0/console-1.log
echo "(whole console log: $run/vm0/console-1.log)"
echo
echo "== the switch and the LAN bridge after the boot"
sed -n 's/^NOTE demo: /  /p' $run/vm0/results-1.log
echo "(sysinit lays out the board's switch on eth0; a first boot's reset then clears the sw_* ports it"
echo " stored, so setup_vlans has no CPU port to program switch0 with; the sandbox above shows a matrix)"
