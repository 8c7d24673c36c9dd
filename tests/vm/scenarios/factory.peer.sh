#!/bin/sh
# The other end of the factory router's eth0: VLAN 1 is the LAN PC (namespace
# lan), which leases its address from the router's dnsmasq and resolves names
# through it; VLAN 2 the ISP (namespace isp). The ISP's dnsmasq on
# 10.0.0.1 leases 10.0.0.100-150 for an hour with two routers (its own
# first), itself as DNS server for the domain isp.test (www.isp.test is
# 10.0.0.80). When its checks ran, the ISP tells the router on port 9000.
# vm: modules 8021q

LEASES=/run/isp.leases

# vlan ID NS: eth0.ID, 802.1Q on eth0, moved into namespace NS
vlan() {
	ip netns add "$2" && ip -n "$2" link set lo up &&
		ip link add link eth0 name "eth0.$1" type vlan id "$1" &&
		ip link set "eth0.$1" netns "$2" && ip -n "$2" link set "eth0.$1" up
}

isp() {
	ip -n isp addr add 10.0.0.1/24 dev eth0.2 &&
		ip netns exec isp dnsmasq --keep-in-foreground --conf-file=/dev/null --bind-interfaces \
			--interface=eth0.2 --except-interface=lo --user=root --no-resolv --no-hosts \
			--domain=isp.test --local=/isp.test/ --address=/www.isp.test/10.0.0.80 \
			--dhcp-range=10.0.0.100,10.0.0.150,255.255.255.0,1h \
			--dhcp-option=option:router,10.0.0.1,10.0.0.2 --dhcp-option=option:dns-server,10.0.0.1 \
			--no-ping --dhcp-leasefile=$LEASES --pid-file=/run/isp.pid &
	wait_for 5 eval 'ip netns exec isp ss -lun | grep -q "10\.0\.0\.1:53 "'
}

# pc_lease: busybox udhcpc on the LAN PC's eth0.1 until the router's dnsmasq
# answers (it starts late in the boot); keeps the LEASE line
PC_LEASE=/run/pc.lease
pc_lease() {
	ip netns exec lan udhcpc -i eth0.1 -f -q -n -t 60 -T 1 -x hostname:lanpc -s /usr/lib/vmtest/udhcpc.script |
		grep '^LEASE ' >$PC_LEASE
}
pc_field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" $PC_LEASE; }
pc_in_range() { case "$(pc_field ip)" in 192.168.1.1[0-4][0-9]) ;; *) false ;; esac; }

# ask NAME: the address the DNS server of the PC's lease gives for NAME
ask() {
	ip netns exec lan nslookup "$1" "$(pc_field dns)" 2>/dev/null |
		awk '/^Name:/ {n = 1; next} n && /^Address/ {print $NF; exit}'
}
resolves() {
	got=$(ask "$1")
	echo "$1 -> ${got:-nothing}"
	[ -n "$2" ] && [ "$got" = "$2" ]
}

# the one lease in the ISP's lease file: expiry MAC address name client-id
lease() { awk 'END {if (NR == 1) print}' $LEASES 2>/dev/null; }
leased_addr() { lease | awk '{print $3}'; }

check "eth0 up, VLAN 1 to namespace lan, VLAN 2 to namespace isp" eval 'ip link set eth0 up && vlan 1 lan && vlan 2 isp'
check "ISP serves DHCP and DNS on 10.0.0.1 (eth0.2)" isp
check "the ISP's lease file holds one lease of its range" wait_for 80 eval \
	'case "$(leased_addr)" in 10.0.0.1[0-4][0-9] | 10.0.0.150) ;; *) false ;; esac'
note "isp: lease of $(leased_addr) to MAC $(lease | awk '{print $2}') until" \
	"$(date -u -d "@$(lease | awk '{print $1}')" '+%H:%M:%S UTC') (1 h); its lease file: $(lease)"
check "the ISP reaches the router at the address it leased" eval 'ip netns exec isp ping -c 1 -W 3 "$(leased_addr)"'
check "the LAN PC leases an address of 192.168.1.100-149 from the router's dnsmasq" eval 'pc_lease && pc_in_range'
check "the PC's router and DNS server: the router's br0 192.168.1.1" eval \
	'[ "$(pc_field router)" = 192.168.1.1 ] && [ "$(pc_field dns)" = 192.168.1.1 ]'
note "dhcp: the LAN PC's udhcpc got $(pc_field ip)/$(pc_field mask), router $(pc_field router), DNS server $(pc_field dns) from $(pc_field serverid)"
check "through the router the PC resolves the router's own name orvane" resolves orvane 192.168.1.1
note "dns: asked 192.168.1.1 for orvane: $(ask orvane) (the router's hosts file)"
check "the LAN PC pings the router's br0 192.168.1.1 over VLAN 1" ip netns exec lan ping -c 1 -w 30 192.168.1.1
note "lan: $(ip netns exec lan ping -c 3 -i 0.3 -W 2 192.168.1.1 | sed -n 's/^\([0-9]* bytes from .*\) time=.*/\1/p;/packets transmitted/p' | sed 'H;1h;$!d;x;s/\n/; /g')"
# one connection: the router's question, then this VM may end
ip netns exec isp socat TCP-LISTEN:9000,bind=10.0.0.1,reuseaddr SYSTEM:'echo peer-done' &
check "the router collects the peer's verdict" wait_for 150 eval "! kill -0 $! 2>/dev/null"
