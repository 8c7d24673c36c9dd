#!/bin/sh
# The VM as a router between two host namespaces: eth0 (lan) bridged into
# br0 with dnsmasq serving DHCP, eth1 (isp) leased from the host's ISP
# dnsmasq and masqueraded. The LAN client side runs in lan-dhcp.host.sh.
# vm: nic lan
# vm: nic isp

lan() {
	ip link add br0 type bridge stp_state 0 forward_delay 0
	ip link set eth0 master br0
	ip link set eth0 up
	ip link set br0 up
	ip addr add 192.168.1.1/24 dev br0
	dnsmasq --conf-file=/dev/null --bind-interfaces --interface=br0 --except-interface=lo \
		--port=0 --dhcp-range=192.168.1.100,192.168.1.150,255.255.255.0,1h \
		--dhcp-option=option:router,192.168.1.1 --dhcp-authoritative \
		--no-ping --dhcp-leasefile=/run/dnsmasq.leases --pid-file=/run/dnsmasq.pid
}

masquerade() {
	sysctl -qw net.ipv4.ip_forward=1 &&
		iptables-legacy -t nat -A POSTROUTING -o eth1 -j MASQUERADE
}

check "LAN bridge with dnsmasq on 192.168.1.1" lan
check "WAN lease from the ISP namespace" eval \
	'udhcpc -i eth1 -f -q -n -t 10 -T 1 -s /usr/lib/vmtest/udhcpc.script | grep -q "LEASE eth1 ip=10.0.0.1[0-9][0-9] .*router=10.0.0.1"'
check "MASQUERADE towards the ISP" masquerade
mark lan-ready
check "the host side finishes" wait_mark host-done 90
check "dnsmasq recorded the LAN client's lease" grep -q ' 192.168.1.1[0-9][0-9] lanpc ' /run/dnsmasq.leases
