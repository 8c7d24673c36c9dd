# pppd's ip-up and ip-down and the WAN's completion through the links to
# /sbin/rc, on a veth named like the session interface (this kernel has no
# PPP): settings per connection type, DNS1/DNS2, blanks, arguments missing,
# an unwritable link file, 64-bit traffic totals, the pptp MASQUERADE rule,
# and start_wan_done per type: gateway, disabled, overlap, test mode.
. /src/tests/wan/wan_fixture.sh
standins route iptables
wan_port
lan_bridge
ip link add ppp0 type veth peer name pp1 netns isp
ip link set ppp0 up
ip -n isp link set pp1 up
ln -sf /sbin/rc /tmp/ppp/ip-up
ln -sf /sbin/rc /tmp/ppp/ip-down
ln -sf /sbin/rc /tmp/frobnicate
ip addr add 10.0.0.5/24 dev vlan2

status() { "$@" > /dev/null 2>&1; echo $?; }
base() {
	nvram set wan_proto=pppoe wan_ifname=vlan2 lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 \
		action_service= wan_testmode=0 wan_ipaddr=10.0.0.5 wan_netmask=255.255.255.0 wan_gateway=10.0.0.1 \
		wan_gateway_buf=10.0.0.1 ppp_demand=0 ppp_traffic=0 wan_get_dns= >/dev/null
	rm -f /tmp/ppp/link
	ip addr flush dev ppp0
	# The peer as a PPP link would have it; an address of another label
	# keeps the route when the session's address gets its mask.
	ip addr add 10.99.0.1/32 dev ppp0 label ppp0:k
	ip route replace 10.64.0.1 dev ppp0
}

# ---- pppd's ip-up as it runs it ----
base
expect_eq "ip-up with pppd's argv and environment" 0 \
	"$(status env IFNAME=ppp0 IPLOCAL=10.64.0.2 IPREMOTE=10.64.0.1 DNS1=192.0.2.53 \
		/tmp/ppp/ip-up ppp0 /dev/pts/0 0 10.64.0.2 10.64.0.1 '')"
expect_eq "nvram get wan_get_dns" 192.0.2.53 "$(nvram get wan_get_dns)"
expect_eq "pppoe: settings" "ppp0 ppp0 10.64.0.2 255.255.255.255 10.0.0.5 10.64.0.1 vlan2 1" \
	"$(for k in pppd_pppifname pppoe_ifname wan_ipaddr wan_netmask wan_ipaddr_buf wan_gateway wan_iface wanup; do nv $k; done | tr '\n' ' ' | sed 's/ $//')"
expect_eq "pppoe: the session's address and the default route through it" "10.64.0.2/32|default via 10.64.0.1" \
	"$(addr4 ppp0 | sed 's/10.99.0.1.32 //')|$(ip route show default | sed 's/ dev ppp0//; s/ *$//')"
expect_eq "pppoe: the link file" ppp0 "$(cat /tmp/ppp/link)"
handlers > /dev/null

# ---- DNS1/DNS2, blanks, session facts ----
dns_case() {
	local what=$1 dns1=$2 dns2=$3 want=$4
	base
	local -a e=(IFNAME=ppp0 IPLOCAL=10.64.0.2)
	[ "$dns1" = - ] || e+=("DNS1=$dns1")
	[ "$dns2" = - ] || e+=("DNS2=$dns2")
	env "${e[@]}" /tmp/ppp/ip-up ppp0 /dev/pts/0 > /dev/null 2>&1
	expect_eq "wan_get_dns, $what" "$want" "$(nv wan_get_dns)"
}
cases dns_case <<'CASES'
both            | 192.0.2.53   | 192.0.2.54 | 192.0.2.53 192.0.2.54
DNS1 only       | 192.0.2.53   | -          | 192.0.2.53
DNS2 only       | -            | 192.0.2.54 | 192.0.2.54
none            | -            | -          |
blanks dropped  |  192.0.2.53  | 192.0.2.54 | 192.0.2.53 192.0.2.54
a hostile word  | $(reboot)    | 192.0.2.54 | 192.0.2.54
the same twice  | 192.0.2.53   | 192.0.2.53 | 192.0.2.53
CASES
base
env IFNAME=' ppp0 ' IPLOCAL=' 10.64.0.3 ' IPREMOTE='10.64.0.1' AC_NAME=$'isp\nnameserver 6.6.6.6\e' \
	SRV_NAME=$'svc\r' MTU=1492 /tmp/ppp/ip-up ppp0 /dev/pts/0 > /dev/null 2>&1
