#!/bin/sh
# The switch's port-by-VLAN matrix proven with traffic. A model switch (a
# VLAN-filtering bridge in namespace sw, programmed by our swconfig) has
# seven ports: p6 is the router's eth0 (the CPU port), p0-p3 lead to LAN
# clients c0-c3, p4 to the ISP. Our init runs the whole boot, so init_start
# brings up setup_vlans, the LAN and vlantagging in its own order.
#   switch port 4  WAN     VLAN 2           ISP host, same subnet as the LAN
#   switch port 3  LAN 1   VLAN 1           c3
#   switch port 2  LAN 2   VLAN 1, 21000    c2, the port is disabled
#   switch port 1  LAN 3   VLAN 1, 16000    c1, tagged: only its eth0.1 works
#   switch port 0  LAN 4   VLAN 1           c0
#   switch port 6  CPU     VLAN 1, 2 tagged vlan1 in br0, vlan2 the WAN
# vlan_tags adds eth0.5 (802.1Q, priority 3) and eth0.7 (802.1ad, priority 2,
# an address of its own).
#
# This file is also the boot's preinit: run as PID 1 it wires the model
# switch and its clients, stores the settings and hands PID 1 to /sbin/init.
# vm: modules 8021q
# vm: init /usr/lib/vmtest/scenario.sh
# vm: timeout 90

# Board 1097998: WAN on switch port 4, LAN 1-4 on ports 3 2 1 0, CPU port 6.
BOARD=1097998

# The ports' namespaces and addresses (c1's moves to its eth0.1 later).
CLIENTS="0:c0:192.168.1.10 1:c1:192.168.1.11 2:c2:192.168.1.12 3:c3:192.168.1.13 4:isp:192.168.1.20"

