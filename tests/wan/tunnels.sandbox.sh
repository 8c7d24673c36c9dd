# PPTP and L2TP starts on a veth WAN whose ISP namespace answers DHCP and
# names: per type, redial and demand the daemons run (recorded stand-ins),
# the settings, routes, files and modes they leave; the connect request to
# xl2tpd's FIFO (missing, a regular file, no reader); refused values and
# unwritable files start no daemon; no password reaches the system log.
. /src/tests/wan/wan_fixture.sh
standins pppd pptp xl2tpd ping redial
wan_port
lan_bridge
isp_dhcp --address=/vpn.isp.example/10.0.0.99 --address=/lns.isp.example/10.0.0.98
check "ISP's DHCP and DNS server up" grep -q 'DHCP, IP range' /tmp/isp/log || finish
ln -sf "$SANDBOX_DIR/standin" /sbin/redial
rm -rf /tmp/ppp

PASS='pw"with\quote'
base() {
	nvram set wan_ifname=vlan2 lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 \
		wan_ipaddr=10.0.0.7 wan_netmask=255.255.255.0 wan_dns=10.0.0.1 mtu_enable=0 \
		pptp_server_name=vpn.isp.example pptp_wan_gateway=10.0.0.2 pptp_use_dhcp=0 \
		l2tp_server_name=lns.isp.example l2tp_wan_gateway=10.0.0.2 l2tp_use_dhcp=0 \
		pptp_server_ip= l2tp_server_ip= ppp_username=alice ppp_passwd="$PASS" ppp_demand=0 \
		ppp_idletime=5 ppp_redialperiod=30 action_service= pptp_encrypt=0 >/dev/null
	service wan stop > /dev/null 2>&1
	calls > /dev/null
	log_mark
}

# The calls of the tunnels' programs and modules since the last look, one
# line, ';' between calls.
tunnel_calls() {
	calls | drop_fw_modules | grep -E '^(pppd|pptp|xl2tpd|listen|ping|redial|insmod (gre|pptp|n_hdlc|ipv6|udp_tunnel|ip6_udp_tunnel|l2tp_[a-z]+)$)( |$)' |
		tr '\n' ';' | sed 's/;$//'
}

# A reader of xl2tpd's control FIFO, as xl2tpd keeps one: what it is asked
# lands in /tmp/l2tp-control.log.
mkdir -p /tmp/.standins.d
cat > /tmp/.standins.d/xl2tpd <<'EOF'
mkdir -p /var/run/xl2tpd
case $(cat /tmp/xl2tpd.mode 2>/dev/null) in
reader)
	rm -f /var/run/xl2tpd/l2tp-control
	mkfifo /var/run/xl2tpd/l2tp-control
	(exec 0<&- 1>&- 2>&-; cat /var/run/xl2tpd/l2tp-control >> /tmp/l2tp-control.log) &
	;;
dead) rm -f /var/run/xl2tpd/l2tp-control; mkfifo /var/run/xl2tpd/l2tp-control ;;
file) rm -f /var/run/xl2tpd/l2tp-control; echo keep > /var/run/xl2tpd/l2tp-control ;;
missing) rm -f /var/run/xl2tpd/l2tp-control ;;
esac
exit 0
EOF
echo reader > /tmp/xl2tpd.mode

