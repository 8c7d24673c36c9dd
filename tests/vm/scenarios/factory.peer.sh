#!/bin/sh
# The other end of the factory router's eth0: VLAN 1 is the LAN PC (namespace
# lan), which leases its address from the router's dnsmasq and resolves names
# through it; VLAN 2 the ISP (namespace isp). The ISP's dnsmasq on
# 10.0.0.1 leases 10.0.0.100-150 for an hour with two routers (its own
# first), itself as DNS server for the domain isp.test (www.isp.test is
# 10.0.0.80). When its checks ran, the ISP tells the router on port 9000.
# vm: modules 8021q ppp_generic ppp_async pppoe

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
# The firewall the WAN's completion builds drops the WAN's pings (block_wan
# 1): the router is there when the leased address answers ARP with the MAC.
at_lease() {
	mac=$(lease | awk '{print $2}')
	[ -n "$mac" ] && ip netns exec isp ping -c 1 -W 2 "$(leased_addr)"
	[ -n "$mac" ] && ip -n isp neigh show "$(leased_addr)" | grep "lladdr $mac "
}
check "the ISP reaches the router at the address it leased (its MAC answers ARP)" at_lease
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

# --- NAT through the router's firewall -----------------------------------
# The LAN PC serves its port 80, the ISP a server on 10.0.0.1:7000 that names
# the address it sees. Once the router answers "fw-ready" (its forward
# WAN:8080 -> PC:80 loaded): the PC reaches the ISP as the router's WAN
# address, the ISP reaches the PC through WAN:8080, the PC's telnet to the
# router is answered and the ISP's to the WAN is dropped (timed out, not
# refused). Then the ISP answers "nat-done" on 10.0.0.1:9011, once.
nat_servers() {
	ip netns exec lan socat TCP-LISTEN:80,reuseaddr,fork SYSTEM:'echo lanpc-web $SOCAT_PEERADDR' &
	ip netns exec isp socat TCP-LISTEN:7000,bind=10.0.0.1,reuseaddr,fork SYSTEM:'echo isp-server $SOCAT_PEERADDR' &
	wait_for 5 eval 'ip netns exec lan ss -ltn | grep -q ":80 " && ip netns exec isp ss -ltn | grep -q ":7000 "'
}
# nat_ask NS ADDR PORT: the server's first line; socat's complaint on stderr
nat_ask() { ip netns exec "$1" socat -t 5 -T 5 - "TCP:$2:$3,connect-timeout=3" </dev/null | head -n 1; }
nat_ready() { [ "$(nat_ask lan 192.168.1.1 9010 2>/dev/null)" = fw-ready ]; }
# nat_answers NS ADDR PORT EXPECTED (the answer stays in got for the notes)
nat_answers() {
	got=$(nat_ask "$1" "$2" "$3")
	echo "answer: '$got'"
	[ "$got" = "$4" ]
}
nat_dropped() {
	got=$(nat_ask "$1" "$2" "$3" 2>/run/nat.err)
	cat /run/nat.err
	[ -z "$got" ] && grep -q 'Connection timed out' /run/nat.err
}
check "nat: the LAN PC serves port 80, the ISP 10.0.0.1:7000" nat_servers
check "nat: the router's forward is loaded (fw-ready)" wait_for 60 nat_ready
wan=$(leased_addr) pc=$(pc_field ip)
check "nat: the LAN PC reaches the ISP's server, which sees the router's WAN address" \
	nat_answers lan 10.0.0.1 7000 "isp-server $wan"
note "nat: the LAN PC $pc -> the ISP's server 10.0.0.1:7000, which saw '${got#isp-server }' (the router's WAN address $wan)"
check "nat: the ISP reaches the LAN PC's port 80 through the WAN's port 8080" \
	nat_answers isp "$wan" 8080 "lanpc-web 10.0.0.1"
note "nat: the ISP 10.0.0.1 -> $wan:8080 reached '${got%% *}' on the LAN PC $pc:80, which saw '${got#* }'"
check "nat: the LAN PC's telnet to the router 192.168.1.1:23 is answered" \
	nat_answers lan 192.168.1.1 23 "router-telnet $pc"
note "nat: the LAN PC -> the router 192.168.1.1:23 answered '$got'"
check "nat: the ISP's telnet to the router's WAN $wan:23 is dropped" nat_dropped isp "$wan" 23
note "nat: the ISP -> $wan:23: ${got:-no answer}, $(sed -n 's/.*: \(Connection [a-z ]*\)$/\1/p' /run/nat.err) (dropped, not refused)"
ip netns exec isp socat TCP-LISTEN:9011,bind=10.0.0.1,reuseaddr SYSTEM:'echo nat-done' &
check "nat: the router collects the ISP's verdict" wait_for 60 eval "! kill -0 $! 2>/dev/null"

# ---- PPPoE: the ISP answers the router's dial on VLAN 2 ----------------------
# pppoe-server in namespace isp on eth0.2 (pool 10.64.0.10- from 10.64.0.1,
# the account demo by CHAP, DNS server 10.0.0.1); says on 10.0.0.1:9001 when it
# listens, waits on 10.0.0.1:9002 for the router's end of checks.
PPP_OPTS=/run/pppoe-isp.options
ppp_isp() {
	mkdir -p /tmp/ppp && chmod 700 /tmp/ppp &&
		(umask 077 && printf '"demo" * "demo-secret" *\n' | tee /tmp/ppp/pap-secrets >/tmp/ppp/chap-secrets) &&
		printf '%s\n' require-chap "ms-dns 10.0.0.1" "lcp-echo-interval 5" "lcp-echo-failure 3" >$PPP_OPTS &&
		ip netns exec isp pppoe-server -I eth0.2 -L 10.64.0.1 -R 10.64.0.10 -N 4 -C isp-ac -O $PPP_OPTS -X /run/pppoe-isp.pid
}
ppp_peer() { ip -n isp -4 -o addr show | awk '$2 ~ /^ppp/ {for (i = 1; i < NF; i++) if ($i == "peer") {sub(/\/.*/, "", $(i + 1)); print $2, $(i + 1)}}'; }
check "PPPoE: pppoe-server on VLAN 2 in namespace isp" ppp_isp
ip netns exec isp socat TCP-LISTEN:9001,bind=10.0.0.1,reuseaddr SYSTEM:'echo pppoe-ready' &
ip netns exec isp socat TCP-LISTEN:9002,bind=10.0.0.1,reuseaddr SYSTEM:'echo pppoe-done' &
check "PPPoE: the router dials in and ends its checks" wait_for 60 eval "! kill -0 $! 2>/dev/null"
note "isp-ppp: session to the router: $(ppp_peer)"
