# Stops of the WAN connections: the DHCP client by its pid file, the PPPoE
# VDSL VLAN, the host route to a PPTP/L2TP server, the link file.
. /src/tests/core/daemon_env.sh
syslog_sink
standins ifconfig vconfig
mkdir -p /var/run /tmp/ppp

# A process of our own group that any stray kill(0) or kill(-1) would hit.
sleep 600 &
bystander=$!
# One that is not the DHCP client, with a pid a stale file could name.
stranger() { ( exec -a stranger sleep 600 ) < /dev/null > /dev/null 2>&1 & echo $!; }

# dhcpc_case WHAT CONTENT: the pid file holds CONTENT (@real: a running
# udhcpc, @stale: another program, @missing: no file).
dhcpc_case() {
	local what=$1 content=$2 pid line stopped=no
	rm -f /var/run/udhcpc.pid
	case $content in
	@real) daemon udhcpc; pid=$(pgrep -x udhcpc); echo "$pid" > /var/run/udhcpc.pid ;;
	@stale) pid=$(stranger); echo "$pid" > /var/run/udhcpc.pid ;;
	@missing) ;;
	*) printf '%b' "$content" > /var/run/udhcpc.pid ;;
	esac
	service dhcpc stop
	line=$(logged udhcpc)
	case $content in
	@real)
		gone udhcpc && stopped=yes
		expect_eq "$what: the client is stopped" yes "$stopped"
		expect_eq "$what: logged" "udhcpc: udhcp client process successfully stopped" "$line"
		;;
	@missing) expect_eq "$what: nothing logged" "" "$line" ;;
	*)
		expect_eq "$what: refused and logged" \
			"udhcpc: /var/run/udhcpc.pid names no udhcp client, nothing stopped" "$line"
		;;
	esac
	case $content in
	@real | @missing) ;;
	*) [ -e /var/run/udhcpc.pid ] && fail "$what: the stale pid file is left" || pass "$what: stale pid file removed" ;;
	esac
	kill -0 "$bystander" 2> /dev/null || fail "$what: a process of our group was killed"
	if [ "$content" = @stale ]; then
		kill -0 "$pid" 2> /dev/null && pass "$what: the stranger lives" || fail "$what: the stranger was killed"
		kill "$pid"
	fi
}
cases dhcpc_case <<'CASES'
missing file   | @missing
a real client  | @real
zero           | 0\n
minus one      | -1\n
one (init)     | 1
garbage        | abc\n
number and junk| 12x
empty          |
stale          | @stale
CASES

# pppoe: pppd stopped; with VDSL only the session's VLAN <base>.0007 goes
# (base as at the start, recorded in /tmp/ppp/vdsl_vlan, else from
# wan_ifname), never wan_iface, the WAN port itself (a switch board's vlan2).
vdsl_case() {
	local vdsl=$1 ifname=$2 recorded=$3 want=$4
	nvram set wan_vdsl="$vdsl" "wan_ifname=$ifname" wan_iface=vlan2 > /dev/null
	rm -f /tmp/ppp/vdsl_vlan
	[ -n "$recorded" ] && printf '%s\n' "$recorded" > /tmp/ppp/vdsl_vlan
	calls > /dev/null
	daemon pppd
	touch /tmp/ppp/link
	service pppoe stop
	[ -n "$want" ] && want=$(standin_line ifconfig "$want" down)$'\n'$(standin_line vconfig rem "$want")
	expect_eq "pppoe stop, wan_vdsl $vdsl, wan_ifname '$ifname', recorded '$recorded'" "$want" "$(calls)"
	[ "$(running pppd)" = no ] || fail "pppoe stop leaves pppd running"
	[ -e /tmp/ppp/link ] && fail "pppoe stop leaves /tmp/ppp/link"
	[ -e /tmp/ppp/vdsl_vlan ] && fail "pppoe stop leaves the VLAN record"
}

cases vdsl_case <<'CASES'
1 | vlan2            |            | eth2.0007
1 | eth1             |            | eth1.0007
0 | vlan2            |            |
1 | vlan2            | eth3.0007  | eth3.0007
1 | vlan2            | vlan2      |
1 |                  |            |
1 | -x               |            |
1 | eth2 down;reboot |            |
1 | a/b              |            |
1 | 0123456789abcdef |            |
CASES
expect_match "a stop without a session VLAN is logged" "pppoe: no VDSL session VLAN to remove" "$(logged pppoe)"

