# The firewall on the wire: this namespace is the router (br0 192.168.1.1 with
# the LAN hosts lan and lan2 on its ports, WAN vlan2 10.0.0.10 to the ISP),
# its WAN settings seeded, `service firewall start` run for real (legacy
# iptables, its rule file loaded into this namespace's kernel). Every row is a
# connection or a ping between the peers, answered by socat servers that say
# who they are; every "blocked" row first shows the same server answering
# where it may, so a silence is the firewall's.
. "$SANDBOX_DIR/lib.sh"
. /src/tests/lan/net_fixture.sh
firewall_tools

WAN=10.0.0.10
# lan: 192.168.1.50 (the forwards' host) and .70 (the DMZ host); lan2:
# 192.168.1.60 (the range forward's host number 60, the one-to-one host);
# isp: 10.0.0.1, with 10.0.0.5 inside the remote-management range 10.0.0.3-9
# and 10.0.0.50 outside it.
ip link add br0 type bridge
peer lan lan1 c0
peer lan2 lan2 c0
peer isp vlan2 i0
ip link set lan1 master br0
ip link set lan2 master br0
ip link set br0 up
ip addr add 192.168.1.1/24 dev br0
ip addr add $WAN/24 dev vlan2
ip route add default via 10.0.0.1
ip -n lan addr add 192.168.1.50/24 dev c0
ip -n lan addr add 192.168.1.70/24 dev c0
ip -n lan route add default via 192.168.1.1
ip -n lan2 addr add 192.168.1.60/24 dev c0
ip -n lan2 route add default via 192.168.1.1
for a in 10.0.0.1 10.0.0.5 10.0.0.50; do ip -n isp addr add $a/24 dev i0; done
# The ISP routes the LAN's network to the router, as a neighbour could.
ip -n isp route add 192.168.1.0/24 via $WAN

# serve NS tcp|udp ADDR PORT TEXT: a server that answers TEXT and the
# address it saw ("-" for this namespace).
serve() {
	local run=() kind=TCP-LISTEN
	[ "$1" = - ] || run=(ip netns exec "$1")
	[ "$2" = udp ] && kind=UDP-RECVFROM
	"${run[@]}" socat "$kind:$4,bind=$3,reuseaddr,fork" SYSTEM:"echo $5 \$SOCAT_PEERADDR" 2>/dev/null &
	for _ in $(seq 50); do
		"${run[@]}" ss -Hln --"$2" | grep -q " $3:$4 " && return
		sleep 0.1
	done
	fail "a $2 server on $3:$4 in ${1/-/the router}" "not listening after 5 s"
}
# ask NS tcp|udp ADDR PORT [SOURCE]: what the server there answers, nothing
# when the connection fails.
ask() {
	local run=() opts=connect-timeout=2 kind=TCP
	[ "$1" = - ] || run=(ip netns exec "$1")
	[ "$2" = udp ] && kind=UDP opts=
	[ -z "${5:-}" ] || opts+=${opts:+,}bind=$5
	echo | "${run[@]}" socat -t 5 -T 5 - "$kind:$3:$4${opts:+,$opts}" 2>/dev/null | head -n 1
}
serve isp tcp 10.0.0.1 7000 isp
serve lan tcp 192.168.1.50 80 lan80
serve lan tcp 192.168.1.50 22 lan22
serve lan udp 192.168.1.50 5353 lan-udp
serve lan tcp 192.168.1.70 7300 dmz
serve lan2 tcp 192.168.1.60 9001 lan2-9001
serve lan2 tcp 192.168.1.60 7100 o2o
serve - tcp 192.168.1.1 80 router-web
serve - tcp 0.0.0.0 23 router-telnet

nvram set wk_mode=gateway wan_proto=static wan_ifname=vlan2 wan_ipaddr=$WAN wan_netmask=255.255.255.0 \
	wan_gateway=10.0.0.1 lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 filter=on \
	log_enable=0 block_wan=0 block_loopback=0 dnsmasq_enable=0 upnp_enable=0 ipv6_enable=0 sfe=0 \
	remote_management=1 http_wanport=8000 http_lanport=80 remote_ip_any=0 remote_ip="10.0.0.3 9" \
	forward_spec="web>on>tcp>8080>192.168.1.50>80 dns>on>udp>5353>192.168.1.50>5353 ssh>off>tcp>2222>192.168.1.50>22" \
	forward_port="range>on>tcp>9000>9002>60" forward_ip="one>on>10.0.0.20>192.168.1.60" \
	dmz_enable=0 dmz_ipaddr=70 >/dev/null