# ---- dialup_start_cases: type x redial x demand ----
L2TP_MODS="insmod n_hdlc;insmod ipv6;insmod udp_tunnel;insmod ip6_udp_tunnel;insmod l2tp_core;insmod l2tp_netlink;insmod l2tp_ppp"
start_case() {
	local name=$1 proto=$2 svc=$3 demand=$4 want=$5
	base
	nvram set wan_proto="$proto" ppp_demand="$demand" >/dev/null
	rm -rf /tmp/ppp /tmp/xl2tpd /tmp/l2tp-control.log
	if [ "$svc" != wan_boot ]; then
		# A redial follows a first start: its files are there already.
		service wan_boot start > /dev/null 2>&1
		calls > /dev/null
		touch -d '2001-01-01' /tmp/ppp/* /tmp/xl2tpd/* 2> /dev/null
	fi
	service "$svc" start > /dev/null 2>&1
	want=${want//L2TP_MODS/$L2TP_MODS}
	expect_eq "$name: calls" "$want" "$(tunnel_calls)"
	if [ "$svc" != wan_boot ]; then
		expect_eq "$name: no file rewritten" "" "$(find /tmp/ppp /tmp/xl2tpd -newermt 2002-01-01 -type f 2>/dev/null)"
	fi
}
cases start_case <<'EOF'
pptp                  | pptp | wan_boot    | 0 | insmod gre;insmod pptp;pppd file /tmp/ppp/options.pptp;redial 30
pptp, demand          | pptp | wan_boot    | 1 | insmod gre;insmod pptp;pppd file /tmp/ppp/options.pptp;listen br0
pptp redial           | pptp | wan_redial  | 0 | pppd file /tmp/ppp/options.pptp
pptp redial, demand   | pptp | wan_redial  | 1 | pppd file /tmp/ppp/options.pptp;listen br0
l2tp                  | l2tp | wan_boot    | 0 | L2TP_MODS;xl2tpd;redial 30
l2tp, demand          | l2tp | wan_boot    | 1 | L2TP_MODS;xl2tpd;listen br0
l2tp redial           | l2tp | l2tp_redial | 0 | insmod n_hdlc;xl2tpd
l2tp redial, demand   | l2tp | l2tp_redial | 1 | insmod n_hdlc;xl2tpd;listen br0
EOF

# ---- PPTP over a static WAN: files, modes, settings, routes ----
base
nvram set wan_proto=pptp >/dev/null
rm -rf /tmp/ppp
service wan_boot start > /tmp/err 2>&1
expect_eq "pptp: the server resolved through the ISP" 10.0.0.99 "$(nv pptp_server_ip)"
expect_eq "pptp: only the host route to the server stays" "10.0.0.0/24,10.0.0.99 via 10.0.0.2" "$(routes vlan2)"
expect_eq "pptp: pptp_ifname" vlan2 "$(nv pptp_ifname)"
expect_eq "pptp: /tmp/ppp 700, secrets 600, options 600" "700 600 600 600" \
	"$(stat -c %a /tmp/ppp /tmp/ppp/chap-secrets /tmp/ppp/pap-secrets /tmp/ppp/options.pptp | tr '\n' ' ' | sed 's/ $//')"
expect_eq "pptp: chap-secrets, the password quoted" '"alice" * "pw\"with\\quote" *' "$(cat /tmp/ppp/chap-secrets)"
expect_eq "pptp: pap-secrets the same" "$(cat /tmp/ppp/chap-secrets)" "$(cat /tmp/ppp/pap-secrets)"
expect_eq "pptp: pty line by name" "pty 'pptp vpn.isp.example --localbind 10.0.0.7 --nolaunchpppd'" \
	"$(grep ^pty /tmp/ppp/options.pptp)"
expect_eq "pptp: script links" "/sbin/rc /sbin/rc /dev/null" \
	"$(readlink /tmp/ppp/ip-up /tmp/ppp/ip-down /tmp/ppp/connect-errors | tr '\n' ' ' | sed 's/ $//')"
expect_eq "pptp: IP forwarding on" 1 "$(cat /proc/sys/net/ipv4/ip_forward)"
log=$(logged)
check_fails "no password in the system log" grep -F -e "$PASS" -e 'pw"with' <<< "$log"
check_fails "no password on stderr" grep -F 'pw"with' /tmp/err
check_fails "no password in the trace" grep -F 'pw"with' /tmp/trace

# ---- a server that does not resolve: 0.0.0.0 stored, no route to it ----
base
nvram set wan_proto=pptp pptp_server_name=nowhere.isp.example pptp_server_ip=10.9.9.9 >/dev/null
service wan_boot start > /dev/null 2>&1
expect_eq "unresolved: pptp_server_ip 0.0.0.0" 0.0.0.0 "$(nv pptp_server_ip)"
expect_eq "unresolved: no route to the server" "10.0.0.0/24" "$(routes vlan2)"
expect_match "unresolved: logged" "nowhere|does not resolve" "$(logged pptp)"

# ---- pptp_wan_gateway 0.0.0.0: resolved, but no host route ----
base
nvram set wan_proto=pptp pptp_wan_gateway=0.0.0.0 pptp_server_name=10.0.0.99 >/dev/null
service wan_boot start > /dev/null 2>&1
expect_eq "gateway 0.0.0.0: the literal kept, no host route" "10.0.0.99|10.0.0.0/24" \
	"$(nv pptp_server_ip)|$(routes vlan2)"

# ---- PPTP over DHCP: the lease's bound event resolves the server ----
base
nvram set wan_proto=pptp pptp_use_dhcp=1 wan_ipaddr= >/dev/null
rm -rf /tmp/ppp
service wan_boot start > /dev/null 2>&1
expect_eq "pptp dhcp: the bound event's handshake" 1 "$(nv dhcpc_done)"
expect_eq "pptp dhcp: server resolved after the lease" 10.0.0.99 "$(nv pptp_server_ip)"
expect_match "pptp dhcp: pty line with the address and the lease's local address" \
	"^pty 'pptp 10\.0\.0\.99 --localbind 10\.0\.0\.1[0-9][0-9] --nolaunchpppd'$" "$(grep ^pty /tmp/ppp/options.pptp)"
expect_eq "pptp dhcp: the client stopped after the lease" no "$(running udhcpc)"
expect_eq "pptp dhcp: pppd ran on the rewritten file" "pppd file /tmp/ppp/options.pptp" "$(standin_calls pppd)"
calls > /dev/null
# A redial over DHCP still rewrites the file with the address.
nvram set pptp_server_ip=10.0.0.99 >/dev/null
touch -d 2001-01-01 /tmp/ppp/options.pptp
service wan_redial start > /dev/null 2>&1
expect_eq "pptp dhcp redial: options rewritten" 1 "$(find /tmp/ppp/options.pptp -newermt 2002-01-01 | wc -l)"

# ---- L2TP over a static WAN: files, the connect request ----
base
nvram set wan_proto=l2tp l2tp_req_chap=0 >/dev/null
rm -rf /tmp/ppp /tmp/xl2tpd /tmp/l2tp-control.log
service wan_boot start > /dev/null 2>&1
expect_eq "l2tp: the server resolved" 10.0.0.98 "$(nv l2tp_server_ip)"
expect_eq "l2tp: directories 700" "700 700 700" "$(stat -c %a /tmp/ppp /tmp/xl2tpd /var/run/xl2tpd | tr '\n' ' ' | sed 's/ $//')"
expect_eq "l2tp: xl2tpd.conf, 17 lines" 17 "$(wc -l < /tmp/xl2tpd/xl2tpd.conf)"
expect_eq "l2tp: the lac section and its lns" "[lac lns.isp.example]|lns = 10.0.0.98|require chap = no" \
	"$(sed -n '8p;9p;10p' /tmp/xl2tpd/xl2tpd.conf | tr '\n' '|' | sed 's/|$//')"
check "l2tp: options.l2tp written" grep -qx 'user "alice"' /tmp/ppp/options.l2tp
expect_eq "l2tp: files 600" "600 600 600 600" \
	"$(stat -c %a /tmp/xl2tpd/xl2tpd.conf /tmp/ppp/options.l2tp /tmp/ppp/chap-secrets /tmp/ppp/pap-secrets | tr '\n' ' ' | sed 's/ $//')"
wait_for 2 test -s /tmp/l2tp-control.log
expect_eq "l2tp: connect request on the FIFO" "c lns.isp.example" "$(cat /tmp/l2tp-control.log 2>/dev/null)"

# ---- forced dial: the user's connect request dials at once ----
forced_case() {
	local proto=$1 action=$2 want=$3
	base
	nvram set wan_proto="$proto" ppp_demand=1 action_service="$action" wan_gateway=10.0.0.2 >/dev/null
	rm -f /tmp/l2tp-control.log
	service wan_boot start > /dev/null 2>&1
	wait_for 2 test -s /tmp/l2tp-control.log
	expect_eq "forced dial $proto: what dials" "$want" \
		"$(tunnel_calls | tr ';' '\n' | grep -E '^(listen|ping)' | tr '\n' ';')$(cat /tmp/l2tp-control.log 2>/dev/null)"
	expect_eq "forced dial $proto: action_service unset" "" "$(nv action_service)"
}
cases forced_case <<'EOF'
l2tp | start_l2tp | c lns.isp.example
pptp | start_pptp | ping -c 1 10.0.0.2;
EOF

# ---- an L2TP server that does not resolve: no xl2tpd for 0.0.0.0 ----
base
nvram set wan_proto=l2tp l2tp_server_name=nowhere.isp.example >/dev/null
service wan_boot start > /dev/null 2>&1
expect_eq "l2tp unresolved: 0.0.0.0 stored, no route to it" "0.0.0.0|10.0.0.0/24" "$(nv l2tp_server_ip)|$(routes vlan2)"
expect_eq "l2tp unresolved: no xl2tpd" "" "$(calls | grep -E '^xl2tpd')"
expect_match "l2tp unresolved: logged" "does not resolve" "$(logged l2tp)"

# ---- the FIFO missing, a regular file, without a reader: never blocks ----
fifo_case() {
	local mode=$1 most=$2 want_file=$3
	base
	nvram set wan_proto=l2tp >/dev/null
	echo "$mode" > /tmp/xl2tpd.mode
	local t0=$SECONDS
	timeout 20 service wan_boot start > /dev/null 2>&1
	local rc=$? took=$((SECONDS - t0))
	expect_eq "FIFO $mode: the start ends" 0 "$rc"
	check "FIFO $mode: within ${most}s (took ${took}s)" test "$took" -le "$most"
	expect_match "FIFO $mode: logged" "connect request not taken" "$(logged l2tp)"
	case $want_file in
	regular) expect_eq "FIFO $mode: the file left alone" keep "$(cat /var/run/xl2tpd/l2tp-control)" ;;
	none) check_fails "FIFO $mode: no file made" test -e /var/run/xl2tpd/l2tp-control ;;
	fifo) check "FIFO $mode: still a FIFO" test -p /var/run/xl2tpd/l2tp-control ;;
	esac
}
cases fifo_case <<'EOF'
missing | 10 | none
file    | 5  | regular
dead    | 10 | fifo
EOF
echo reader > /tmp/xl2tpd.mode

# ---- refused values and unwritable files: no daemon ----
refuse_case() {
	local name=$1 proto=$2 setting=$3 what=$4
	base
	nvram set wan_proto="$proto" >/dev/null
	case $what in
	dir:*) rm -rf /tmp/ppp /tmp/xl2tpd; mkdir -p "${what#dir:}" ;;
	*) nvram set "$setting=$(printf "$what")" >/dev/null ;;
	esac
	service wan_boot start > /tmp/err 2>&1
	expect_eq "$name: no daemon" "" "$(calls | grep -E '^(pppd|xl2tpd|pptp) ')"
	case $what in
	dir:*) expect_match "$name: perror of the path" "^${what#dir:}: " "$(cat /tmp/err)" ;;
	*) check_fails "$name: nothing of it in /tmp/ppp" grep -rqF "plugin" /tmp/ppp ;;
	esac
	rm -rf /tmp/ppp /tmp/xl2tpd
}
cases refuse_case <<'EOF'
pptp: a line break in the user  | pptp | ppp_username     | u\nplugin /x.so
pptp: a line break in the pass  | pptp | ppp_passwd       | p\nplugin /x.so
pptp: shell text in the server  | pptp | pptp_server_name | x;plugin
l2tp: a section in the server   | l2tp | l2tp_server_name | x]\nplugin
l2tp: a line break in the user  | l2tp | ppp_username     | u\nplugin /x.so
pptp: chap-secrets unwritable   | pptp |                  | dir:/tmp/ppp/chap-secrets
pptp: options unwritable        | pptp |                  | dir:/tmp/ppp/options.pptp
l2tp: xl2tpd.conf unwritable    | l2tp |                  | dir:/tmp/xl2tpd/xl2tpd.conf
l2tp: options.l2tp unwritable   | l2tp |                  | dir:/tmp/ppp/options.l2tp
EOF
nvram set ppp_passwd="$(printf 'x%.0s' $(seq 256))" wan_proto=pptp >/dev/null
service wan_boot start > /dev/null 2>&1
expect_eq "a password of 256 bytes: no daemon" "" "$(calls | grep -E '^pppd ')"
expect_match "a password of 256 bytes: refused, logged" "ppp_passwd.*refused" "$(logged)"

# ---- the stops ----
base
nvram set wan_proto=pptp >/dev/null
service wan_boot start > /dev/null 2>&1
service pptp stop > /dev/null 2>&1
expect_eq "stop_pptp: the host route to the server gone" "10.0.0.0/24" "$(routes vlan2)"
kill "$isp_pid"
finish
