# Dial-up starts with recording stand-ins for pppd, pppoecd, bpalogin, vconfig,
# ping and iptables: per type, redial flag and demand the commands run, the
# settings, the files and their modes, the redial supervisor; refused values;
# the forced dial; the heartbeat login and its callbacks.
. /src/tests/wan/wan_fixture.sh
standins route iptables pppd pppoecd bpalogin ping ifconfig udhcpc
mkdir -p "$STANDIN_DIR"
cp /src/tests/wan/standins/pppoecd /src/tests/wan/standins/bpalogin "$STANDIN_DIR/"
wan_port
lan_bridge
ip addr add 10.0.0.5/24 dev vlan2
# The session's interface: a veth under pppd's name (no PPP in this kernel),
# with the placeholder addresses pppd gives a demand link.
ip link add ppp0 type veth peer name pp1 netns isp
ip link set ppp0 up
ip -n isp link set pp1 up
ip addr add 10.112.112.112 peer 10.112.112.113 dev ppp0

modules="zlib_inflate zlib_deflate slhc crc-ccitt ppp_generic bsd_comp ppp_deflate ppp_async ppp_synctty ppp_mppe pppox pppoe"
base() {
	nvram set wan_proto=pppoe wan_ifname=vlan2 lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 \
		action_service= wan_testmode=0 ppp_username=user@isp ppp_passwd=secret ppp_demand=0 ppp_idletime=5 \
		wan_vdsl=0 dtag_vlan8=0 dtag_bng=0 pptp_use_dhcp=0 ppp_redialperiod=30 wan_ipaddr=10.0.0.5 \
		wan_netmask=255.255.255.0 wan_gateway=10.0.0.1 hb_server_ip= wan_dns= tvnicfrom= pppoe_service= \
		pppoe_host_uniq= ppp_mppe= > /dev/null
	service redial stop > /dev/null 2>&1
	rm -f /tmp/ppp/options.pppoe /tmp/ppp/vdsl_vlan /tmp/bpalogin.conf /tmp/hb_connect_success
	calls > /dev/null
	logged > /dev/null
	handlers > /dev/null
}
mode() { stat -c %a "$1" 2> /dev/null; }
link_of() { readlink "$1" 2> /dev/null; }
# Background starts log their call a little later.
logged_call() { wait_for 5 grep -q "^$1" "$STANDIN_LOG"; }
modules_loaded() { standin_calls insmod | drop_fw_modules | sed 's/^insmod //' | tr '\n' ' ' | sed 's/ $//'; }

# ---- PPPoE: boot or redial, with or without demand ----
pppoe_case() {
	local how=$1 demand=$2 redial_runs=$3 addresses=$4
	base
	nvram set "ppp_demand=$demand" wan_ipaddr=1.2.3.4 > /dev/null
	service "wan_$how" start > /dev/null 2> /tmp/err
	local what="pppoe $how, demand $demand"
	expect_called "$what: pppd on its options" pppd file /tmp/ppp/options.pppoe
	expect_eq "$what: modes of /tmp/ppp and the options" "700 600" "$(mode /tmp/ppp) $(mode /tmp/ppp/options.pppoe)"
	expect_eq "$what: script links" "/sbin/rc /sbin/rc" "$(link_of /tmp/ppp/ip-up) $(link_of /tmp/ppp/ip-down)"
	expect_eq "$what: modules in order" "$modules" "$(modules_loaded)"
	expect_eq "$what: redial supervisor" "$redial_runs" "$(running redial)"
	expect_eq "$what: WAN address, mask, gateway" "$addresses" \
		"$(nv wan_ipaddr) $(nv wan_netmask) $(nv wan_gateway)"
	[ "$redial_runs" = yes ] && expect_eq "$what: supervisor link" /sbin/redial "$(link_of /tmp/ppp/redial)"
	grep -q '^connect true$' /tmp/ppp/options.pppoe && local connect=yes || local connect=no
	expect_eq "$what: demand lines" "$([ "$demand" = 1 ] && echo yes || echo no)" "$connect"
	expect_eq "$what: no password in the log" "" "$(logged | grep secret)"
}
cases pppoe_case <<'CASES'
boot   | 0 | yes | 1.2.3.4 255.255.255.0 10.0.0.1
redial | 0 | no  | 1.2.3.4 255.255.255.0 10.0.0.1
boot   | 1 | no  | 10.112.112.112 255.255.255.255 10.112.112.113
CASES

