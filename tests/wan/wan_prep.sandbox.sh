# The WAN start's preparation of a real port (a veth in the sandbox): MTU
# clamped per type and written back, the device MTU, the MAC address rules,
# the LAN-side setups, test mode and the dispatch per type.
. /src/tests/core/daemon_env.sh
syslog_sink
standins ifconfig udhcpc gratarp wl vconfig rmmod insmod iptables ip6tables pppd pptp xl2tpd listen
mkdir -p /var/run
ip link add v0 type veth peer name v1
ip link set v1 up
nvram set lan_ifname=br0 wan_ifname=v0 et0macaddr_safe=02:00:00:00:00:10 > /dev/null

# fresh: the port as a board leaves it before each start.
fresh() {
	ip link set v0 down
	ip link set v0 mtu 1500 address 02:00:00:00:99:99
	ip addr flush dev v0
	nvram set wan_proto=dhcp mtu_enable=0 wan_mtu=1500 mac_clone_enable=0 def_hwaddr= lan_dhcp= \
		wan_testmode=0 wl0_mode=ap wan_hwaddr= pptp_server_name=10.9.0.1 l2tp_server_name=10.9.0.1 \
		ppp_demand=0 > /dev/null
	calls > /dev/null
	logged > /dev/null
}
mac() { tr a-f A-F < /sys/class/net/v0/address; }
# The client runs in the background: its call is logged a little later.
udhcpc_call() {
	local i
	for i in $(seq 100); do [ -n "$(standin_calls udhcpc)" ] && break; sleep 0.02; done
	standin_calls udhcpc
}

# prep_case TYPE MTU_ENABLE WAN_MTU -> WAN_MTU MTU_ENABLE DEVICE_MTU
prep_case() {
	local proto=$1 enable=$2 mtu=$3 want_mtu=$4 want_enable=$5 want_dev=$6 what
	fresh
	what="$proto, mtu_enable '$enable', wan_mtu '$mtu'"
	# (a DHCP start empties the lease keys)
	nvram set "wan_proto=$proto" "mtu_enable=$enable" "wan_mtu=$mtu" wan_ipaddr=10.9.0.2 \
		wan_netmask=255.255.255.0 > /dev/null
	# (on demand xl2tpd is not asked to connect: no wait for its FIFO)
	[ "$proto" != l2tp ] || nvram set ppp_demand=1 > /dev/null
	service wan_boot start 2> /tmp/err
	expect_eq "$what: wan_mtu mtu_enable" "$want_mtu $want_enable" "$(nvram get wan_mtu) $(nvram get mtu_enable)"
	expect_eq "$what: device MTU" "$want_dev" "$(cat /sys/class/net/v0/mtu)"
	expect_eq "$what: MAC is the default WAN MAC" 02:00:00:00:00:11 "$(mac)"
	expect_eq "$what: wan_hwaddr" 02:00:00:00:00:11 "$(nvram get wan_hwaddr | tr a-f A-F)"
	expect_eq "$what: stderr" "" "$(cat /tmp/err)"
	case $proto in
	pppoe | pppoe_dual | pptp | l2tp)
		case $proto in
		pppoe*) expect_called "$what: the PPPoE session" pppd file /tmp/ppp/options.pppoe ;;
		pptp) expect_called "$what: the PPTP session" pppd file /tmp/ppp/options.pptp ;;
		l2tp) expect_called "$what: the L2TP daemon" xl2tpd ;;
		esac
		expect_called "$what: promiscuous port" ifconfig v0 allmulti promisc
		expect_called "$what: queue on the PPP face" ifconfig ppp0 txqueuelen 1000
		expect_eq "$what: port up" 1 "$(($(cat /sys/class/net/v0/flags) & 1))"
		;;
	dhcp)
		expect_called "$what: queue on the port" ifconfig v0 txqueuelen 1000
		expect_eq "$what: the DHCP client" \
			"$(standin_line udhcpc -i v0 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes -O msstaticroutes -O staticroutes)" \
			"$(udhcpc_call)"
		;;
	static | iphone)
		expect_eq "$what: the static address" 10.9.0.2/24 "$(ip -o -4 addr show dev v0 | awk '{print $4}')"
		expect_eq "$what: announced" "$(standin_line gratarp v0)" "$(standin_calls gratarp)"
		expect_not_called "$what: no DHCP client" udhcpc
		;;
	esac
}
cases prep_case <<'CASES'
pppoe      | 0 | 1400 | 1492 | 1 | 1500
pppoe      | 1 | 1500 | 1492 | 1 | 1500
pppoe      | 1 | 400  | 576  | 1 | 1500
pppoe_dual |   | 1400 | 1492 | 1 | 1500
pptp       | 0 | 1500 | 1460 | 0 | 1500
pptp       | 1 | 1000 | 1200 | 1 | 1500
l2tp       | 1 | 1300 | 1300 | 1 | 1500
dhcp       | 0 | 1400 | 1500 | 0 | 1500
dhcp       | 1 | 1400 | 1400 | 1 | 1400
dhcp       | 1 | 9000 | 9000 | 1 | 9000
dhcp       | 1 | 100  | 576  | 1 | 576
static     | 1 | 1500 | 1500 | 1 | 1500
static     | 1 | 1280 | 1280 | 1 | 1280
iphone     |   | 1280 | 1500 |   | 1500
CASES