expect_eq "blanks dropped from IFNAME and IPLOCAL" "ppp0 10.64.0.3" "$(nv pppd_pppifname) $(nv wan_ipaddr)"
expect_eq "control characters stripped from AC_NAME, SRV_NAME; MTU" "isp nameserver 6.6.6.6|svc|1492" \
	"$(nv ppp_get_ac | tr -d '\n' | sed 's/nameserver/ nameserver/')|$(nv ppp_get_srv)|$(nv wan_run_mtu)"
base
nvram set wan_run_mtu=1500 >/dev/null
env IFNAME=ppp0 IPLOCAL='10.64.0.2;reboot' IPREMOTE=10.64.0.300 MTU=1e3 /tmp/ppp/ip-up ppp0 > /dev/null 2>&1
expect_eq "bad IPLOCAL, IPREMOTE, MTU left out" "10.0.0.5 10.0.0.1 1500" \
	"$(nv wan_ipaddr) $(nv wan_gateway) $(nv wan_run_mtu)"

# ---- per type ----
type_case() {
	local proto=$1 keys=$2 want=$3
	base
	nvram set wan_proto="$proto" pptp_get_ip= l2tp_get_ip= pppoe_ifname= >/dev/null
	calls > /dev/null
	env IFNAME=ppp0 IPLOCAL=10.64.0.2 IPREMOTE=10.64.0.1 /tmp/ppp/ip-up ppp0 /dev/pts/0 > /dev/null 2>&1
	local got= k
	for k in $keys; do got+="$(nv "$k"),"; done
	expect_eq "$proto: $keys" "$want" "$got"
}
cases type_case <<'CASES'
pppoe_dual | pppoe_ifname wan_ipaddr wan_ipaddr_buf pptp_get_ip | ppp0,10.64.0.2,10.0.0.5,,
pptp       | pppoe_ifname wan_ipaddr wan_ipaddr_buf pptp_get_ip | ,10.0.0.5,10.0.0.5,10.64.0.2,
l2tp       | pppoe_ifname wan_ipaddr l2tp_get_ip wan_gateway    | ,10.0.0.5,10.64.0.2,10.64.0.1,
3g         | pppoe_ifname wan_ipaddr wan_gateway pppd_pppifname | ,10.0.0.5,10.64.0.1,ppp0,
CASES
base
nvram set wan_proto=pptp >/dev/null
calls > /dev/null
env IFNAME=ppp0 IPLOCAL=10.64.0.2 IPREMOTE=10.64.0.1 /tmp/ppp/ip-up ppp0 /dev/pts/0 > /dev/null 2>&1
expect_eq "pptp: the old default deleted first" "route del default" "$(calls | grep '^route ' | head -1)"
expect_eq "pptp: default through the session's gateway (pptp_get_ip)" "default via 10.64.0.2" \
	"$(ip route show default | sed 's/ dev ppp0//; s/ scope link//; s/ *$//')"

# ---- failures ----
base
rm -rf /tmp/ppp/link
mkdir /tmp/ppp/link
nvram set wanup=0 >/dev/null
out=$(env IFNAME=ppp0 IPLOCAL=10.64.0.2 /tmp/ppp/ip-up ppp0 /dev/pts/0 2>&1)
expect_eq "unwritable link file: errno, reported, WAN not completed" "21|/tmp/ppp/link: Is a directory|0" \
	"$(env IFNAME=ppp0 /tmp/ppp/ip-up ppp0 > /dev/null 2>&1; echo $?)|$out|$(nv wanup)"
rmdir /tmp/ppp/link
base
expect_eq "no arguments: IFNAME alone" "0|ppp0" "$(status env IFNAME=ppp0 /tmp/ppp/ip-up)|$(cat /tmp/ppp/link)"
expect_eq "no IFNAME: refused" 22 "$(status /tmp/ppp/ip-up ppp0)"
expect_eq "IFNAME with shell text: refused" 22 "$(status env 'IFNAME=ppp0;reboot' /tmp/ppp/ip-up)"
nvram set action_service=start_firewall wan_iface=vlan2 >/dev/null
rm -f /tmp/ppp/link
expect_eq "busy: ip-up -1" 255 "$(status env IFNAME=ppp0 /tmp/ppp/ip-up ppp0)"
check_fails "busy: no link file" test -e /tmp/ppp/link
expect_eq "busy: ip-down -1" 255 "$(status /tmp/ppp/ip-down ppp0)"
nvram set action_service= >/dev/null
expect_eq "an unknown link name" "cannot find method frobnicate|255" "$( (/tmp/frobnicate 2>&1; echo "|$?") | tr -d '\n')"
handlers > /dev/null