model_switch() {
	ip netns add sw
	ip -n sw link set lo up
	ip link add eth0 type veth peer name p6 netns sw
	for c in $CLIENTS; do
		port=${c%%:*} ns=${c#*:} addr=${ns#*:} ns=${ns%%:*}
		ip netns add "$ns"
		ip -n "$ns" link set lo up
		ip -n sw link add "p$port" type veth peer name eth0 netns "$ns"
		ip -n "$ns" addr add "$addr/24" dev eth0
		ip -n "$ns" link set eth0 up
	done
	ip -n isp addr add 10.0.0.1/24 dev eth0
	for p in 0 1 2 3 4 6; do ip -n sw link set "p$p" up; done
	# swconfig's apply makes the bridge and programs it from this map.
	{
		printf 'device switch0\nnetns sw\nbridge switch0\n'
		for p in 0 1 2 3 4 6; do echo "port $p p$p"; done
	} >/etc/swconfig.ports
}

# A store with router_name and the current nvram_ver: the boot neither resets
# nor migrates it, so the sw_* ports sysinit stores for the board stay.
settings() {
	nvram set router_name=orvane nvram_ver=13 vlans=1 portvlan_count=16 \
		portvlanlist="0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15" \
		port0vlans=2 port1vlans=1 port2vlans="1 21000" port3vlans="1 16000" port4vlans=1 \
		port5vlans="1 2 16000" \
		vlan_tags="eth0>5>3 eth0>7>2>1" \
		eth0.7_bridged=0 eth0.7_ipaddr=10.7.0.1 eth0.7_netmask=255.255.255.0
	nvram commit
}

preinit() {
	PATH=/usr/sbin:/usr/bin
	export PATH
	mkdir -p /nvram /jffs
	echo $BOARD >/etc/board
	. /usr/lib/vmtest/preinit.sh
	devinit_nodes
	model_switch
	settings
	exec /sbin/init
}
[ $$ = 1 ] && preinit

setting() { [ "$(nvram get "$1")" = "$2" ]; }
booted() { setting sysup 1 && setting boot_fails 0; }
in_ns() { ip netns exec "$@"; }
# ping_from NS ARGS: ping from namespace NS, "-" being the router itself.
ping_from() {
	local ns="$1"
	shift
	if [ "$ns" = - ]; then ping "$@"; else in_ns "$ns" ping "$@"; fi
}
# One answer within 5 s; none to two pings, each given a second for its ARP
# and echo.
reaches() { ping_from "$1" -c 1 -w 5 "$2"; }
unreachable() { ! ping_from "$1" -c 2 -i 0.3 -W 1 "$2"; }
ports() { [ "$(swconfig dev switch0 vlan "$1" get ports)" = "$2" ]; }
members() { [ -e /sys/class/net/br0/brif/vlan1 ] && [ ! -e /sys/class/net/br0/brif/eth0 ]; }

# The answer comes back through vlan1: its receive counter moves.
via_vlan1() {
	local before
	before=$(cat /sys/class/net/vlan1/statistics/rx_packets)
	reaches c0 192.168.1.1 && [ "$(cat /sys/class/net/vlan1/statistics/rx_packets)" -gt "$before" ]
}

wan_isolated() { unreachable isp 192.168.1.10 && unreachable isp 192.168.1.1; }

# vlan2 is the WAN, which setup_vlans leaves alone: a probe address for the
# length of one ping.
wan_vlan2() {
	local rc
	ip link set vlan2 up && ip addr add 10.0.0.2/24 dev vlan2 || return
	reaches isp 10.0.0.2
	rc=$?
	ip addr del 10.0.0.2/24 dev vlan2
	return $rc
}

tagged_client() {
	in_ns c1 ip addr flush dev eth0 &&
		in_ns c1 ip link add link eth0 name eth0.1 type vlan id 1 &&
		in_ns c1 ip addr add 192.168.1.11/24 dev eth0.1 &&
		in_ns c1 ip link set eth0.1 up &&
		reaches - 192.168.1.11
}

# tagged NAME PROTO ID PRIO: a tagged interface that is up, of that protocol
# and identifier, with every egress priority mapped to PRIO.
tagged() {
	local l p="$4"
	l=$(ip -d link show "$1" | tr -s ' \n' '  ')
	echo "$l"
	echo "$l" | grep -qE '<([^>]*,)?UP[,>]' &&
		echo "$l" | grep -qF " vlan protocol $2 id $3 " &&
		echo "$l" | grep -qF "egress-qos-map { 0:$p 1:$p 2:$p 3:$p 4:$p 5:$p 6:$p 7:$p }"
}

untagged() { service vlantagging stop && ! ip link show eth0.5 && ! ip link show eth0.7 && ip link show vlan1; }

check "boot completed (sysup 1, boot_fails 0)" wait_for 60 booted || exit 1
check "VLAN 1 members 3 2 1t 0 6t, VLAN 2 members 4 6t" eval 'ports 1 "3 2 1t 0 6t" && ports 2 "4 6t"'
check "br0 holds vlan1, not eth0" members
check "the client on port 0 pings br0 through vlan1" via_vlan1
check "the clients on ports 3 and 0 reach each other through the switch" reaches c3 192.168.1.10
check "the WAN port's same-subnet host reaches neither a LAN client nor br0" wan_isolated
check "the WAN port reaches the CPU port in VLAN 2 (vlan2)" wan_vlan2
check "port 2, disabled by 21000, is dead" unreachable c2 192.168.1.1
check "tagged port 1 gives no answer untagged" unreachable - 192.168.1.11
check "tagged port 1 answers on its 802.1Q sub-interface eth0.1" tagged_client
check "eth0.5: 802.1Q id 5, up, every egress priority mapped to 3" tagged eth0.5 802.1Q 5 3
check "eth0.7: 802.1ad id 7, up, every egress priority mapped to 2" tagged eth0.7 802.1ad 7 2
check "eth0.7 has its own address 10.7.0.1/24" eval 'ip -4 addr show eth0.7 | grep -q "inet 10.7.0.1/24 "'
check "vlantagging stop removes eth0.5 and eth0.7, leaves vlan1" untagged
