# Prefix delegation with the real DHCPv6 daemons: the ISP delegates a /56 only
# to the router's DUID (type 3 from its MAC); our client handler obtains it,
# the client's event routine stores the prefix, and radvd advertises its
# first /64 on the LAN.
[ "${SANDBOX:-}" = 1 ] || exit 125
. /src/tests/lan/ipv6_fixture.sh
command -v rdisc6 >/dev/null || { echo "FATAL: rdisc6 missing: run scripts/deps.sh (ndisc6)" >&2; exit 1; }

mkdir -p /var/run /var/lib/dhcpv6 /tmp/isp
ln -sf /var/dhcp6c_duid /var/lib/dhcpv6/dhcp6c_duid
# The firmware's client takes -n and -T <type>; Debian's does not.
standins dhcp6c
mkdir -p "$STANDIN_DIR"
cat >"$STANDIN_DIR/dhcp6c" <<EOF
args=()
while [ \$# -gt 0 ]; do
	case \$1 in
	-n) shift ;;
	-T) shift 2 ;;
	*) args+=("\$1"); shift ;;
	esac
done
exec $PKG/dhcp6c "\${args[@]}"
EOF

peer isp wan0 i0
peer client lan0 c0
for i in $(seq 50); do
	[ -z "$(ip -6 addr show tentative)$(ip -n isp -6 addr show tentative)$(ip -n client -6 addr show tentative)" ] && break
	sleep 0.1
done

cat >/tmp/isp/dhcp6s.conf <<'EOF'
host router {
	duid 00:03:00:01:02:00:00:00:00:10;
	prefix 2001:db8:aa00::/56 infinity;
};
EOF
ip netns exec isp "$PKG/dhcp6s" -f -c /tmp/isp/dhcp6s.conf i0 >/tmp/isp/log 2>&1 &
isp_pid=$!

nvram set lan_ifname=lan0 wan_ifname=wan0 wan_proto=dhcp wan_mtu=1500 et0macaddr_safe=02:00:00:00:00:10 \
	ipv6_enable=1 ipv6_typ=ipv6pd ipv6_pf_len=56 dnsipv6_interfaces=lan0 radvd_enable=1 >/dev/null
service dhcp6c start
for i in $(seq 100); do
	[ -n "$(nvram get ipv6_prefix 2>/dev/null)" ] && break
	sleep 0.1
done
expect_eq "the delegated /56 stored" "2001:db8:aa00::" "$(nvram get ipv6_prefix 2>/dev/null)"
expect_match "LAN address from the first /64" "^2001:db8:aa00:0:" "$(nvram get ipv6_rtr_addr 2>/dev/null)"

PATH=$PATH:$PKG service radvd start
expect_match "radvd file names the first /64" "prefix 2001:db8:aa00::/64" "$(cat /tmp/radvd.conf)"
expect_match "radvd advertises the first /64" "Prefix +: 2001:db8:aa00::/64" \
	"$(ip netns exec client rdisc6 -1 -w 2000 c0 2>&1)"

# Another DUID gets nothing from this ISP.
service dhcp6c stop
service radvd stop
nvram set et0macaddr_safe=02:00:00:00:00:11 >/dev/null
service dhcp6c start
sleep 2
expect_eq "another DUID: no prefix" "" "$(nvram get ipv6_prefix 2>/dev/null)"
service dhcp6c stop
kill "$isp_pid" 2>/dev/null
wait 2>/dev/null
finish
