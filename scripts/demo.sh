#!/bin/bash
# The main job: build the controller, install it into a sandbox root and show
# it at work there (settings, services, change detection, the switch matrix),
# then boot the virtual router from empty flash (factory settings) beside a
# second VM on the other end of its eth0: a LAN PC on VLAN 1 and an ISP on
# VLAN 2 whose dnsmasq leases the factory WAN vlan2. Shows the boot steps,
# the WAN lease, the LAN PC's lease from the router's own dnsmasq and the
# names it resolves through it, its ping of the router, the switch and LAN
# bridge the boot came up with; a Wi-Fi client (the router's third simulated
# radio) joining its WPA2-PSK and SAE access points; NAT and a port forward
# between the LAN PC and the ISP; and the WAN dialling the ISP by PPPoE. Run
# as root.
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
echo "== the virtual router boots from empty flash through our init and service executable; a second VM"
echo "   on its eth0 is the LAN PC (VLAN 1) and the ISP (VLAN 2, dnsmasq), which leases the factory WAN vlan2"
tests/vm/install-deps.sh
run=build/vm/runs/factory
tests/vm/run.sh --tree build/release/root --run-dir $run factory
results=$run/vm0/results-1.log peer=$run/vm1/results-1.log
echo
echo "== the boot steps init ran (from the serial console, seconds since power-on)"
grep -a 'init: ' $run/vm0/console-1.log
echo "(whole console log: $run/vm0/console-1.log)"

# The WAN lease: what the router stored and logged, and the ISP's record of it.
echo
echo "== the WAN lease from the ISP (restore_defaults' factory table: wan_ifname vlan2, wan_proto dhcp)"
sed -n 's/^NOTE wan: /   /p' $results
sed -n 's/^NOTE isp: /   the ISP'"'"'s /p' $peer

echo
echo "== the LAN PC on VLAN 1 asks the router for an address: the router's dnsmasq (service dnsmasq,"
echo "   started by the boot from the factory settings) leases it one of 192.168.1.100-149"
sed -n 's/^NOTE dhcp: /   /p' $peer
echo "   and answers the PC's DNS questions: the router's own name comes from its hosts file"
sed -n 's/^NOTE dns: /   /p' $peer
echo
echo "== the LAN PC pings the router's br0"
sed -n 's/^NOTE lan: /   /p' $peer

echo
echo "== the switch and the LAN bridge after the boot"
sed -n 's/^NOTE switch: /   /p' $results
echo "   (eth0: the board layout sysinit programs; switch0: what setup_vlans made of the factory settings;"
echo "   the sandbox section above shows a matrix applied)"

# Wi-Fi: the router's own access points on its simulated radios, a client on
# the third radio (in a namespace of its own inside the router's VM).
echo
echo "== Wi-Fi: the boot brought up the factory radios; then wlan0 gets WPA2-PSK and a second network"
echo "   wlan0.1 WPA3-SAE (nvram set ...; service configurewifi start writes /tmp/wlan0_hostap.conf and"
echo "   starts one hostapd). A Wi-Fi client joins each and reaches the wired LAN PC across br0"
sed -n 's/^NOTE wifi: /   /p' $results

# NAT through the router's firewall: the WAN's completion built it at boot; the
# factory scenario adds one port forward and the peer checks the traffic.
echo
echo "== NAT through the router's firewall (built by the boot when the WAN came up): the LAN PC goes"
echo "   out as the router's WAN address; nvram set forward_spec=... and service firewall start open"
echo "   WAN:8080 to the LAN PC's port 80; the ISP's telnet to the router's WAN is dropped"
sed -n 's/^NOTE nat: /   /p' $results $peer

# ---- PPPoE: the WAN dials the ISP ----
echo
echo "== the WAN switches to PPPoE (wan_proto pppoe, an account, the WAN stopped and started): pppd dials"
echo "   the ISP, whose pppoe-server answers on VLAN 2; its ip-up completes the WAN"
sed -n 's/^NOTE ppp: /   /p' $results
sed -n 's/^NOTE isp-ppp: /   the ISP'"'"'s /p' $peer