# A connect request of the web interface on a demand link: traffic to the
# placeholder peer, then the request is consumed.
base
nvram set ppp_demand=1 action_service=start_pppoe > /dev/null
service wan_boot start > /dev/null 2>&1
expect_called "demand with a connect request: one ping to the peer" ping -c 1 10.112.112.113
expect_eq "demand with a connect request: consumed" "" "$(nv action_service)"

# A demand link that never comes up: no leftover address is stored.
base
ip link set ppp0 name ppp0x
nvram set ppp_demand=1 > /dev/null
service wan_boot start > /dev/null 2> /tmp/err
expect_eq "demand link missing: addresses" "0.0.0.0 255.255.255.255 0.0.0.0" \
	"$(nv wan_ipaddr) $(nv wan_netmask) $(nv wan_gateway)"
expect_match "demand link missing: reported" "^ppp0: " "$(cat /tmp/err)"
ip link set ppp0x name ppp0

# ---- VDSL: session on <base>.0007, IPTV client on <base>.0008 ----
vdsl_start_case() {
	local vlan8=$1 bng=$2 iptv=$3
	base
	nvram set wan_vdsl=1 "dtag_vlan8=$vlan8" "dtag_bng=$bng" > /dev/null
	rm -f /tmp/dhcpc_tv
	service wan_boot start > /dev/null 2>&1
	local what="VDSL, dtag_vlan8 $vlan8, dtag_bng $bng" want
	want=$(standin_line vconfig set_name_type DEV_PLUS_VID)$'\n'$(standin_line vconfig add eth2 7)
	[ "$iptv" = yes ] && want=$(standin_line vconfig set_name_type DEV_PLUS_VID)$'\n'$(standin_line vconfig add eth2 8)$'\n'$want
	expect_eq "$what: VLANs" "$want" "$(standin_calls vconfig)"
	expect_called "$what: session VLAN up" ifconfig eth2.0007 up
	expect_eq "$what: session device" "nic-eth2.0007" "$(grep '^nic-' /tmp/ppp/options.pppoe)"
	expect_eq "$what: VLAN recorded for the stop" eth2.0007 "$(cat /tmp/ppp/vdsl_vlan)"
	if [ "$iptv" = yes ]; then
		logged_call udhcpc
		expect_eq "$what: tvnicfrom and the client's link" "eth2.0008 /sbin/rc" "$(nv tvnicfrom) $(link_of /tmp/dhcpc_tv)"
		expect_match "$what: IPTV client" "^udhcpc -i eth2.0008 -p /var/run/udhcpc_tv.pid -s /tmp/dhcpc_tv" \
			"$(standin_calls udhcpc)"
	else
		expect_eq "$what: no IPTV client" "" "$(standin_calls udhcpc)$(nv tvnicfrom)"
	fi
}
cases vdsl_start_case <<'CASES'
1 | 0 | yes
1 | 1 | no
0 | 0 | no
CASES

