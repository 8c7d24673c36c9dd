# The LAN bridge as a DHCP client (lan_dhcp 1): the start runs udhcpc on br0
# (-B), the lease lands in the lan_dhcp* keys and on br0; the WAN keys stay;
# a release takes the lease keys away.
. /src/tests/wan/wan_fixture.sh
lan_bridge
# The upstream router on a port of br0, serving 192.168.1.0/24.
ip link add lan2 type veth peer name u0 netns isp 2> /dev/null || { ip netns add isp; ip link add lan2 type veth peer name u0 netns isp; }
ip link set lan2 master br0
ip link set lan2 up
ip -n isp link set lo up
ip -n isp link set u0 up
ip -n isp addr add 192.168.1.254/24 dev u0
ip addr flush dev br0
mkdir -p /tmp/isp
cp /usr/sbin/dnsmasq /tmp/isp/upd
ip netns exec isp /tmp/isp/upd --keep-in-foreground --no-resolv --no-hosts --bind-interfaces --interface=u0 \
	--except-interface=lo --pid-file=/tmp/isp/pid --dhcp-leasefile=/tmp/isp/leases --log-facility=/tmp/isp/log \
	--user=root --dhcp-range=192.168.1.100,192.168.1.110,255.255.255.0,2m \
	--dhcp-option=option:router,192.168.1.254 --dhcp-option=option:dns-server,192.168.1.254 \
	--dhcp-option=option:domain-name,home.example &
up_pid=$!
check "upstream DHCP server up" wait_for 5 grep -q 'DHCP, IP range' /tmp/isp/log || finish
nvram set wan_proto=disabled wan_ifname=vlan2 lan_ifname=br0 lan_dhcp=1 lan_ipaddr=192.168.1.1 \
	lan_netmask=255.255.255.0 wan_ipaddr=0.0.0.0 >/dev/null
service wan_boot start > /dev/null 2>&1
leased() { [ "$(nv dhcpc_done)" = 1 ]; }
check "lease within 10 s" wait_for 10 leased || finish
addr=$(nv lan_dhcpaddr)
expect_match "lan_dhcpaddr from the upstream range" '^192\.168\.1\.1(0[0-9]|10)$' "$addr"
expect_eq "lease keys" "255.255.255.0|192.168.1.254|192.168.1.254|home.example" \
	"$(nv lan_dhcpmask)|$(nv lan_dhcpgw)|$(nv lan_dhcpdns)|$(nv wan_get_domain)"
expect_match "address on br0" "$addr/24" "$(addr4 br0)"
expect_match "udhcpc on br0 with -B" "udhcpc -i br0 .*-B" "$(pgrep -xa udhcpc)"
expect_eq "no WAN keys from the LAN's lease" "|" "$(nv wan_ipaddr)|$(nv wan_gateway)"
check "the upstream router answers" ping -c 1 -W 2 192.168.1.254
kill -USR2 "$(cat /var/run/udhcpc.pid)"
released() { [ -z "$(nv lan_dhcpaddr)" ]; }
check "release: lease keys gone" wait_for 10 released
expect_eq "release: wan_lease 0" 0 "$(nv wan_lease)"
service wan stop > /dev/null 2>&1
kill "$up_pid"
finish
