# LAN bring-up on real interfaces: br0 with its members, the LAN address and
# MAC, a client on vlan1 pinging the router, /tmp/hosts, then the variants (WAN
# disabled, a routed member, a DHCP-learnt LAN gateway) and the stop.
. "$SANDBOX_DIR/lib.sh"
. /src/tests/lan/net_fixture.sh

fake_lan_sysctls
standins gratarp event
peer client vlan1 c0
peer isp vlan2 i0
ip -n client addr add 192.168.1.50/24 dev c0
# The board layout leaves its VLAN interfaces down: the start raises its members.
ip link set vlan1 down

nvram set lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 lan_hwaddr=02:00:5E:00:01:01 wan_proto=dhcp \
	wan_hostname=gw lan_domain=lan lan_gateway=0.0.0.0 >/dev/null
service lan start 2>/tmp/err
expect_eq "start: nothing on stderr" "" "$(cat /tmp/err)"
expect_eq "br0 members: the LAN side only" vlan1 "$(ports br0)"
check "the member vlan1 is up" eval 'ip -o link show vlan1 | grep -Eq "<([^>]*,)?UP[,>]"'
expect_eq "br0 address" 192.168.1.1/24 "$(addr4 br0)"
expect_eq "br0 MAC is lan_hwaddr" 02:00:5e:00:01:01 "$(cat /sys/class/net/br0/address)"
check "client pings the router" ip netns exec client ping -c 1 -W 2 192.168.1.1
expect_file "/tmp/hosts" /src/tests/lan/hosts.fixture /tmp/hosts
expect_eq "/tmp/hosts mode" 644 "$(stat -c %a /tmp/hosts)"
expect_eq "spanning tree off without a bridges entry" 0 "$(cat /sys/class/net/br0/bridge/stp_state)"
expect_eq "forward delay 15 s" 1500 "$(cat /sys/class/net/br0/bridge/forward_delay)"
expect_called "address announced" gratarp br0
expect_eq "loopback" 127.0.0.1/8 "$(addr4 lo)"
expect_match "loopback route" "127.0.0.0/8 dev lo" "$(ip route show table main)"
expect_eq "no LAN default route" "" "$(ip route show default | sed "s/ *$//")"

check_setting() { expect_eq "setting $1" "$2" "$(nvram get "$1")"; }
cases check_setting <<'CASES'
lan_ifname  | br0
wan_ifname  | vlan2
wan_ifnames | vlan2
lan_ifnames | vlan1 vlan2 ra0 ba0
et0macaddr  | 02:00:5E:00:01:01
CASES
check_sysctl() { expect_eq "/proc/sys/$1" "$2" "$(cat "/proc/sys/$1")"; }
cases check_sysctl <<'CASES'
net/bridge/bridge-nf-call-arptables  | 0
net/bridge/bridge-nf-call-ip6tables  | 0
net/bridge/bridge-nf-call-iptables   | 0
net/ipv4/neigh/default/gc_thresh1    | 1
net/ipv4/neigh/default/gc_interval   | 120
CASES

# A second start rebuilds the same bridge.
service lan start 2>/dev/null
expect_eq "restart: same members" vlan1 "$(ports br0)"
check "restart: client still pings" ip netns exec client ping -c 1 -W 2 192.168.1.1

# Without a WAN its interface is an ordinary LAN member.
nvram set wan_proto=disabled >/dev/null
service lan start 2>/dev/null
expect_eq "WAN disabled: both members" "vlan1 vlan2" "$(ports br0)"
expect_eq "WAN disabled: wan_ifname" "" "$(nvram get wan_ifname)"
expect_eq "WAN disabled: wan_ifnames" "" "$(nvram get wan_ifnames)"

# A member that is not bridged gets its own address, MTU and MAC.
nvram set wan_proto=dhcp vlan1_bridged=0 vlan1_ipaddr=10.9.0.1 vlan1_netmask=255.255.255.0 vlan1_mtu=1400 \
	vlan1_hwaddr=02:00:5E:00:09:01 >/dev/null
service lan start 2>/dev/null
expect_eq "routed vlan1: not a member" "" "$(ports br0)"
expect_eq "routed vlan1: address" 10.9.0.1/24 "$(addr4 vlan1)"
expect_eq "routed vlan1: MTU" 1400 "$(cat /sys/class/net/vlan1/mtu)"
expect_eq "routed vlan1: MAC" 02:00:5e:00:09:01 "$(cat /sys/class/net/vlan1/address)"
expect_called "routed vlan1: announced" gratarp vlan1
ip -n client addr add 10.9.0.50/24 dev c0
check "routed vlan1: client pings its address" ip netns exec client ping -c 1 -W 2 10.9.0.1
nvram unset vlan1_bridged

# A gateway learnt by DHCP replaces the configured LAN gateway.
nvram set lan_gateway=192.168.1.254 lan_dhcpgw=192.168.1.253 >/dev/null
service lan start 2>/dev/null
expect_eq "DHCP-learnt LAN gateway" "default via 192.168.1.253 dev br0" "$(ip route show default | sed "s/ *$//")"
nvram set lan_dhcpgw= >/dev/null
service lan start 2>/dev/null
expect_eq "configured LAN gateway" "default via 192.168.1.254 dev br0" "$(ip route show default | sed "s/ *$//")"

service lan stop
check_fails "stop: br0 deleted" ip link show br0
expect_match "stop: vlan1 down" "state DOWN" "$(ip link show vlan1)"
finish
