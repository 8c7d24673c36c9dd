#!/bin/sh
# Kernel features the router is built on, each proven with traffic where
# traffic can prove it: VLAN filtering on a bridge, 802.1Q and 802.1ad
# sub-interfaces, a sit tunnel, legacy iptables NAT, an htb tree with
# fq_codel/sfq leaves behind an fw filter, and a labelled block2mtd flash
# whose jffs2 keeps a file from the first boot to the second.
# vm: modules 8021q sit block2mtd mtdblock jffs2
# vm: disk flash 8M jffs2
# vm: append block2mtd.block2mtd=/dev/vda,65536,orvane
# vm: boots 2

in_ns() { ip netns exec "$@"; }

# veth NS DEV [ADDR]: a veth pair, DEV here and eth0 in namespace NS
veth() {
	ip netns add "$1" 2>/dev/null
	ip -n "$1" link set lo up
	ip link add "$2" type veth peer name eth0 netns "$1"
	ip link set "$2" up
	ip -n "$1" link set eth0 up
	[ -z "${3:-}" ] || ip -n "$1" addr add "$3" dev eth0
}

# bridge_vlans: three access ports (a, b in VLAN 10, c in VLAN 20) and a
# trunk carrying VLAN 10 tagged to namespace t.
bridge_vlans() {
	ip link add br0 type bridge vlan_filtering 1
	veth a pa 192.168.50.1/24
	veth b pb 192.168.50.2/24
	veth c pc 192.168.50.3/24
	veth t pt
	ip -n t link add link eth0 name eth0.10 type vlan id 10
	ip -n t addr add 192.168.50.4/24 dev eth0.10
	ip -n t link set eth0.10 up
	for p in pa pb pc pt; do
		ip link set "$p" master br0
		bridge vlan del dev "$p" vid 1
	done
	bridge vlan add dev pa vid 10 pvid untagged
	bridge vlan add dev pb vid 10 pvid untagged
	bridge vlan add dev pc vid 20 pvid untagged
	bridge vlan add dev pt vid 10
	ip link set br0 up
}

# stacked_vlans: 802.1Q, and 802.1ad outer with 802.1Q inner (QinQ), over
# a veth to namespace q; plus a sit tunnel over the same link.
stacked_vlans() {
	veth q v0 10.30.0.1/24
	ip addr add 10.30.0.2/24 dev v0
	for side in ip "ip -n q"; do
		dev=$([ "$side" = ip ] && echo v0 || echo eth0)
		$side link add link "$dev" name vq type vlan id 10
		$side link add link "$dev" name vad type vlan proto 802.1ad id 100
		$side link add link vad name vqinq type vlan id 20
		$side link set vq up
		$side link set vad up
		$side link set vqinq up
	done
	ip addr add 10.10.0.1/24 dev vq
	ip -n q addr add 10.10.0.2/24 dev vq
	ip addr add 10.20.0.1/24 dev vqinq
	ip -n q addr add 10.20.0.2/24 dev vqinq
}

sit_tunnel() {
	ip link add sit1 type sit local 10.30.0.2 remote 10.30.0.1 ttl 64
	ip -n q link add sit1 type sit local 10.30.0.1 remote 10.30.0.2 ttl 64
	ip link set sit1 up
	ip -n q link set sit1 up
	ip addr add fd00:30::1/64 dev sit1 nodad
	ip -n q addr add fd00:30::2/64 dev sit1 nodad
}

# nat_and_qos: LAN namespace -> router -> WAN namespace, MASQUERADE on
# wan0; egress on wan0 shaped by htb, fwmark 0x10 (ICMP) to class 1:10.
nat_and_qos() {
	veth lan lan0 192.168.1.100/24
	ip addr add 192.168.1.1/24 dev lan0
	ip -n lan route add default via 192.168.1.1
	# the WAN side has no route back to the LAN: only NAT brings replies home
	veth wan wan0 10.0.0.1/24
	ip addr add 10.0.0.2/24 dev wan0
	sysctl -qw net.ipv4.ip_forward=1
	cat >/tmp/rules <<-'EOF'
		*nat
		:PREROUTING ACCEPT [0:0]
		:INPUT ACCEPT [0:0]
		:OUTPUT ACCEPT [0:0]
		:POSTROUTING ACCEPT [0:0]
		-A POSTROUTING -o wan0 -j MASQUERADE
		COMMIT
		*mangle
		:PREROUTING ACCEPT [0:0]
		:INPUT ACCEPT [0:0]
		:FORWARD ACCEPT [0:0]
		:OUTPUT ACCEPT [0:0]
		:POSTROUTING ACCEPT [0:0]
		-A POSTROUTING -o wan0 -p icmp -j MARK --set-mark 0x10
		COMMIT
		*filter
		:INPUT ACCEPT [0:0]
		:FORWARD DROP [0:0]
		:OUTPUT ACCEPT [0:0]
		-A FORWARD -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT
		-A FORWARD -i lan0 -o wan0 -j ACCEPT
		COMMIT
	EOF
}