# ---- values that would change pppd's options are refused ----
refused_case() {
	local what=$1 key=$2 value=$3 logline=$4
	base
	rm -rf /tmp/ppp/*
	nvram set "$key=$(printf "$value")" > /dev/null
	service wan_boot start > /dev/null 2>&1
	expect_not_called "$what: no pppd" pppd
	expect_eq "$what: no plugin line under /tmp/ppp" "" "$(grep -rl 'plugin /x.so' /tmp/ppp)"
	expect_match "$what: refusal logged" "$logline" "$(logged)"
}
cases refused_case <<'CASES'
user with a plugin line     | ppp_username   | u\nplugin /x.so   | dialup: ppp_username holds a line break, refused
password with a CR          | ppp_passwd     | p\rplugin /x.so   | dialup: ppp_passwd holds a line break, refused
service with a blank        | pppoe_service  | s plugin /x.so    | dialup: pppoe_service holds a blank
mppe of two lines           | ppp_mppe       | m\nplugin /x.so   | dialup: ppp_mppe holds a line break, refused
CASES
base
nvram set ppp_passwd="$(head -c 256 /dev/zero | tr '\0' p)" > /dev/null
service wan_boot start > /dev/null 2>&1
expect_not_called "password of 256 bytes: no pppd" pppd
expect_match "password of 256 bytes: refused" "dialup: ppp_passwd is longer than 255 bytes, refused" "$(logged)"
base
nvram set ppp_passwd="$(head -c 255 /dev/zero | tr '\0' p)" > /dev/null
service wan_boot start > /dev/null 2>&1
expect_called "password of 255 bytes: pppd" pppd file /tmp/ppp/options.pppoe
expect_eq "password of 255 bytes: whole" 1 "$(grep -c "^password '$(nv ppp_passwd)'\$" /tmp/ppp/options.pppoe)"

# /tmp/ppp of another shape: a wide mode is fixed, a link is refused.
base
chmod 777 /tmp/ppp
service wan_boot start > /dev/null 2>&1
expect_eq "/tmp/ppp 0777: made private" 700 "$(mode /tmp/ppp)"
base
mv /tmp/ppp /tmp/ppp.real
mkdir -m 777 /tmp/elsewhere
ln -s /tmp/elsewhere /tmp/ppp
service wan_boot start > /dev/null 2>&1
expect_not_called "/tmp/ppp a link: no pppd" pppd
expect_eq "/tmp/ppp a link: nothing written through it" "" "$(ls /tmp/elsewhere)"
expect_match "/tmp/ppp a link: logged" "dialup: /tmp/ppp is no directory of ours, refused" "$(logged)"
rm /tmp/ppp
mv /tmp/ppp.real /tmp/ppp

# ---- dual access ----
base
nvram set wan_proto=pppoe_dual wan_iface=vlan2 wan_ipaddr_static=10.0.0.50 wan_netmask_static=255.255.255.0 \
	pptp_wan_gateway_static=10.0.0.1 wan_dns=10.0.0.53 ppp_demand=1 > /dev/null
service wan_boot start > /dev/null 2>&1
expect_called "dual static: pppd" pppd file /tmp/ppp/options.pppoe
expect_match "dual static: the port's address" "10.0.0.50/24" "$(addr4 vlan2)"
expect_match "dual static: host route to the DNS server" "10.0.0.53 via 10.0.0.1" "$(routes vlan2)"
expect_eq "dual static: persist, no demand" "persist|" \
	"$(grep -x persist /tmp/ppp/options.pppoe)|$(grep -x demand /tmp/ppp/options.pppoe)"
expect_eq "dual static: redial supervisor" yes "$(running redial)"
base
nvram set wan_proto=pppoe_dual pptp_use_dhcp=1 wan_get_dns=10.9.9.9 > /dev/null
service wan_boot start > /dev/null 2>&1
logged_call udhcpc
expect_not_called "dual over DHCP: pppd waits for the lease" pppd
expect_match "dual over DHCP: the port's client" "^udhcpc -i vlan2 " "$(standin_calls udhcpc)"
expect_eq "dual over DHCP: DNS emptied" "" "$(nv wan_get_dns)"
ip addr flush dev vlan2
ip addr add 10.0.0.5/24 dev vlan2

# ---- pppoecd on a demand link, restarted by its disconnect event ----
base
nvram set ppp_demand=1 action_service= > /dev/null
daemon oldpppoecd
nvram set pppoe_pid0="$(pgrep -x oldpppoecd)" > /dev/null
/sbin/disconnected_pppoe 0 > /dev/null 2>&1
expect_match "pppoecd: argv" "^pppoecd vlan2 -u user@isp -p secret -r [0-9]+ -t [0-9]+ -i 300 -I 10 -T 20 -P 0 -N 5 -C disconnected_pppoe -R -k$" \
	"$(standin_calls pppoecd)"
expect_eq "pppoecd: its pid report" ppp0 "$(nv pppoe_ifname0)"
expect_eq "pppoecd: links" "/sbin/rc /sbin/rc /sbin/rc" \
	"$(link_of /tmp/ppp/ip-up) $(link_of /tmp/ppp/ip-down) $(link_of /tmp/ppp/set-pppoepid)"
expect_eq "pppoecd: demand addresses" "10.112.112.112 10.112.112.113" "$(nv wan_ipaddr) $(nv wan_gateway)"
log=$(logged)
expect_match "pppoecd: logged with the password masked" "pppoecd: pppoecd vlan2 -u user@isp -p \*\*\*\* " "$log"
expect_eq "pppoecd: no password in the log" "" "$(grep secret <<< "$log")"

# ---- forced dial ----
force_case() {
	local proto=$1 gateway=$2 want=$3
	base
	nvram set "wan_proto=$proto" "wan_gateway=$gateway" hb_server_ip=10.0.0.1 > /dev/null
	service force_to_dial start > /dev/null 2>&1
	[ "$proto" = heartbeat ] && logged_call bpalogin
	expect_eq "forced dial, $proto, gateway '$gateway'" "$want" "$(calls | grep -E '^(ping|bpalogin)' | head -n 1)"
}
cases force_case <<'CASES'
pppoe     | 10.0.0.1          | ping -c 1 10.0.0.1
pppoe     | 10.0.0.1;reboot   |
heartbeat | 10.0.0.1          | bpalogin -c /tmp/bpalogin.conf
CASES
stop_daemon() { pkill -x "$1"; gone "$1"; }
stop_daemon bpalogin

# ---- heartbeat login and its callbacks ----
hb_case() {
	local how=$1 success=$2 flag=$3 redial_runs=$4
	base
	nvram set wan_proto=heartbeat hb_server_ip=10.0.0.1 hb_connect_server= hb_connect_port= > /dev/null
	rm -f /tmp/ppp/link
	[ "$success" = yes ] && touch /tmp/hb_connect_success
	service "heartbeat_$how" start > /dev/null 2>&1
	local what="heartbeat $how, earlier success $success"
	expect_eq "$what: login file mode" 600 "$(mode /tmp/bpalogin.conf)"
	expect_eq "$what: login file" "username user@isp
password secret
authserver 10.0.0.1
localport 5050
logging syslog
debuglevel 2
minheartbeatinterval 60
maxheartbeatinterval 420
connectedprog hb_connect
disconnectedprog hb_disconnect" "$(cat /tmp/bpalogin.conf)"
	expect_eq "$what: server name" 10.0.0.1 "$(nv hb_server_name)"
	wait_for 5 grep -qxF -- "$(standin_line iptables -I INPUT -i vlan2 -p udp -s 10.0.0.1 -d 10.0.0.5 --dport 5050 \
		-j ACCEPT)" "$STANDIN_LOG"
	expect_called "$what: client" bpalogin -c /tmp/bpalogin.conf $flag
	expect_eq "$what: logged in: link file, kept server and port" "vlan2 10.0.0.1 5050" \
		"$(cat /tmp/ppp/link) $(nv hb_connect_server) $(nv hb_connect_port)"
	expect_called "$what: heartbeat port opened" iptables -I INPUT -i vlan2 -p udp -s 10.0.0.1 -d 10.0.0.5 \
		--dport 5050 -j ACCEPT
	expect_eq "$what: redial supervisor" "$redial_runs" "$(running redial)"
	expect_eq "$what: no password in the log" "" "$(logged | grep secret)"
	# The login's callback goes on to complete the WAN (routes, firewall) after
	# the rule it added: the next case starts when it has ended.
	wait_for 30 eval '! pidof hb_connect'
}
cases hb_case <<'CASES'
boot   | no  |    | yes
redial | yes | -t | no
CASES

# hb_disconnect 1 keeps the WAN, any other argument takes it down.
disconnect_case() {
	local arg=$1 wan_stopped=$2
	# The earlier cases' supervisor and login client would log in again
	# (hb_connect) once they find the link gone: each case starts without them.
	service redial stop > /dev/null 2>&1
	service heartbeat stop > /dev/null 2>&1
	echo vlan2 > /tmp/ppp/link
	nvram set hb_connect_server=10.0.0.1 hb_connect_port=5050 > /dev/null
	handlers > /dev/null
	/sbin/hb_disconnect $arg > /dev/null 2>&1
	local stopped=no
	grep -qw stop_heartbeat <<< "$(handlers)" && stopped=yes
	expect_eq "hb_disconnect '$arg': WAN stopped" "$wan_stopped" "$stopped"
	expect_eq "hb_disconnect '$arg': link file and kept rule gone" "no||" \
		"$([ -e /tmp/ppp/link ] && echo yes || echo no)|$(nv hb_connect_server)|$(nv hb_connect_port)"
}
cases disconnect_case <<'CASES'
1 | no
0 | yes
  | yes
CASES

# hb_connect with values that are not what the client reports.
connect_bad_case() {
	calls > /dev/null
	/sbin/hb_connect "$@" > /dev/null 2>&1
	expect_not_called "hb_connect $*: no rule" iptables
	expect_match "hb_connect $*: refused" "hb_connect wants <port> <interface> <server address>, refused" "$(logged)"
}
connect_bad_case 5050 vlan2 '10.0.0.1;reboot'
connect_bad_case '5050;x' vlan2 10.0.0.1
connect_bad_case 5050 'vlan2 x' 10.0.0.1
connect_bad_case 5050 vlan2
finish