# With wan_mtu 1500 the device keeps the MTU getMTU reports (v0_mtu here).
fresh
nvram set v0_mtu=1480 mtu_enable=1 > /dev/null
service wan_boot start
expect_eq "wan_mtu 1500: the device keeps the reported MTU" 1480 "$(cat /sys/class/net/v0/mtu)"
nvram unset v0_mtu

# mac_case SETTINGS... -> MAC (the address the port ends with)
mac_case() {
	local settings=$1 want=$2
	fresh
	# shellcheck disable=SC2086
	nvram set $settings > /dev/null
	service wan_boot start 2> /dev/null
	expect_eq "MAC with '$settings'" "$want" "$(mac)"
}
cases mac_case <<'CASES'
mac_clone_enable=1 def_hwaddr=02:AA:BB:CC:DD:01 | 02:AA:BB:CC:DD:01
mac_clone_enable=1 def_hwaddr=                  | 02:00:00:00:00:11
mac_clone_enable=1 def_hwaddr=00:00:00:00:00:00 | 02:00:00:00:00:11
mac_clone_enable=0 def_hwaddr=02:AA:BB:CC:DD:01 | 02:00:00:00:00:11
wan_proto=disabled                              | 02:00:00:00:99:99
wan_proto=disabled mac_clone_enable=1 def_hwaddr=02:AA:BB:CC:DD:01 | 02:00:00:00:99:99
CASES

# Disabled: no address written, no client; the port's own address stored.
fresh
nvram set wan_proto=disabled mtu_enable=1 wan_mtu=1400 > /dev/null
service wan_boot start
expect_eq "disabled: wan_hwaddr is the port's" 02:00:00:00:99:99 "$(nvram get wan_hwaddr | tr a-f A-F)"
expect_eq "disabled: MTU still set" 1400 "$(cat /sys/class/net/v0/mtu)"
expect_not_called "disabled: no DHCP client" udhcpc

# No MAC to be had (no system MAC, no eth0): reported, the address left alone,
# the MTU still set.
fresh
nvram set et0macaddr_safe= mtu_enable=1 wan_mtu=1400 > /dev/null
service wan_boot start 2> /tmp/err
expect_eq "no MAC: reported" "Write WAN mac fail : " "$(cat /tmp/err)"
expect_eq "no MAC: address left alone" 02:00:00:00:99:99 "$(mac)"
expect_eq "no MAC: MTU still set" 1400 "$(cat /sys/class/net/v0/mtu)"
nvram set et0macaddr_safe=02:00:00:00:00:10 > /dev/null

# The LAN bridge as DHCP client instead of a WAN.
fresh
nvram set lan_dhcp=1 > /dev/null
service wan_boot start
expect_eq "lan_dhcp: the client on the bridge" \
	"$(standin_line udhcpc -i br0 -p /var/run/udhcpc.pid -s /tmp/dhcpc -B -O routes -O msstaticroutes -O staticroutes)" \
	"$(udhcpc_call)"

# The WAN face is the LAN bridge: no port preparation; the bridge is the
# DHCP client when wan_ifname2 names it too, else the WAN is complete as it is.
lan_face_case() {
	local ifname2=$1 want=$2
	fresh
	nvram set wan_ifname=br0 "wan_ifname2=$ifname2" mtu_enable=1 wan_mtu=1400 > /dev/null
	service wan_boot start 2> /dev/null
	[ -n "$want" ] && want=$(standin_line udhcpc -i br0 -p /var/run/udhcpc.pid -s /tmp/dhcpc -B -O routes -O msstaticroutes -O staticroutes)
	expect_eq "WAN face is the bridge, wan_ifname2 '$ifname2': client" "$want" "$(udhcpc_call)"
	expect_eq "WAN face is the bridge: the port untouched" "02:00:00:00:99:99 1500" "$(mac) $(cat /sys/class/net/v0/mtu)"
	expect_eq "WAN face is the bridge: wan_mtu not clamped" 1400 "$(nvram get wan_mtu)"
}
cases lan_face_case <<'CASES'
br0  | yes
vlan1 |
CASES
nvram set wan_ifname=v0 wan_ifname2= > /dev/null

# Test mode: the notice, then a full first start.
fresh
nvram set wan_testmode=1 wan_proto=pppoe > /dev/null
service wan_redial start 2> /tmp/err
expect_eq "testmode: notice on stderr" "[SERVICE WAN] testmode" "$(cat /tmp/err)"
expect_called "testmode: PPPoE start routine reached" pppd file /tmp/ppp/options.pppoe

# Radio 0 joining a network as WAN: its SSID as one argument.
fresh
nvram set wl0_mode=infra "wl0_ssid=my net; reboot" > /dev/null
service wan_boot start
expect_eq "infra: wl calls" "$(standin_line wl infra 0)
$(standin_line wl ssid "my net; reboot")" "$(standin_calls wl)"

# A WAN port name that is no interface name reaches no command.
fresh
nvram set "wan_ifname=v0 down" wan_proto=static > /dev/null
service wan_boot start 2> /dev/null
expect_eq "bad wan_ifname: no ifconfig or gratarp call" "" "$(standin_calls ifconfig)$(standin_calls gratarp)"
nvram set wan_ifname=v0 > /dev/null
finish
