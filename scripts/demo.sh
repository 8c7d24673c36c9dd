#!/bin/bash
# The main job: build the controller, install it into a sandbox root and show
# it at work there (settings, services, change detection, the switch matrix),
# then boot the virtual router with its WAN on a NIC of its own (the factory
# WAN is tagged, which a host namespace cannot serve), leased from an ISP's
# dnsmasq in a host namespace, and show the switch and LAN bridge it came up
# with. Run as root.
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
echo "== the virtual router boots through our init and service executable; its WAN, a NIC of its own,"
echo "   is leased by busybox udhcpc (our executable as its event script) from an ISP namespace"
tests/vm/install-deps.sh
# The wan scenario (with its host half) followed by a look at the switch and
# the LAN bridge the boot left behind.
run=build/vm/runs/wan demo=build/vm/demo
mkdir -p $demo
cp tests/vm/scenarios/wan.host.sh $demo/
{
	cat tests/vm/scenarios/wan.sh
	cat <<-'EOF'
		for v in 1 2; do note "switch: swconfig dev eth0 vlan $v get ports -> $(swconfig dev eth0 vlan $v get ports)"; done
		note "switch: sw_cpuport '$(nvram get sw_cpuport)', vlans '$(nvram get vlans)', portvlan_count '$(nvram get portvlan_count)':" \
			"swconfig dev switch0 get enable_vlan -> $(swconfig dev switch0 get enable_vlan)," \
			"vlan 1 get ports -> '$(swconfig dev switch0 vlan 1 get ports)'"
		note "switch: br0 members: $(ls /sys/class/net/br0/brif | tr '\n' ' ')"
	EOF
} >$demo/wan.sh
tests/vm/run.sh --tree build/release/root --run-dir $run $demo/wan.sh
echo
echo "== the boot steps init ran (from the serial console, seconds since power-on)"
grep -a 'init: ' build/vm/runs/wan/vm0/console-1.log
echo "(whole console log: build/vm/runs/wan/vm0/console-1.log)"

# The WAN lease: what the router stored and logged, and the ISP's record of it.
echo
echo "== the WAN lease from the ISP"
sed -n 's/^NOTE wan: /   /p' build/vm/runs/wan/vm0/results-1.log
echo "   the ISP's lease file: $(cat build/vm/runs/wan/host-tmp/isp.leases)"

echo
echo "== the switch and the LAN bridge after the boot"
sed -n 's/^NOTE switch: /   /p' $run/vm0/results-1.log
echo "   (eth0: the board layout sysinit programs; switch0: what setup_vlans made of these settings;"
echo "   the sandbox section above shows a matrix applied)"
