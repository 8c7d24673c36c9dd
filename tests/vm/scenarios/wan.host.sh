# Host half of wan: the ISP in namespace isp. dnsmasq on 10.0.0.1 leases
# 10.0.0.100-150 for an hour with two routers (the ISP's own first), itself
# as DNS server for the domain isp.test (www.isp.test is 10.0.0.80). Once
# the router reports its WAN up, the ISP reaches it at the address it leased.

isp() {
	ip -n isp addr add 10.0.0.1/24 dev eth0 &&
		ip netns exec isp dnsmasq --keep-in-foreground --conf-file=/dev/null --bind-interfaces \
			--interface=eth0 --except-interface=lo --user=root --no-resolv --no-hosts \
			--domain=isp.test --local=/isp.test/ --address=/www.isp.test/10.0.0.80 \
			--dhcp-range=10.0.0.100,10.0.0.150,255.255.255.0,1h \
			--dhcp-option=option:router,10.0.0.1,10.0.0.2 --dhcp-option=option:dns-server,10.0.0.1 \
			--no-ping --dhcp-leasefile="$TMPDIR/isp.leases" --pid-file="$TMPDIR/isp.pid" &
	wait_for 5 eval 'ip netns exec isp ss -lun | grep -q "10\.0\.0\.1:53 "'
}

# the address of the one lease in the ISP's lease file (the router gives its
# WAN a MAC of its own, so the NIC's is not the client's)
leased_addr() { awk 'END {if (NR == 1) print $3}' "$TMPDIR/isp.leases"; }

check "ISP namespace serves DHCP and DNS on 10.0.0.1" isp
check "the router reports its WAN up" wait_mark wan-up 80
check "the ISP's lease file holds one lease" eval '[ -n "$(leased_addr)" ]'
# The firewall the WAN's completion builds drops the WAN's pings (block_wan
# 1): the router is there when the leased address answers ARP with the MAC.
at_lease() {
	local mac
	mac=$(awk 'END {if (NR == 1) print $2}' "$TMPDIR/isp.leases")
	[ -n "$mac" ] && ip netns exec isp ping -c 1 -W 2 "$(leased_addr)"
	[ -n "$mac" ] && ip -n isp neigh show "$(leased_addr)" | grep "lladdr $mac "
}
check "the ISP reaches the router at the address it leased (its MAC answers ARP)" at_lease
