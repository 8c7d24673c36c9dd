# IPv6 on the LAN with the real daemons: radvd and dhcp6s started by our
# handlers, a LAN client that hears the advertisement (prefix, managed flag,
# MTU, DNS server) and leases the pool's first address and the router's DNS
# server with its own DHCPv6 client; a new prefix reloads the running radvd.
[ "${SANDBOX:-}" = 1 ] || exit 125
. /src/tests/lan/ipv6_fixture.sh
command -v rdisc6 >/dev/null || { echo "FATAL: rdisc6 missing: run scripts/deps.sh (ndisc6)" >&2; exit 1; }
export PATH=$PATH:$PKG

mkdir -p /var/run /var/lib/dhcpv6 /tmp/c
ln -sf /var/dhcp6c_duid /var/lib/dhcpv6/dhcp6c_duid
ln -sf /var/dhcp6s_duid /var/lib/dhcpv6/dhcp6s_duid

peer client lan0 c0
ip -6 addr add 2001:db8:1:2::1/64 dev lan0 nodad
# Both link-local addresses must have left the tentative state.
for i in $(seq 50); do
	[ -z "$(ip -6 addr show tentative dev lan0)$(ip -n client -6 addr show tentative dev c0)" ] && break
	sleep 0.1
done

nvram set lan_ifname=lan0 wan_ifname=wan0 wan_proto=dhcp wan_mtu=1500 lan_hwaddr=02:00:00:00:00:01 \
	ipv6_enable=1 ipv6_typ=ipv6pd ipv6_prefix=2001:db8:1:2:: ipv6_pf_len=64 ipv6_get_dns=2001:db8::53 \
	radvd_enable=1 dhcp6s_enable=1 dhcp6s_seq_ips=1 dnsmasq_enable=1 >/dev/null

service radvd start
service dhcp6s start
sleep 0.5
# The main process: radvd's privilege-separated child is younger.
main_radvd() { pgrep -o -x radvd; }
rpid=$(main_radvd)
expect_match "radvd runs" "^[0-9]+$" "$rpid"
check "dhcp6s runs" pgrep -x dhcp6s

ra=$(ip netns exec client rdisc6 -1 -w 2000 c0 2>&1)
expect_match "RA: the prefix" "Prefix +: 2001:db8:1:2::/64" "$ra"
expect_match "RA: managed flag" "Stateful address conf\. +: +Yes" "$ra"
expect_match "RA: MTU of the WAN less 20" "MTU +: +1480" "$ra"
expect_match "RA: DNS server" "Recursive DNS server +: 2001:db8::53" "$ra"

# The client's own DHCPv6 client asks for an address and the DNS server.
cat >/tmp/c/dhcp6c.conf <<'EOF'
interface c0 {
 send ia-na 0;
 request domain-name-servers;
 script "/tmp/c/script";
};
id-assoc na 0 { };
EOF
cat >/tmp/c/script <<'EOF'
#!/bin/sh
echo "dns=$new_domain_name_servers" >/tmp/c/env
EOF
chmod 755 /tmp/c/script
ip netns exec client "$PKG/dhcp6c" -f -c /tmp/c/dhcp6c.conf c0 >/tmp/c/log 2>&1 &
cpid=$!
for i in $(seq 100); do
	ip -n client -6 addr show dev c0 | grep -q 2001:db8:1:2::1000 && [ -s /tmp/c/env ] && break
	sleep 0.1
done
expect_match "client leased the pool's first address" "inet6 2001:db8:1:2::1000/" "$(ip -n client -6 addr show dev c0)"
expect_match "client got the router's DNS server" "dns=2001:db8:1:2::1" "$(cat /tmp/c/env 2>/dev/null)"
kill "$cpid" 2>/dev/null

nvram set ipv6_prefix=2001:db8:7:7:: >/dev/null
service radvd restart
sleep 0.5
expect_eq "new prefix: the same radvd reloaded" "$rpid" "$(main_radvd)"
expect_match "RA: the new prefix" "Prefix +: 2001:db8:7:7::/64" "$(ip netns exec client rdisc6 -1 -w 2000 c0 2>&1)"

service radvd stop
service dhcp6s stop
expect_eq "radvd stopped" "" "$(main_radvd)"
wait 2>/dev/null
finish
