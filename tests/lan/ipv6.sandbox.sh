# The IPv6 group on a real interface: the client's event routine run with the
# client's bare environment (settings, restarts, nothing on a repeat), the
# generated files read by the real radvd and DHCPv6 daemons, file modes, the
# DUID files and the kernel switch.
[ "${SANDBOX:-}" = 1 ] || exit 125
. /src/tests/lan/ipv6_fixture.sh

mkdir -p /var/run /var/lib/dhcpv6
ln -sf /var/dhcp6c_duid /var/lib/dhcpv6/dhcp6c_duid
ln -sf /var/dhcp6s_duid /var/lib/dhcpv6/dhcp6s_duid
# The router's daemons are recorded here; the real ones only check the files.
standins radvd dhcp6s dhcp6c insmod rmmod

peer client lan0 c0
peer isp wan0 i0
ip -6 addr add 2001:db8:1:2::1/64 dev lan0 nodad
nvram set lan_ifname=lan0 wan_ifname=wan0 wan_proto=dhcp lan_hwaddr=02:00:00:00:00:01 \
	et0macaddr_safe=02:00:00:00:00:10 ipv6_enable=1 ipv6_typ=ipv6pd ipv6_pf_len=64 \
	radvd_enable=1 dhcp6s_enable=1 dhcp6s_seq_ips=1 wan_dns=192.0.2.53 >/dev/null

# The client passes no PATH: the routine sets its own, which does not reach
# the stand-ins, so the calls that check restarts pass ours.
state() {
	env -i "$@" /sbin/dhcp6c-state
}
state_path() {
	env -i PATH="$PATH" "$@" /sbin/dhcp6c-state
}
settings() {
	local k
	for k in ipv6_rtr_addr ipv6_prefix ipv6_get_dns ipv6_get_domain ipv6_get_sip_name ipv6_get_sip_servers; do
		printf '%s=%s\n' "$k" "$(nvram get $k 2>/dev/null)"
	done
}

: >"$STANDIN_LOG"
check "event routine runs with a bare environment" state new_domain_name_servers="2001:db8::53 " \
	new_domain_name="isp.example. " REASON=REPLY
expect_eq "provider values stored, trimmed, prefix derived" "ipv6_rtr_addr=2001:db8:1:2::1
ipv6_prefix=2001:db8:1:2::
ipv6_get_dns=2001:db8::53
ipv6_get_domain=isp.example.
ipv6_get_sip_name=
ipv6_get_sip_servers=" "$(settings)"
expect_match "resolver lists the IPv6 server" "nameserver 2001:db8::53" "$(cat /tmp/resolv.dnsmasq)"

: >"$STANDIN_LOG"
state_path new_domain_name_servers="2001:db8::55" new_domain_name="isp.example. " REASON=REPLY
expect_called "radvd restarted" radvd -C /tmp/radvd.conf
expect_called "dhcp6s restarted" dhcp6s -c /tmp/dhcp6s.conf lan0

: >"$STANDIN_LOG"
state_path new_domain_name_servers="2001:db8::55" new_domain_name="isp.example. " REASON=REPLY
expect_eq "same values again: nothing restarted" "" "$(standin_calls radvd; standin_calls dhcp6s)"

: >"$STANDIN_LOG"
state_path new_domain_name_servers="2001:db8::54 bad;word" REASON=REPLY
expect_eq "new server stored, bad word dropped, absent domain unset" "2001:db8::54|" \
	"$(nvram get ipv6_get_dns)|$(nvram get ipv6_get_domain 2>/dev/null)"
expect_called "a change restarts radvd" radvd -C /tmp/radvd.conf

ip -6 addr flush dev lan0 scope global
state REASON=REPLY
expect_eq "no global address: router address unset" "" "$(nvram get ipv6_rtr_addr 2>/dev/null)"
ip -6 addr add 2001:db8:1:2::1/64 dev lan0 nodad
state new_domain_name_servers="2001:db8::53" new_domain_name="isp.example" REASON=REPLY

# The generated files as the real daemons read them.
check "radvd accepts its file" "$PKG/radvd" -c -C /tmp/radvd.conf
expect_match "radvd file: pool managed, RDNSS" "AdvManagedFlag on;.*RDNSS 2001:db8::53" "$(tr '\n' ' ' </tmp/radvd.conf)"
expect_match "dhcp6s file: IPv6 server only, pool" "domain-name-servers 2001:db8::53;.*range 2001:db8:1:2::1000 to" \
	"$(tr '\n' ' ' </tmp/dhcp6s.conf)"
"$PKG/dhcp6s" -f -c /tmp/dhcp6s.conf lan0 >/tmp/dhcp6s.out 2>&1 &
s_pid=$!
service dhcp6c start
expect_eq "client file 0600" "600" "$(stat -c %a /tmp/dhcp6c.conf)"
expect_called "client started on the WAN" dhcp6c -c /tmp/dhcp6c.conf -T LL wan0
expect_eq "client DUID: 12 bytes, type 3, the MAC" "0a 00 00 03 00 01 02 00 00 00 00 10" \
	"$(od -An -tx1 /var/dhcp6c_duid | tr -s ' ' | sed 's/^ //')"
expect_eq "server DUID from lan_hwaddr" "0a 00 00 03 00 01 02 00 00 00 00 01" \
	"$(od -An -tx1 /var/dhcp6s_duid | tr -s ' ' | sed 's/^ //')"
"$PKG/dhcp6c" -f -c /tmp/dhcp6c.conf wan0 >/tmp/dhcp6c.out 2>&1 &
c_pid=$!
sleep 2
check "dhcp6s still running on its file" kill -0 $s_pid
check "dhcp6c still running on its file" kill -0 $c_pid
kill $s_pid $c_pid 2>/dev/null
wait 2>/dev/null

nvram set dhcp6c_custom=1 dhcp6c_conf="interface wan0 { };" >/dev/null
rm -f /tmp/dhcp6c.conf
service dhcp6c start
expect_eq "own client text, 0600" "600 interface wan0 { };" "$(stat -c %a /tmp/dhcp6c.conf) $(cat /tmp/dhcp6c.conf)"

# The kernel switch, per namespace here.
switch_case() {
	nvram set ipv6_enable="$2" wan_proto="$3" >/dev/null
	service ipv6 "$4"
	expect_eq "$1" "$5" "$(cat /proc/sys/net/ipv6/conf/all/disable_ipv6) $(cat /proc/sys/net/ipv6/conf/$6/accept_ra)"
}
cases switch_case <<'EOF'
# name                       | enable | wan_proto | action | disable accept_ra | face
on: WAN takes RAs            | 1      | dhcp      | start  | 0 2               | wan0
stop: off, RAs accepted      | 1      | dhcp      | stop   | 1 1               | wan0
no WAN: the LAN takes RAs    | 1      | disabled  | start  | 0 2               | lan0
0 switches it off            | 0      | dhcp      | start  | 1 1               | wan0
EOF
expect_called "modules loaded" insmod ipv6

finish