check "service firewall start" service firewall start
expect_eq "forwarding on after the build" 1 "$(cat /proc/sys/net/ipv4/ip_forward)"

# answers NAME EXPECTED NS PROTO ADDR PORT [SOURCE]: the server answers EXPECTED.
answers() {
	local name=$1 want=$2
	shift 2
	expect_eq "$name" "$want" "$(ask "$@")"
}
# blocked NAME ALLOWED... -- NS PROTO ADDR PORT [SOURCE]: the server answers
# the ALLOWED ask, and says nothing to the other.
blocked() {
	local name=$1 allowed=() got
	shift
	while [ "$1" != -- ]; do allowed+=("$1"); shift; done
	shift
	got=$(ask "${allowed[@]}")
	[ -n "$got" ] || { fail "$name" "the server gave no answer where it may: ask ${allowed[*]}"; return; }
	got=$(ask "$@")
	if [ -z "$got" ]; then pass "$name"; else fail "$name" "answered: $got"; fi
}

answers "LAN->ISP: the ISP sees the WAN address" "isp $WAN" lan tcp 10.0.0.1 7000 192.168.1.50
answers "ISP->WAN:8080 reaches LAN 192.168.1.50:80" "lan80 10.0.0.1" isp tcp $WAN 8080
answers "udp: ISP->WAN:5353 reaches LAN 192.168.1.50:5353" "lan-udp 10.0.0.1" isp udp $WAN 5353
answers "range: ISP->WAN:9001 of 9000-9002 reaches host number 60 (192.168.1.60)" "lan2-9001 10.0.0.1" \
	isp tcp $WAN 9001
one_to_one() {
	local in out
	in=$(ask isp tcp 10.0.0.20 7100)
	out=$(ask lan2 tcp 10.0.0.1 7000 192.168.1.60)
	echo "ISP -> 10.0.0.20:7100: '$in'; 192.168.1.60 -> ISP: '$out'"
	[ "$in" = "o2o 10.0.0.1" ] && [ "$out" = "isp 10.0.0.20" ]
}
check "one-to-one: ISP->10.0.0.20 reaches 192.168.1.60; its own connections leave as 10.0.0.20" one_to_one
answers "hairpin: lan2->WAN:8080 reaches 192.168.1.50:80 (seen from the router)" "lan80 192.168.1.1" \
	lan2 tcp $WAN 8080 192.168.1.60
answers "remote management: 10.0.0.5, inside 10.0.0.3-9, reaches the router's web port by WAN:8000" \
	"router-web 10.0.0.5" isp tcp $WAN 8000 10.0.0.5
blocked "remote management: 10.0.0.50, outside 10.0.0.3-9, does not" isp tcp $WAN 8000 10.0.0.5 -- \
	isp tcp $WAN 8000 10.0.0.50
blocked "blocked: the disabled forward WAN:2222 does not reach LAN:22" lan2 tcp 192.168.1.50 22 -- \
	isp tcp $WAN 2222
blocked "blocked: WAN->router:23 (the LAN reaches it)" lan tcp 192.168.1.1 23 -- isp tcp $WAN 23
blocked "blocked: routed WAN->LAN 192.168.1.50:22" lan2 tcp 192.168.1.50 22 -- isp tcp 192.168.1.50 22
check "ping of the WAN address answered" ip netns exec isp ping -c 1 -W 2 $WAN

# The DMZ host takes what no forward took; the forwards keep theirs.
nvram set dmz_enable=1 >/dev/null
check "service firewall start with the DMZ host 70" service firewall start
answers "DMZ: ISP->WAN:7300 reaches the DMZ host 192.168.1.70" "dmz 10.0.0.1" isp tcp $WAN 7300
answers "DMZ: ISP->WAN:8080 still reaches the forward's host" "lan80 10.0.0.1" isp tcp $WAN 8080

check "one-to-one address 10.0.0.20 on the WAN while the firewall runs" \
	eval "ip -4 addr show dev vlan2 | grep -q 'inet 10.0.0.20/32 '"
check "service firewall stop" service firewall stop
expect_eq "after stop the one-to-one alias is gone: only the WAN address on vlan2" "$WAN/24" "$(addr4 vlan2)"
finish
