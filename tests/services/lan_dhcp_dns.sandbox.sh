# The LAN's DHCP and DNS server on real interfaces: the router's dnsmasq on br0,
# busybox udhcpc in two client namespaces (one with the fixed lease's MAC).
# Range lease, the fixed address for ever, router/DNS/domain/WINS as set, local
# names answered by the router, the lease file on /jffs, malformed fixed
# leases left out without taking DHCP down.
[ "${SANDBOX:-}" = 1 ] || exit 125
. /src/tests/core/daemon_env.sh
. /src/tests/lan/net_fixture.sh
syslog_sink
mkdir -p /var/run

ip link add br0 type bridge
ip link set br0 up
ip addr add 192.168.1.1/24 dev br0
peer pc vlan1 c0
peer printer vlan3 p0
ip link set vlan1 master br0
ip link set vlan3 master br0
ip -n printer link set p0 address 02:00:00:00:00:55

nvram set lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 lan_proto=dhcp dnsmasq_enable=1 \
	dhcp_start=192.168.1.100 dhcp_num=50 dhcp_lease=1440 wan_ifname=eth9 wan_proto=dhcp \
	wan_domain=lan lan_domain=lan router_name=gw wan_hostname=gw wan_wins=192.168.1.5 \
	jffs_mounted=1 dhcpd_usejffs=1 static_leasenum=3 \
	'static_leases=02:00:00:00:00:66=a,b=192.168.1.30 02:00:00:00:00:77=only 02:00:00:00:00:55=printer=192.168.1.20' \
	> /dev/null
service dnsmasq start > /tmp/start.out 2>&1
check "the router's dnsmasq runs" pgrep -x dnsmasq || { cat /tmp/start.out; finish; }
expect_eq "malformed fixed leases left out" "dhcp-host=02:00:00:00:00:55,printer,192.168.1.20,infinite" \
	"$(grep '^dhcp-host=' /tmp/dnsmasq.conf)"
log=$(logged dnsmasq)
expect_match "and logged" "fixed lease 0: bad MAC.*fixed lease 1: MAC, host name or address missing" "$(echo $log)"

# The client's script records what the server offered.
cat > /tmp/client.sh << 'SH'
#!/bin/sh
[ "$1" = bound ] || exit 0
ip addr add "$ip/$mask" dev "$interface"
printf '%s|%s|%s|%s|%s|%s\n' "$ip" "$router" "$dns" "$domain" "$wins" "$lease" > "/tmp/lease.$interface"
SH
chmod +x /tmp/client.sh
lease() { ip netns exec "$1" busybox udhcpc -i "$2" -n -q -t 5 -T 1 -O wins -s /tmp/client.sh > /dev/null 2>&1; }

check "pc leases" lease pc c0
IFS='|' read -r ip router dns domain wins time < /tmp/lease.c0
expect_match "pc: an address of 100-149" '^192\.168\.1\.1([0-4][0-9])$' "$ip"
expect_eq "pc: router, DNS, domain, WINS" "192.168.1.1|192.168.1.1|lan|192.168.1.5" "$router|$dns|$domain|$wins"
expect_eq "pc: 1440 minutes" 86400 "$time"

check "printer leases" lease printer p0
IFS='|' read -r ip router dns domain wins time < /tmp/lease.p0
expect_eq "printer: its fixed address" 192.168.1.20 "$ip"
expect_eq "printer: infinite lease" 4294967295 "$time"

expect_match "lease file on /jffs" "02:00:00:00:00:55 192.168.1.20" "$(cat /jffs/dnsmasq.leases)"
check_fails "no lease file in /tmp" test -s /tmp/dnsmasq.leases

resolve() { ip netns exec pc busybox nslookup "$1" 192.168.1.1 2> /dev/null | awk '/^Address/ { a = $NF } END { print a }'; }
expect_eq "printer.lan resolves via the router" 192.168.1.20 "$(resolve printer.lan)"
expect_eq "gw.lan resolves via the router" 192.168.1.1 "$(resolve gw.lan)"

service dnsmasq stop > /dev/null 2>&1
check_fails "stop: dnsmasq gone" pgrep -x dnsmasq
finish