# ---- ip-down ----
down_case() {
	local what=$1 proto=$2 traffic=$3 demand=$4 want_calls=$5
	base
	nvram set wan_proto="$proto" ppp_traffic="$traffic" ppp_demand="$demand" pptp_ifname=vlan2 \
		ppp_byte_in=5000000000 ppp_byte_out=7 pppoe_ifname=ppp0 pppd_pppifname=ppp0 l2tp_server_ip=10.0.0.78 \
		wan_gateway=10.64.0.1 >/dev/null
	touch /tmp/ppp/link
	calls > /dev/null
	handlers > /dev/null
	expect_eq "$what: ip-down 1" 1 "$(status env BYTES_RCVD=1000 BYTES_SENT=3 /tmp/ppp/ip-down ppp0 /dev/pts/0)"
	expect_eq "$what: session keys emptied, link file gone" "||no" \
		"$(nv pppoe_ifname)|$(nv pppd_pppifname)|$(test -e /tmp/ppp/link && echo yes || echo no)"
	expect_eq "$what: commands" "$want_calls" "$(calls | grep -v '^ledtool' | tr '\n' ';')"
	expect_eq "$what: handlers" "stop_ddns stop_ntpc" "$(handlers)"
}
cases down_case <<'CASES'
pppoe                 | pppoe | 0 | 0 |
pppoe, demand         | pppoe | 0 | 1 | listen br0;
pptp                  | pptp  | 0 | 0 | route del default;route add default gw 10.0.0.1;iptables -t nat -D POSTROUTING -o vlan2 -j MASQUERADE;iptables -t nat -A POSTROUTING -o vlan2 -j MASQUERADE;
l2tp                  | l2tp  | 0 | 0 |
CASES
expect_eq "l2tp: the physical gateway back" "10.0.0.1|default via 10.0.0.1" \
	"$(nv wan_gateway)|$(ip route show default dev vlan2 | sed 's/ *$//')"
base
nvram set wan_proto=pptp pptp_ifname='vlan2 -j ACCEPT' >/dev/null
calls > /dev/null
logged > /dev/null
/tmp/ppp/ip-down > /dev/null 2>&1
expect_eq "pptp: hostile pptp_ifname, no rule" "" "$(calls | grep '^iptables')"
expect_eq "pptp: logged" "ipdown: pptp_ifname is no interface name, no MASQUERADE rule" "$(logged ipdown)"
base
nvram set ppp_traffic=1 ppp_byte_in=5000000000 ppp_byte_out=7 >/dev/null
env BYTES_RCVD=1000 BYTES_SENT=3 /tmp/ppp/ip-down > /dev/null 2>&1
expect_eq "traffic totals in 64 bits" "5000001000 10" "$(nv ppp_byte_in) $(nv ppp_byte_out)"
stamp=$(nv ppp_byte_stamp)
check "traffic stamp is now" test $(( $(date +%s) - stamp )) -le 2
/tmp/ppp/ip-down > /dev/null 2>&1
expect_eq "missing counters count 0" "5000001000 10" "$(nv ppp_byte_in) $(nv ppp_byte_out)"

# The user's .ipdown scripts run twice, around the LED switch.
mkdir -p /tmp/etc/config
printf '#!/bin/sh\necho down >> /tmp/ipdown.log\n' > /tmp/etc/config/count.ipdown
chmod +x /tmp/etc/config/count.ipdown
base
/tmp/ppp/ip-down > /dev/null 2>&1
expect_eq ".ipdown scripts: two runs" 2 "$(wc -l < /tmp/ipdown.log)"
rm /tmp/etc/config/count.ipdown

# ---- start_wan_done per type ----
# A static WAN comes up from the start; the completion is what these check.
done_case() {
	local what=$1 proto=$2 settings=$3 want_default=$4 want_led=$5
	base
	nvram set wan_proto="$proto" wan_ipaddr=10.0.0.5 wan_iface=vlan2 pptp_get_ip=10.0.0.2 wanup=0 >/dev/null
	[ -n "$settings" ] && nvram set $settings >/dev/null
	ip addr flush dev vlan2
	ip addr add 10.0.0.5/24 dev vlan2
	ip route replace default via 10.0.0.1 dev vlan2 2>/dev/null
	ip route del default 2>/dev/null
	calls > /dev/null
	logged > /dev/null
	env IFNAME=vlan2 /tmp/ppp/ip-up vlan2 > /dev/null 2>&1
	expect_eq "$what: default route" "$want_default" "$(ip route show default | sed 's/ *$//')"
	expect_eq "$what: overlap signal" "$want_led" "$(calls | grep '^ledtool' | tr '\n' ' ' | sed 's/ $//')"
}
cases done_case <<'CASES'
pppoe: wan_gateway                | pppoe    | wan_gateway=10.0.0.1                           | default via 10.0.0.1 dev vlan2 |
pptp: pptp_get_ip                 | pptp     | wan_gateway=10.0.0.1                           | default via 10.0.0.2 dev vlan2 |
disabled: none                    | disabled | wan_gateway=10.0.0.1                           |                                |
gateway 0.0.0.0: none             | pppoe    | wan_gateway=0.0.0.0                            |                                |
LAN in the WAN's network: signal  | pppoe    | wan_gateway=10.0.0.1 lan_ipaddr=10.0.0.200      | default via 10.0.0.1 dev vlan2 | ledtool 5
CASES
base
nvram set wan_testmode=1 wanup=0 >/dev/null
handlers > /dev/null
expect_eq "test mode: the message, nothing done" "[WAN IF] testmode: skipping wan_done||0" \
	"$(env IFNAME=ppp0 /tmp/ppp/ip-up ppp0 2>&1)|$(handlers)|$(nv wanup)"
