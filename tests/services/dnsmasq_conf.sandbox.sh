# dnsmasq's own parser on every golden configuration, the installed companions
# and their modes, a real start and stop, and the settings lease script fed
# hostile client values.
[ "${SANDBOX:-}" = 1 ] || exit 125
. "$SANDBOX_DIR/lib.sh"
mkdir -p /var/run

for conf in /src/tests/services/dnsmasq/*.conf; do
	check "dnsmasq --test accepts $(basename "$conf")" dnsmasq --test -C "$conf"
done
# The parser does refuse what the writer leaves out.
printf 'interface=br0\ndhcp-host=00:11:22:33:44:66,a b,192.168.1.30,infinite\n' > /tmp/bad.conf
check_fails "dnsmasq --test refuses a bad host name" dnsmasq --test -C /tmp/bad.conf
printf 'listen-address=127.0.0.1,\n' > /tmp/bad.conf
check_fails "dnsmasq --test refuses an empty listen item" dnsmasq --test -C /tmp/bad.conf

mode() { stat -c %a "$1"; }
expect_eq "/etc/lease_update.sh 0700" 700 "$(mode /etc/lease_update.sh)"
expect_eq "/etc/rfc6761.conf" "server=/test/ server=/invalid/ server=/localhost/ server=/onion/" \
	"$(grep -v '^#' /etc/rfc6761.conf | tr '\n' ' ' | sed 's/ $//')"
expect_eq "/etc/hosts is /tmp/hosts" /tmp/hosts "$(readlink /etc/hosts)"

nvram set lan_ifname=lo lan_ipaddr=127.0.0.1 lan_netmask=255.0.0.0 lan_proto=dhcp dnsmasq_enable=1 \
	dhcp_start=127.0.0.100 dhcp_num=10 dhcp_lease=60 wan_dns=192.0.2.53 static_leasenum=2 \
	'static_leases=00:11:22:33:44:55=printer=127.0.0.20 00:11:22:33:44:66=a"b=127.0.0.21' \
	router_name=gw lan_domain=lan > /dev/null
chmod 0755 /etc/lease_update.sh
service dnsmasq start > /tmp/start.out 2>&1
check "dnsmasq runs" pgrep -x dnsmasq
expect_eq "/tmp/dnsmasq.conf 0644" 644 "$(mode /tmp/dnsmasq.conf)"
expect_eq "lease script made 0700 again" 700 "$(mode /etc/lease_update.sh)"
expect_eq "one fixed lease written" "dhcp-host=00:11:22:33:44:55,printer,127.0.0.20,infinite" \
	"$(grep '^dhcp-host=' /tmp/dnsmasq.conf)"
expect_match "hosts file names the fixed lease" "127.0.0.20	printer.lan" "$(cat /tmp/hosts)"
expect_eq "resolver file" "nameserver 192.0.2.53" "$(cat /tmp/resolv.dnsmasq)"
expect_eq "the local name answers" 127.0.0.20 \
	"$(busybox nslookup printer.lan 127.0.0.1 2> /dev/null | awk '/^Address/ { a = $NF } END { print a }')"

service dnsmasq stop > /dev/null 2>&1
check_fails "stop: dnsmasq gone" pgrep -x dnsmasq
check_fails "stop: /tmp/resolv.dnsmasq removed" test -e /tmp/resolv.dnsmasq
: > /tmp/resolv.dnsmasq
service dnsmasq stop > /dev/null 2>&1
check "stop without a daemon keeps /tmp/resolv.dnsmasq" test -e /tmp/resolv.dnsmasq
service dns_clear_resolv start > /dev/null 2>&1
expect_eq "dns_clear_resolv blanks /tmp/resolv.conf" " x" "$(cat /tmp/resolv.conf; printf x)"

# The lease script: quoted values, invalid host names become "*", keys only
# from IPv4 addresses, DHCPv6 leases ignored.
ls=/etc/lease_update.sh
DNSMASQ_LEASE_EXPIRES=1700000000 DNSMASQ_CLIENT_ID=01:aa:bb $ls add 00:11:22:33:44:55 192.168.1.120 pc1
expect_eq "add" "1700000000 00:11:22:33:44:55 192.168.1.120 pc1 01:aa:bb" "$(nvram get dnsmasq_lease_192.168.1.120)"
DNSMASQ_LEASE_EXPIRES='1;x' $ls old 00:11:22:33:44:56 192.168.1.121 'x;touch /tmp/pwned $(id)'
expect_eq "hostile host name and expiry" "0 00:11:22:33:44:56 192.168.1.121 * *" \
	"$(nvram get dnsmasq_lease_192.168.1.121)"
check_fails "nothing ran" test -e /tmp/pwned
$ls add 00:11:22:33:44:57 '1.2.3.4=x' pc3
$ls add 00:11:22:33:44:57 192.168.1.300 pc3
expect_eq "no key from a bad address" "" "$(nvram show 2> /dev/null | grep -c '^dnsmasq_lease_1\.2\|300=' | sed 's/^0$//')"
DNSMASQ_IAID=1 $ls add 00:11:22:33:44:58 2001:db8::5 pc6
expect_eq "DHCPv6 lease ignored" "" "$(nvram show 2> /dev/null | grep '^dnsmasq_lease_2001')"
expect_eq "init lists the leases" "0 00:11:22:33:44:56 192.168.1.121 * *
1700000000 00:11:22:33:44:55 192.168.1.120 pc1 01:aa:bb" "$($ls init | sort)"
$ls del 00:11:22:33:44:55 192.168.1.120 pc1
expect_eq "del" "" "$(nvram get dnsmasq_lease_192.168.1.120 2> /dev/null)"
finish