# The tunnel stops take down the host route to the server on the physical
# link (a real one, in the sandbox's own network namespace), then the link
# file, then pppd, the tunnel daemon and the listener.
ip link add v0 type veth peer name v1
ip link set v0 up
ip link set v1 up
ip addr add 10.9.0.1/24 dev v0
tunnel_case() {
	local svc=$1 key=$2 server=$3 daemon=$4 listener=$5 route_left=$6 routes
	ip route replace default via 10.9.0.2 dev v0
	ip route replace 10.5.5.5 via 10.9.0.2 dev v0
	nvram set wan_ifname=v0 "$key=$server" > /dev/null
	touch /tmp/ppp/link
	for n in pppd "$daemon" listen; do daemon "$n"; done
	logged > /dev/null
	service "$svc" stop
	routes=$(ip route show | grep via | cut -d' ' -f1 | tr '\n' ' ')
	expect_eq "$svc stop, $key '$server': routes left" "$route_left" "${routes% }"
	[ -e /tmp/ppp/link ] && fail "$svc stop leaves /tmp/ppp/link"
	expect_eq "$svc stop: daemons in order" "pppd: daemon successfully stopped
$daemon: daemon successfully stopped
listen: $listener successfully stopped" "$(logged | grep -v 'not an IPv4')"
}
cases tunnel_case <<'CASES'
pptp | pptp_server_ip | 10.5.5.5   | pptp   | activity daemon       | default
pptp | pptp_server_ip |            | pptp   | activity daemon       | default 10.5.5.5
pptp | pptp_server_ip | 0.0.0.0    | pptp   | activity daemon       | default 10.5.5.5
pptp | pptp_server_ip | 10.5.5.5 x | pptp   | activity daemon       | default 10.5.5.5
l2tp | l2tp_server_ip | 10.5.5.5   | xl2tpd | connectivity listener | default
l2tp | l2tp_server_ip | vpn.isp    | xl2tpd | connectivity listener | default 10.5.5.5
CASES
nvram set pptp_server_ip=
service pptp stop
expect_eq "an empty server address is logged" \
	"pptp: pptp_server_ip is not an IPv4 address, no server route removed" "$(logged)"

# The heartbeat login's stops all end bpalogin and the link file.
for svc in heartbeat_boot heartbeat_redial; do
	daemon bpalogin
	touch /tmp/ppp/link
	service $svc stop
	expect_eq "$svc stops bpalogin" "bpalogin: bpalogin successfully stopped" "$(logged)"
	[ -e /tmp/ppp/link ] && fail "$svc stop leaves /tmp/ppp/link"
done
# The WAN stop: the stops in their order (the handler trace against the
# fixture), then the flags, files and settings, and the face taken down.
mkdir -p /sys/class/leds/board:connected
echo 1 > /sys/class/leds/board:connected/brightness
echo none > /sys/class/leds/board:connected/trigger
ip link set v0 up
stop_wan_case() {
	local proto=$1 face=$2
	nvram set "wan_proto=$proto" wan_ifname=v0 wanup=1 wan_get_dns=192.0.2.53 pppd_pppifname=ppp1 > /dev/null
	touch /tmp/.wanuptime
	daemon udhcpc
	pgrep -x udhcpc > /var/run/udhcpc.pid
	calls > /dev/null
	rm -f /tmp/trace
	ORVANE_DEBUG=3 ORVANE_DEBUG_LOG=/tmp/trace service wan stop
	expect_eq "$proto stop: the stops in order" \
		"$(sed "s/@FACE@/$face/" /src/tests/wan/stop_wan.trace)" "$(grep -E '^(handler|routine) ' /tmp/trace)"
	expect_eq "$proto stop: wanup" 0 "$(nvram get wanup)"
	expect_eq "$proto stop: wan_get_dns" "" "$(nvram get wan_get_dns)"
	expect_eq "$proto stop: pppd_pppifname" "" "$(nvram get pppd_pppifname)"
	expect_eq "$proto stop: connection LED off" 0 "$(cat /sys/class/leds/board:connected/brightness)"
	[ -e /tmp/.wanuptime ] && fail "$proto stop: /tmp/.wanuptime left" || pass "$proto stop: /tmp/.wanuptime removed"
	gone udhcpc && pass "$proto stop: DHCP client stopped" || fail "$proto stop: DHCP client stopped"
	expect_called "$proto stop: the face down" ifconfig "$face" down
	logged > /dev/null
	echo 1 > /sys/class/leds/board:connected/brightness
}
cases stop_wan_case <<'CASES'
dhcp  | v0
pppoe | ppp1
CASES
expect_eq "DHCP stop: the port is down" 0 "$(($(cat /sys/class/net/v0/flags) & 1))"

# Stopped with nothing running, the settings still go.
nvram set wan_proto=dhcp wan_get_dns=192.0.2.53 > /dev/null
rm -f /var/run/udhcpc.pid
service wan stop
expect_eq "idle stop: wan_get_dns emptied" "" "$(nvram get wan_get_dns)"

kill "$bystander"
finish
