# A static WAN: the start configures the port from the settings and completes
# at once; the ISP answers pings and names. Then the stop takes it down.
. /src/tests/wan/wan_fixture.sh
wan_port
lan_bridge
isp_dhcp
check "ISP's DNS server up" grep -q 'DHCP, IP range' /tmp/isp/log || finish
mkdir -p /tmp/etc/config
printf '#!/bin/sh\necho up >> /tmp/ipup.log\n' > /tmp/etc/config/count.ipup
chmod +x /tmp/etc/config/count.ipup
nvram set wan_proto=static wan_ifname=vlan2 lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 \
	wan_ipaddr=10.0.0.7 wan_netmask=255.255.255.0 wan_gateway=10.0.0.2 wan_dns="10.0.0.1 bad;word" \
	wan_domain=static.example mtu_enable=0 >/dev/null
service wan_boot start > /dev/null 2>&1
expect_eq "address on vlan2" "10.0.0.7/24" "$(addr4 vlan2)"
expect_eq "default through wan_gateway" "default via 10.0.0.2 dev vlan2" "$(ip route show default | sed 's/ *$//')"
expect_eq "/tmp/resolv.dnsmasq from wan_dns" "nameserver 10.0.0.1" "$(cat /tmp/resolv.dnsmasq)"
expect_eq "wanup, wan_iface" "1 vlan2" "$(nv wanup) $(nv wan_iface)"
expect_eq ".ipup ran once" up "$(cat /tmp/ipup.log)"
expect_eq "gratuitous ARP announced" "gratarp vlan2" "$(standin_calls gratarp)"
check "/tmp/.wanuptime holds the uptime" grep -Eqx '[0-9]+' /tmp/.wanuptime
check "the ISP answers" ping -c 1 -W 2 10.0.0.2
expect_eq "a name resolves through the ISP" 10.0.0.99 "$(getent ahostsv4 router.isp.example | awk 'NR == 1 { print $1 }')"
expect_eq "WAN is up, logged" "wan: WAN is up. IP: 10.0.0.7" "$(logged wan | grep 'WAN is up')"

service wan stop > /dev/null 2>&1
expect_eq "stop: wanup 0, DNS emptied" "0|" "$(nv wanup)|$(nv wan_get_dns)"
expect_match "stop: vlan2 down" "state DOWN" "$(ip link show vlan2)"
check_fails "stop: /tmp/.wanuptime removed" test -e /tmp/.wanuptime
kill "$isp_pid"
finish
