# The link-event callbacks through their links to /sbin/rc, on real
# interfaces: DHCP events of the WAN and of the LAN bridge, the tunnel
# branches, pppd's ip-up and ip-down, hostile values, a busy system, and the
# order in which the WAN's completion calls the other services.
. /src/tests/wan/wan_fixture.sh
standins route iptables pppd
wan_port
lan_bridge
# The session's interface: a veth under pppd's name (no PPP in this kernel).
ip link add ppp0 type veth peer name pp1 netns isp
ip link set ppp0 up
ip -n isp link set pp1 up
echo '10.0.0.77 vpn.isp.example' >> /etc/hosts
echo '10.0.0.78 lns.isp.example' >> /etc/hosts

base() {
	nvram set wan_proto=dhcp wan_ifname=vlan2 lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 \
		action_service= wan_testmode=0 ipv6_enable= >/dev/null
}
base

# lease EVENT [VAR=VALUE...]: the DHCP client's event (through /tmp/dhcpc)
# with a full lease; the arguments replace variables, VAR= leaves one out.
lease() {
	local event=$1 a k
	shift
	declare -A v=([interface]=vlan2 [ip]=10.0.0.5 [subnet]=255.255.255.0 [router]="10.0.0.1 10.0.0.2"
		[dns]="10.0.0.53 bogus" [domain]=isp.example [lease]=120 [staticroutes]="10.20.0.0/16 10.0.0.2")
	for a; do v[${a%%=*}]=${a#*=}; done
	local -a envs=()
	for k in "${!v[@]}"; do [ -n "${v[$k]}" ] && envs+=("$k=${v[$k]}"); done
	env "${envs[@]}" /tmp/dhcpc "$event"
}
# status CMD...: CMD's exit status (its output dropped).
status() { "$@" > /dev/null 2>&1; echo $?; }

wan_done_order="start_set_routes stop_upnpd stop_zebra start_zebra start_upnpd stop_wland start_wland \
restart_dnsmasq stop_openvpn_wandone start_openvpn stop_openvpnserverwan start_openvpnserverwan stop_dhcpfwd \
start_dhcpfwd stop_radvd start_radvd stop_igmprt start_igmprt start_duallink start_firewall start_wan_service \
stop_process_monitor stop_ddns start_process_monitor start_ddns"

# ---- bound, renew, update, deconfig on the WAN ----
: > /tmp/trace
logged > /dev/null
expect_eq "bound: handled" 0 "$(status lease bound)"
expect_eq "bound: address on vlan2" "10.0.0.5/24" "$(addr4 vlan2)"
expect_eq "bound: default via the first router, the option-121 route from the route script" \
	"default via 10.0.0.1,10.0.0.0/24,10.20.0.0/16 via 10.0.0.2" "$(routes vlan2)"
expect_eq "bound: route script, root's alone" "ip route replace 10.20.0.0/16 via 10.0.0.2 dev vlan2|0 600" \
	"$(cat /tmp/udhcpstaticroutes)|$(stat -c '%u %a' /tmp/udhcpstaticroutes)"
expect_eq "bound: settings" "10.0.0.5 255.255.255.0 10.0.0.1 10.0.0.53 isp.example 120 1 1" \
	"$(for k in wan_ipaddr wan_netmask wan_gateway wan_get_dns wan_get_domain wan_lease dhcpc_done wanup; do nv $k; done | tr '\n' ' ' | sed 's/ $//')"
expect_eq "bound: resolver files" "nameserver 10.0.0.53|search isp.example nameserver 10.0.0.53" \
	"$(cat /tmp/resolv.dnsmasq)|$(tr '\n' ' ' < /tmp/resolv.conf | sed 's/ $//')"
expect_match "bound: lease expiry is uptime + 120" "^[0-9]+$" "$(cat /tmp/udhcpc.expires)"
up=$(cut -d. -f1 /proc/uptime)
exp=$(cat /tmp/udhcpc.expires)
check "bound: expiry within 5 s of uptime + lease" test $((exp - up - 120)) -le 1 -a $((exp - up - 120)) -ge -5
expect_eq "bound: firewall down, then the completion in order" "stop_firewall $wan_done_order" "$(handlers)"
expect_eq "bound: logged" "dhcpc: bound: dns words that are no IPv4 address left out
wan: WAN is up. IP: 10.0.0.5" "$(logged | grep -E '^(dhcpc|wan):')"

nvram set wanup=0 >/dev/null
expect_eq "unchanged renew: handled" 0 "$(status lease renew)"
expect_eq "unchanged renew: no handler runs" "" "$(handlers)"
expect_eq "unchanged renew: dhcpc_done left unset, wanup untouched" "|0" "$(nv dhcpc_done)|$(nv wanup)"

expect_eq "DNS-only renew: handled" 0 "$(status lease renew 'dns=10.0.0.54 10.0.0.53')"
expect_eq "DNS-only renew: no reconfiguration" "" "$(handlers)"
expect_eq "DNS-only renew: the resolver follows" "nameserver 10.0.0.54 nameserver 10.0.0.53" \
	"$(tr '\n' ' ' < /tmp/resolv.dnsmasq | sed 's/ $//')"
expect_eq "DNS-only renew: no dhcpc_done" "" "$(nv dhcpc_done)"

expect_eq "changed renew: handled" 0 "$(status lease renew 'router=10.0.0.2' 'staticroutes=10.30.0.0/16 10.0.0.1')"
expect_eq "changed renew: default through the new router, the new classless route" \
	"default via 10.0.0.2,10.0.0.0/24,10.20.0.0/16 via 10.0.0.2,10.30.0.0/16 via 10.0.0.1" "$(routes vlan2)"
expect_eq "changed renew: reconfigured" "stop_firewall $wan_done_order" "$(handlers)"
expect_eq "changed renew: dhcpc_done, wanup" "1 1" "$(nv dhcpc_done) $(nv wanup)"

expect_eq "update: handled" 0 "$(status lease update domain=isp2.example lease=4294967295)"
expect_eq "update: domain stored, no reconfiguration" "isp2.example|" "$(nv wan_get_domain)|$(handlers)"
expect_eq "update: the domain set" isp2.example "$(domainname)"
expect_eq "update: an infinite lease does not overflow the expiry" 2147483647 "$(cat /tmp/udhcpc.expires)"

touch /tmp/get_lease_time /tmp/lease_time
nvram set lan_dhcpaddr=1.1.1.1 lan_dhcpgw=1.1.1.2 >/dev/null
expect_eq "deconfig: handled" 0 "$(status env interface=vlan2 /tmp/dhcpc deconfig)"
expect_eq "deconfig: address gone" "" "$(addr4 vlan2)"
expect_eq "deconfig: settings" "0.0.0.0,0.0.0.0,0.0.0.0,,0,,," \
	"$(for k in wan_ipaddr wan_netmask wan_gateway wan_get_dns wan_lease lan_dhcpaddr lan_dhcpgw; do printf '%s,' "$(nv $k)"; done)"
check_fails "deconfig: lease files removed" test -e /tmp/get_lease_time -o -e /tmp/lease_time
exp=$(cat /tmp/udhcpc.expires)
up=$(cut -d. -f1 /proc/uptime)
check "deconfig: expiry is the uptime" test $((exp - up)) -le 1 -a $((exp - up)) -ge -5

# ---- events refused ----
lease bound > /dev/null 2>&1
handlers > /dev/null
refused_case() {
	local what=$1 want=$2
	shift 2
	rm -f /tmp/pwned
	nvram set wan_ipaddr=10.0.0.5 dhcpc_done=1 >/dev/null
	logged > /dev/null
	expect_eq "$what: status" "$want" "$(status eval "$1")"
	expect_eq "$what: nothing changed" "10.0.0.5 1|" "$(nv wan_ipaddr) $(nv dhcpc_done)|$(handlers)"
	check_fails "$what: no shell ran" test -e /tmp/pwned
}
cases refused_case <<'CASES'
unknown event              | 22  | lease frobnicate
no event                   | 22  | /tmp/dhcpc
interface with shell text  | 22  | lease bound 'interface=vlan2;touch /tmp/pwned'
interface as an option     | 22  | lease bound interface=-x
no interface               | 22  | lease bound interface=
ip with a second word      | 22  | lease renew 'ip=10.0.0.6 -j ACCEPT'
ip out of range            | 22  | lease bound ip=10.0.0.256
mask not contiguous        | 22  | lease bound subnet=255.0.255.0
routers none valid         | 22  | lease bound 'router=$(touch /tmp/pwned)'
no ip on the WAN           | 22  | lease bound ip=
deconfig, bad interface    | 22  | lease deconfig 'interface=a b'
CASES
expect_eq "service dhcpc main frobnicate" 22 "$(status service dhcpc main frobnicate)"
nvram set action_service=start_firewall >/dev/null
refused_case "busy system" 255 "lease bound ip=10.0.0.9"
nvram set action_service=start_pppoe >/dev/null
expect_eq "a leftover connect request is no busy system" 0 "$(status lease renew)"
nvram set action_service= >/dev/null
logged > /dev/null
expect_eq "hostile words left out: domain, lease, dns" 0 \
	"$(status lease bound ip=10.0.0.6 'domain=x;reboot' 'lease=12x' 'dns=$(reboot) 10.0.0.53')"
expect_eq "hostile words left out: what was stored" "isp.example 120 10.0.0.53" \
	"$(nv wan_get_domain) $(nv wan_lease) $(nv wan_get_dns)"
expect_eq "hostile words left out: logged" "dhcpc: bound: dns words that are no IPv4 address left out
dhcpc: bound: domain is no host name, left out
dhcpc: bound: lease is no number of seconds, left out" "$(logged dhcpc)"
expect_eq "a bad classless route is left out, the good one kept" 0 \
	"$(status lease bound ip=10.0.0.7 'staticroutes=10.40.0.0/16 10.0.0.1;reboot 10.50.0.0/16 10.0.0.1')"
expect_eq "the route script holds the good one only" "ip route replace 10.50.0.0/16 via 10.0.0.1 dev vlan2" \
	"$(cat /tmp/udhcpstaticroutes)"
expect_eq "without option 121 the Microsoft routes" 0 \
	"$(status lease bound ip=10.0.0.8 staticroutes= 'msstaticroutes=10.60.0.0/16 10.0.0.2')"
expect_eq "msstaticroutes in the route script" "ip route replace 10.60.0.0/16 via 10.0.0.2 dev vlan2" \
	"$(cat /tmp/udhcpstaticroutes)"
handlers > /dev/null

# ---- tunnels over DHCP, heartbeat, mbim ----
tunnel_case() {
	local proto=$1 use=$2 want_handlers=$3 settings=$4 route=$5
	base
	nvram set wan_proto="$proto" "$use=1" pptp_server_name=vpn.isp.example l2tp_server_name=lns.isp.example \
		pptp_server_ip= l2tp_server_ip= wan_ipaddr=0.0.0.0 wan_gateway= >/dev/null
	ip addr flush dev vlan2
	handlers > /dev/null
	logged > /dev/null
	expect_eq "$proto over DHCP: handled" 0 "$(status lease bound ip=10.0.0.9)"
	expect_eq "$proto over DHCP: handlers" "$want_handlers" "$(handlers)"
	expect_eq "$proto over DHCP: settings" "$settings" \
		"$(nv pptp_server_ip),$(nv l2tp_server_ip),$(nv wan_gateway_buf),$(nv dhcpc_done)"
	expect_match "$proto over DHCP: routes" "$route" "$(routes vlan2)"
	expect_eq "$proto over DHCP: address" "10.0.0.9/24" "$(addr4 vlan2)"
}
cases tunnel_case <<'CASES'
pptp       | pptp_use_dhcp | stop_firewall                                 | 10.0.0.77,,10.0.0.1,1 | ^default via 10.0.0.1,.*10.0.0.53 via 10.0.0.1
l2tp       | l2tp_use_dhcp | stop_firewall start_firewall start_l2tp_boot  | ,10.0.0.78,10.0.0.1,1 | 10.0.0.53 via 10.0.0.1,10.0.0.78 via 10.0.0.1
pppoe_dual | pptp_use_dhcp | stop_firewall start_firewall                  | ,,10.0.0.1,1             | ^10.0.0.0/24$
CASES
expect_called "pppoe_dual over DHCP: the dual session is asked for" pppd file /tmp/ppp/options.pppoe
base
nvram set wan_proto=heartbeat >/dev/null
ip route replace 10.70.0.0/16 via 10.0.0.2 dev vlan2
ip route replace default via 10.0.0.2 dev vlan2
expect_eq "heartbeat: handled" 0 "$(status lease bound ip=10.0.0.10)"
expect_eq "heartbeat: firewall, wland and the login" \
	"stop_firewall start_firewall stop_wland start_wland start_heartbeat_boot" "$(handlers)"
expect_eq "heartbeat: the old default replaced" "default via 10.0.0.1" "$(ip route show default dev vlan2 | sed 's/ *$//')"
base
expect_eq "mbim: handled" 0 "$(status env interface=vlan2 /tmp/dhcpc mbim)"
expect_eq "mbim: the completion for wan_ifname" "stop_firewall $wan_done_order" "$(handlers)"
expect_eq "mbim: dhcpc_done" 1 "$(nv dhcpc_done)"

# ---- the LAN bridge as DHCP client ----
base
nvram unset dhcpc_done >/dev/null
expect_eq "LAN bridge bound: handled" 0 \
	"$(status lease bound interface=br0 ip=192.168.1.77 'router=192.168.1.254' 'dns=192.168.1.53' domain=lan.example)"
expect_eq "LAN bridge bound: lease keys" "192.168.1.77 255.255.255.0 192.168.1.254 192.168.1.53 lan.example 1" \
	"$(for k in lan_dhcpaddr lan_dhcpmask lan_dhcpgw lan_dhcpdns wan_get_domain dhcpc_done; do nv $k; done | tr '\n' ' ' | sed 's/ $//')"
expect_match "LAN bridge bound: address on br0" "192.168.1.77/24" "$(addr4 br0)"
expect_eq "LAN bridge bound: routes, DNS server, short WAN services" \
	"start_set_routes restart_dnsmasq start_wan_service stop_process_monitor stop_ddns start_process_monitor start_ddns" \
	"$(handlers)"
check "LAN bridge bound: hosts file" test -s /tmp/hosts
expect_eq "LAN bridge deconfig" 0 "$(status env interface=br0 /tmp/dhcpc deconfig)"
expect_eq "LAN bridge deconfig: lease keys gone, WAN kept" "||0|10.0.0.10" \
	"$(nv lan_dhcpaddr)|$(nv lan_dhcpgw)|$(nv wan_lease)|$(nv wan_ipaddr)"

finish
