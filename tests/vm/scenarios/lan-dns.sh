#!/bin/sh
# The router's DNS and DHCP server for a LAN PC: eth0 (joined to the host's
# namespace lan, where lan-dns.host.sh plays the PC) is bridged into br0,
# and our dnsmasq service writes the configuration and starts dnsmasq. The
# fixed leases hold a printer, a NAS with a lease time and one entry with a
# host name dnsmasq would refuse: it is left out, the rest is served. The PC
# leases from the range, gets router and DNS server, and resolves the
# router's name, a fixed lease's name and its own through the router.
# vm: nic lan
# vm: timeout 60

FIXED="02:00:00:00:01:20=printer=192.168.1.20=infinite 02:00:00:00:01:21=bad,host=192.168.1.21 02:00:00:00:01:22=nas=192.168.1.22=60"

lan() {
	ip link add br0 type bridge stp_state 0 forward_delay 0 && ip link set eth0 master br0 &&
		ip link set eth0 up && ip link set br0 up && ip addr add 192.168.1.1/24 dev br0
}

settings() {
	mkdir -p /nvram /var/run &&
		nvram set router_name=gw lan_domain=lan wan_domain=lan lan_ifname=br0 lan_ipaddr=192.168.1.1 \
			lan_netmask=255.255.255.0 lan_proto=dhcp dnsmasq_enable=0 dhcpfwd_enable=0 \
			dhcp_start=192.168.1.100 dhcp_num=50 dhcp_lease=60 static_leasenum=3 "static_leases=$FIXED"
}

# conf LINE: /tmp/dnsmasq.conf holds LINE as a whole line
conf() { grep -qxF -- "$1" /tmp/dnsmasq.conf || { cat /tmp/dnsmasq.conf; return 1; }; }

check "LAN bridge br0 192.168.1.1/24 holds eth0" lan
check "LAN settings: range 100-149, fixed leases, domain lan" settings
check "service dnsmasq start" service dnsmasq start
check "dnsmasq runs" wait_for 5 pidof dnsmasq
check "lan_proto dhcp forced dnsmasq_enable to 1" eval '[ "$(nvram get dnsmasq_enable)" = 1 ]'
check "the LAN range: dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,60m" \
	conf "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,60m"
check "fixed leases: printer infinite, nas 60m" eval \
	'conf "dhcp-host=02:00:00:00:01:20,printer,192.168.1.20,infinite" && conf "dhcp-host=02:00:00:00:01:22,nas,192.168.1.22,60m"'
check "the fixed lease with the host name \"bad,host\" is left out" eval \
	'[ -s /tmp/dnsmasq.conf ] && ! grep -n "192\.168\.1\.21" /tmp/dnsmasq.conf'
check "/etc/hosts is /tmp/hosts, which names the router gw and gw.lan" eval \
	'[ "$(readlink /etc/hosts)" = /tmp/hosts ] && grep -Eq "^192\.168\.1\.1[[:space:]].*gw\.lan" /tmp/hosts'
mark lan-ready
check "the LAN PC finishes" wait_mark host-done 45
check "dnsmasq recorded the PC's lease (lanpc) in /tmp/dnsmasq.leases" grep -q ' 192\.168\.1\.1[0-4][0-9] lanpc ' /tmp/dnsmasq.leases
note "dns: /tmp/dnsmasq.leases: $(cat /tmp/dnsmasq.leases)"
