#!/bin/sh
# IPv6 over IPv4 from the router's WAN. eth0 is a link to the VM of
# ipv6in4.peer.sh, the tunnel broker: 10.0.0.1, its tunnel end 2001:db8:1::1,
# 2001:db8:ff::1 behind it, and a route for the router's LAN prefix
# 2001:db8:2::/64. A static WAN with ipv6_typ ipv6in4: the WAN completion
# builds ip6tun, IPv6 pings cross it both ways, the WAN stop removes it.
# Then the teardown of the 6rd and 6to4 types (the WAN face's tunnel, the
# LAN's global addresses), and the DHCPv6 client's traffic priority on a
# VLAN WAN, started twice: egress map and mangle rules, each rule once.
# vm: nic link vm
# vm: modules sit 8021q
# vm: timeout 90

mkdir -p /nvram /var/run
. /usr/lib/vmtest/preinit.sh
insmod_by_name /run/bin
PATH=/run/bin:$PATH

setting() { [ "$(nvram get "$1")" = "$2" ]; }

settings() {
	nvram set lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 \
		wan_proto=static wan_ifname=eth0 wan_ipaddr=10.0.0.2 wan_netmask=255.255.255.0 wan_gateway=10.0.0.1 \
		ipv6_enable=1 ipv6_typ=ipv6in4 ipv6_tun_end_ipv4=10.0.0.1 ipv6_tun_client_addr=2001:db8:1::2 \
		ipv6_tun_client_addr_pref=64 ipv6_prefix=2001:db8:2:: ipv6_pf_len=64
}

tunnel() {
	t=$(ip tunnel show ip6tun 2>/dev/null)
	echo "$t"
	echo "$t" | grep -q "^ip6tun: ipv6/ip remote 10\.0\.0\.1 local 10\.0\.0\.2 ttl 64"
}

addresses() {
	ip -6 addr show dev ip6tun | grep -q "inet6 2001:db8:1::2/64 " &&
		ip -6 addr show dev br0 | grep -q "inet6 2001:db8:2::/64 "
}

# The broker answers "peer-done" on 10.0.0.1:9000 once its checks ran.
peer_done() { socat -T 2 - TCP:10.0.0.1:9000,connect-timeout=1 </dev/null 2>/dev/null | grep -qx peer-done; }

# teardown TYPE: a tunnel of TYPE on the WAN face tun6 and a global LAN
# address; the WAN stop removes both
teardown() {
	ip tunnel del tun6 2>/dev/null
	ip tunnel add tun6 mode sit ttl 64 local 10.0.0.2 && ip link set tun6 up &&
		ip -6 addr add 2001:db8:3::1/64 dev br0 &&
		nvram set ipv6_typ="$1" wan_ifname=tun6 && service wan stop || return 1
	if ip link show tun6 >/dev/null 2>&1; then echo "tun6 is still there"; return 1; fi
	if ip -6 addr show dev br0 scope global | grep inet6; then return 1; fi
	ip -6 addr show dev br0 scope link | grep -q inet6 || { echo "the link-local address went too"; return 1; }
}


check "LAN bridge br0 up, eth0 up" eval \
	'ip link add br0 type bridge stp_state 0 forward_delay 0 && ip link set br0 up && ip link set eth0 up'
check "static WAN 10.0.0.2 on eth0, ipv6_typ ipv6in4 to 10.0.0.1: service wan_boot start" eval \
	'settings && service wan_boot start'
check "ip6tun: sit, remote 10.0.0.1, local the WAN address, ttl 64" wait_for 10 tunnel
check "ip6tun's MTU: wan_mtu 1500 less 20" eval \
	'ip link show ip6tun | grep -q " mtu 1480 " && setting wan_mtu 1500'
check "2001:db8:1::2/64 on ip6tun, the prefix 2001:db8:2::/64 on br0" addresses
check "route 2000::/3 through ip6tun" eval 'ip -6 route show 2000::/3 | grep -q "dev ip6tun"'
check "IPv6 ping across ip6tun to the broker's end 2001:db8:1::1" ping -c 1 -w 40 2001:db8:1::1
check "IPv6 ping through the tunnel to 2001:db8:ff::1 behind the broker" ping -c 1 -W 3 2001:db8:ff::1
note "ipv6in4: $(ip tunnel show ip6tun); $(ping -c 2 -i 0.3 -W 2 2001:db8:ff::1 | sed -n '/packets transmitted/p')"
check "the broker's checks ran (its ping of 2001:db8:2:: came back)" wait_for 45 peer_done
check "service wan stop removes ip6tun" eval 'service wan stop && ! ip link show ip6tun 2>/dev/null'
check "6rd teardown: the WAN face's tunnel and the LAN's global addresses go" teardown ipv6rd
check "6to4 teardown: the same" teardown ipv6to4

check "VLAN WAN vlan2 with wan_priority 1, ipv6pd: service dhcp6c start, twice" eval '
	ip link set eth0 up && ip link add link eth0 name vlan2 type vlan id 2 && ip link set vlan2 up &&
	nvram set wan_ifname=vlan2 wan_proto=dhcp ipv6_typ=ipv6pd wan_priority=1 &&
	service dhcp6c start && service dhcp6c start'
check "egress map: priority 0 goes out as 6" eval \
	'grep -q "EGRESS priority mappings: 0:6 " /proc/net/vlan/vlan2 || { cat /proc/net/vlan/vlan2; false; }'
check "mangle rules of the VLAN WAN once each in iptables and ip6tables" mangle_once
service dhcp6c stop