htb_tree() {
	tc qdisc add dev wan0 root handle 1: htb default 20
	tc class add dev wan0 parent 1: classid 1:1 htb rate 100mbit
	tc class add dev wan0 parent 1:1 classid 1:10 htb rate 50mbit ceil 100mbit prio 0
	tc class add dev wan0 parent 1:1 classid 1:20 htb rate 50mbit ceil 100mbit prio 1
	tc qdisc add dev wan0 parent 1:10 handle 10: fq_codel
	tc qdisc add dev wan0 parent 1:20 handle 20: sfq perturb 10
	tc filter add dev wan0 parent 1: protocol ip prio 1 handle 0x10 fw flowid 1:10
}

# packets sent by htb class $1 on wan0
class_pkts() {
	tc -s class show dev wan0 | awk -v c="$1" '$1 == "class" {f = ($3 == c)} f && $1 == "Sent" {print $4; exit}'
}

shaped() {
	ping -c 3 -i 0.2 -W 2 10.0.0.1 >/dev/null &&
		[ "$(class_pkts 1:10)" -ge 3 ] && [ "$(class_pkts 1:20)" -ge 1 ]
}

masqueraded() {
	in_ns wan socat TCP-LISTEN:7000,reuseaddr,fork SYSTEM:'echo peer=$SOCAT_PEERADDR' &
	wait_for 5 eval 'in_ns wan ss -ltn | grep -q ":7000 "' &&
		in_ns lan socat -T 3 - TCP:10.0.0.1:7000,connect-timeout=3 </dev/null | grep -x peer=10.0.0.2
}

network_checks() {
	check "bridge with vlan_filtering 1 and per-port VLANs" bridge_vlans
	check "bridge reports vlan_filtering on" grep -qx 1 /sys/class/net/br0/bridge/vlan_filtering
	check "access ports in VLAN 10 reach each other" in_ns a ping -c 1 -W 2 192.168.50.2
	check "a VLAN 20 port is cut off from VLAN 10" eval '! in_ns a ping -c 1 -W 1 192.168.50.3'
	check "a tagged trunk port carries VLAN 10 to an 802.1Q interface" in_ns t ping -c 1 -W 2 192.168.50.1

	check "802.1Q and 802.1ad/802.1Q (QinQ) sub-interfaces" stacked_vlans
	check "ip shows vq as 802.1Q id 10" eval 'ip -d link show vq | grep -q "vlan protocol 802.1Q id 10 "'
	check "ip shows vad as 802.1ad id 100" eval 'ip -d link show vad | grep -q "vlan protocol 802.1ad id 100 "'
	check "traffic crosses the 802.1Q link" ping -c 1 -W 2 10.10.0.2
	check "traffic crosses the 802.1ad+802.1Q link" ping -c 1 -W 2 10.20.0.2

	check "sit tunnel over IPv4" sit_tunnel
	check "IPv6 crosses the sit tunnel" ping -6 -c 1 -W 2 fd00:30::2

	check "LAN/WAN namespaces and a firewall file" nat_and_qos
	check "iptables-legacy-restore loads nat, mangle and filter" iptables-legacy-restore /tmp/rules
	check "tables exist in the legacy backend" eval 'grep -qx nat /proc/net/ip_tables_names'
	check "htb tree with fq_codel and sfq leaves and an fw filter" htb_tree
	check "marked ICMP goes to class 1:10 via fw, the rest to 1:20" shaped
	check "the WAN server sees the LAN client as 10.0.0.2 (MASQUERADE)" masqueraded
	check "conntrack lists the masqueraded connection" eval 'conntrack -L 2>/dev/null | grep -q "dport=7000"'
}

mtd_index() { sed -n 's/^mtd\([0-9]*\):.*"orvane".*/\1/p' /proc/mtd; }

flash_checks() {
	check "block2mtd takes the label: /proc/mtd lists \"orvane\"" grep -q '"orvane"' /proc/mtd
	mtd=$(mtd_index)
	check "mtdblock$mtd appears" wait_for 5 test -b "/dev/mtdblock$mtd"
	check "jffs2 mounts from the flash" mount -t jffs2 "/dev/mtdblock$mtd" /jffs
	if [ "$VMTEST_BOOT" = 1 ]; then
		check "the fresh flash is empty" eval '[ -z "$(ls -A /jffs)" ]'
		check "a file is written to /jffs" eval 'echo kept-across-boots >/jffs/persist && sync'
	else
		check "the file written on boot 1 is still there" grep -qx kept-across-boots /jffs/persist
	fi
	check "jffs2 unmounts" umount /jffs
}

if [ "$VMTEST_BOOT" = 1 ]; then
	check "install tree programs find their libraries" tree_resolves
	network_checks
fi
flash_checks
