# A DHCP WAN against a real ISP: busybox udhcpc started by the WAN start,
# dnsmasq as the ISP's server. The lease, the default route through the first
# router, the classless route, the resolver files, the .ipup scripts once, a
# name resolved through /tmp/resolv.conf, wanup; an unchanged renewal that
# redoes nothing, a release that deconfigures, a redial, a clean stop.
. /src/tests/wan/wan_fixture.sh
wan_port
lan_bridge
isp_dhcp
check "ISP's DHCP and DNS server up" grep -q 'DHCP, IP range' /tmp/isp/log || finish
mkdir -p /tmp/etc/config
printf '#!/bin/sh\necho "$(nvram get wan_ipaddr)" >> /tmp/ipup.log\n' > /tmp/etc/config/count.ipup
chmod +x /tmp/etc/config/count.ipup
nvram set wan_proto=dhcp wan_ifname=vlan2 lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 \
	wan_hostname=orvane-test mtu_enable=0 >/dev/null

leased() { [ "$(nv wanup)" = 1 ]; }
service wan_boot start > /dev/null 2>&1
check "lease within 10 s" wait_for 10 leased || finish
ip=$(nv wan_ipaddr)
expect_match "lease: an address of the ISP's range" '^10\.0\.0\.1[0-4][0-9]$|^10\.0\.0\.150$' "$ip"
expect_eq "lease: on vlan2" "$ip/24" "$(addr4 vlan2)"
expect_eq "lease: keys" "255.255.255.0|10.0.0.1|10.0.0.1|isp.example|120" \
	"$(nv wan_netmask)|$(nv wan_gateway)|$(nv wan_get_dns)|$(nv wan_get_domain)|$(nv wan_lease)"
expect_eq "default via the first router" "default via 10.0.0.1 dev vlan2" "$(ip route show default | sed 's/ *$//')"
expect_eq "the option-121 route" "10.20.0.0/16 via 10.0.0.2 dev vlan2" \
	"$(ip route show 10.20.0.0/16 | sed 's/ *$//')"
expect_eq "/tmp/resolv.dnsmasq" "nameserver 10.0.0.1" "$(cat /tmp/resolv.dnsmasq)"
expect_eq ".ipup ran once" "$ip" "$(cat /tmp/ipup.log)"
expect_eq "a name resolves through /tmp/resolv.conf" "10.0.0.99" \
	"$(getent ahostsv4 router.isp.example | awk 'NR == 1 { print $1 }')"
expect_eq "wanup" 1 "$(nv wanup)"
expect_eq "dhcpc_done" 1 "$(nv dhcpc_done)"
expect_eq "WAN is up, logged" "wan: WAN is up. IP: $ip" "$(logged wan | grep 'WAN is up')"

# Renewal with the same lease: nothing is done again.
pid=$(cat /var/run/udhcpc.pid)
: > /tmp/trace
renews=$(grep -c DHCPACK /tmp/isp/log)
kill -USR1 "$pid"
acks_above() { [ "$(grep -c DHCPACK /tmp/isp/log)" -gt "$1" ]; }
check "renewal acknowledged" wait_for 10 acks_above "$renews"
sleep 0.5
expect_eq "unchanged renewal: no handler ran" "" "$(handlers)"
expect_eq "unchanged renewal: .ipup not run again" 1 "$(wc -l < /tmp/ipup.log)"
expect_eq "unchanged renewal: the address kept" "$ip/24" "$(addr4 vlan2)"

# Release: the lease goes away.
kill -USR2 "$pid"
released() { [ "$(nv wan_ipaddr)" = 0.0.0.0 ]; }
check "release deconfigures" wait_for 10 released
expect_eq "release: no address on vlan2" "" "$(addr4 vlan2)"
expect_eq "release: no default route" "" "$(ip route show default)"
expect_eq "release: keys" "0.0.0.0|0.0.0.0||0" "$(nv wan_gateway)|$(nv wan_netmask)|$(nv wan_get_dns)|$(nv wan_lease)"

# Redial: a new client, a new lease.
nvram set wanup=0 >/dev/null
service wan_redial start > /dev/null 2>&1
check "redial: lease again" wait_for 10 leased
expect_eq "redial: address and default route" "$ip/24|default via 10.0.0.1 dev vlan2" \
	"$(addr4 vlan2)|$(ip route show default | sed 's/ *$//')"
expect_eq "redial: one client" 1 "$(pgrep -xc udhcpc)"

# Stop: the client ends, the WAN is down, the ISP's server lives.
service wan stop > /dev/null 2>&1
check "stop: no udhcpc left" gone udhcpc
expect_eq "stop: wanup" 0 "$(nv wanup)"
check_fails "stop: /tmp/.wanuptime removed" test -e /tmp/.wanuptime
check "stop: the ISP's server still runs" kill -0 "$isp_pid"
kill "$isp_pid"
finish