nvram set wan_testmode=0 >/dev/null

# The pptp user script: written whole with its final mode, run as a program.
base
nvram set wan_proto=pptp pptp_customipup='echo "ran $0" > /tmp/custom.ran' >/dev/null
env IFNAME=ppp0 IPLOCAL=10.64.0.2 /tmp/ppp/ip-up ppp0 > /dev/null 2>&1
expect_eq "pptp custom script: ran" "ran /tmp/ppp/sh_pptp_customipup" "$(cat /tmp/custom.ran 2>&1)"
expect_eq "pptp custom script: mode 0744" 744 "$(stat -c %a /tmp/ppp/sh_pptp_customipup)"
nvram set pptp_customipup= >/dev/null

# The tunnel broker's update: the URL reaches wget as one argument and no
# log or trace line; a URL that is none is refused.
url_case() {
	local what=$1 url=$2 want=
	[ "$3" = yes ] && want=$(standin_line wget "$url" -O /tmp/tunnelstat)
	base
	nvram set ipv6_enable=1 ipv6_typ=ipv6in4 "ipv6_tun_upd_url=$url" >/dev/null
	calls > /dev/null
	logged > /dev/null
	: > /tmp/trace
	env IFNAME=ppp0 /tmp/ppp/ip-up ppp0 > /dev/null 2>&1
	expect_eq "tunnel update, $what: wget" "$want" "$(calls | grep '^wget' | tr '\n' ' ' | sed 's/ $//')"
	expect_eq "tunnel update, $what: no secret in the trace or log" "" \
		"$(grep -h secret /tmp/trace /tmp/syslog.log)"
}
cases url_case <<'CASES'
https URL            | https://me:secret@broker.example/u?a=1&b=2 | yes
an option, no URL    | -Osecret                                   |
shell text           | http://x/$(touch /tmp/pwned)secret         |
CASES
check_fails "tunnel update: no shell ran" test -e /tmp/pwned
expect_match "tunnel update: a bad URL is logged" "ipv6_tun_upd_url is no http or https URL" "$(grep -h ipv6_tun_upd_url /tmp/syslog.log)"
nvram set ipv6_enable=0 >/dev/null

# An unset ipv6_enable counts as 0: no IPv6 step.
base
nvram unset ipv6_enable >/dev/null
: > /tmp/trace
env IFNAME=ppp0 IPLOCAL=10.64.0.2 /tmp/ppp/ip-up ppp0 > /dev/null 2>&1
expect_eq "ipv6_enable unset: no IPv6 command" "" "$(commands '^ip -6|dhcp6|::/0')"

# The order of the completion's calls, IPv6 native included, from the trace.
base
nvram set ipv6_enable=1 ipv6_typ=ipv6native ipv6_prefix=2001:db8:5:: wan_proto=pppoe >/dev/null
: > /tmp/trace
env IFNAME=ppp0 IPLOCAL=10.64.0.2 IPREMOTE=10.64.0.1 /tmp/ppp/ip-up ppp0 > /dev/null 2>&1
grep -E '^(handler (start|stop|restart)_|run )' /tmp/trace | sed 's/^handler //; s/^run //' |
	grep -vE '^(route|sh|insmod|rmmod|iptables|iptables-restore|wrtbwmon) ' > /tmp/order
expect_file "start_wan_done: calls in order" /src/tests/wan/wan_done.order /tmp/order
expect_eq "accept_ra written directly" 2 "$(cat /proc/sys/net/ipv6/conf/ppp0/accept_ra)"
expect_eq "IPv6 LAN address" "2001:db8:5::1/64" "$(ip -6 -o addr show dev br0 scope global | awk '{print $4}')"
finish
