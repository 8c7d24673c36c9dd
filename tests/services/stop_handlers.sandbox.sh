# Stop handlers of the network services: which daemons they stop, which
# files go and which stay, and the firewall and bridge rules they undo.
. /src/tests/core/daemon_env.sh
syslog_sink
standins iptables ip6tables ebtables rmmod
ln -sf "$SANDBOX_DIR/standin" /usr/bin/controlovpnwdog.sh

OVPNCL="/tmp/openvpncl/ca.crt /tmp/openvpncl/client.crt /tmp/openvpncl/client.key /tmp/openvpncl/ta.key
 /tmp/openvpncl/cert.p12 /tmp/openvpncl/static.key /tmp/openvpncl/openvpn.conf /tmp/openvpncl/route-up.sh
 /tmp/openvpncl/route-down.sh /tmp/openvpncl_fw.sh /tmp/OVPNDEL"
OVPNCL_KEPT="/tmp/openvpncl/credentials /tmp/openvpncl/policy_ips"
OVPNSRV="/tmp/openvpn/ccd/DEFAULT /tmp/openvpn/dh.pem /tmp/openvpn/ca.crt /tmp/openvpn/cert.pem
 /tmp/openvpn/ca.crl /tmp/openvpn/key.pem /tmp/openvpn/ta.key /tmp/openvpn/cert.p12 /tmp/openvpn/static.key
 /tmp/openvpn/openvpn.conf /tmp/openvpn/route-up.sh /tmp/openvpn/route-down.sh /tmp/openvpnsrv_fw.sh
 /tmp/openvpn/openvpn-auth /tmp/openvpn/quickAuth.sh"
CHILLI="/tmp/chilli/chilli.conf /tmp/chilli/hotss.conf /tmp/chilli/ip-up.sh /tmp/chilli/ip-down.sh /var/run/chilli1/"
PPPOESRV="/tmp/pppoe_connected /tmp/pppoeserver/radius/radiusclient.conf /tmp/pppoeserver/radius/servers
 /tmp/pppoeserver/ip-up.sh /tmp/pppoeserver/ip-down.sh /tmp/pppoeserver/pppoe-server-options"

# make PATH...: the file (or, ending in "/", a directory holding a file).
make() {
	local p
	for p; do
		if [[ $p == */ ]]; then mkdir -p "$p" && : > "$p/chilli.pid"
		else mkdir -p "${p%/*}" && echo x > "$p"; fi
	done
}
present() { [ -e "${1%/}" ]; }

# stop_case SERVICE SETTINGS RUNNING REMOVED KEPT LEFT_RUNNING: the files
# are made and the daemons started, then SERVICE is stopped.
stop_case() {
	local svc=$1 settings=$2 run=$3 removed=$4 kept=$5 left=$6 p n what bad=0
	what="$svc${settings:+ ($settings)}${run:+ with $run running}"
	[ -z "$settings" ] || nvram set $settings > /dev/null
	eval "removed=\"$removed\" kept=\"$kept\""
	make $removed $kept
	for n in $run; do daemon "$n"; done
	service "$svc" stop
	for p in $removed; do present "$p" && { fail "$what removes $p"; bad=1; }; done
	for p in $kept; do present "$p" || { fail "$what keeps $p"; bad=1; }; done
	for n in $run; do
		case " $left " in
		*" $n "*) [ "$(running "$n")" = yes ] || { fail "$what leaves $n running"; bad=1; } ;;
		*) [ "$(running "$n")" = no ] || { fail "$what stops $n"; bad=1; } ;;
		esac
	done
	[ $bad = 1 ] || pass "$what"
	for n in $run; do pkill -KILL -x "$n"; gone "$n"; done
	rm -rf /tmp/openvpncl /tmp/openvpn /tmp/chilli /var/run/chilli1 /tmp/pppoeserver /tmp/ddns
	for p in $settings; do nvram unset "${p%%=*}"; done
}

cases stop_case <<'CASES'
# service       | settings           | running        | removed            | kept                  | left running
dnsmasq          |                    | dnsmasq        | /tmp/resolv.dnsmasq |                      |
dnsmasq          |                    |                |                    | /tmp/resolv.dnsmasq   |
chilli           |                    | chilli         | $CHILLI            |                       |
chilli           |                    |                |                    | $CHILLI               |
httpd            |                    | httpd          | /var/run/httpd.pid |                       |
upnpd            |                    |                | /var/run/upnpd.pid |                       |
radvd            |                    | radvd          | /var/run/radvd.pid |                       |
heartbeat        |                    | bpalogin       | /tmp/ppp/link      |                       |
ddns             | ddns_enable=0      | inadyn         | /tmp/ddns/inadyn.conf /tmp/ddns/ddns.log |  |
ddns             | ddns_enable=3      |                | /tmp/ddns/ddns.log | /tmp/ddns/inadyn.conf |
openvpn          |                    | openvpn        | $OVPNCL            | $OVPNCL_KEPT          |
openvpn          |                    |                |                    | $OVPNCL               |
openvpn_wandone  | openvpncl_enable=1 | openvpn        | $OVPNCL            | $OVPNCL_KEPT          |
openvpn_wandone  | openvpncl_enable=0 | openvpn        |                    | $OVPNCL               | openvpn
openvpn_wandone  |                    | openvpn        |                    | $OVPNCL               | openvpn
openvpnserver    |                    | openvpnserver  | $OVPNSRV           |                       |
openvpnserver    |                    |                |                    | $OVPNSRV              |
openvpnserverwan | openvpn_onwan=1    | openvpnserver  | $OVPNSRV           |                       |
openvpnserverwan | openvpn_onwan=0    | openvpnserver  |                    | $OVPNSRV              | openvpnserver
openvpnserversys | openvpn_onwan=0    | openvpnserver  | $OVPNSRV           |                       |
openvpnserversys | openvpn_onwan=1    | openvpnserver  |                    | $OVPNSRV              | openvpnserver
openvpnserversys |                    | openvpnserver  |                    | $OVPNSRV              | openvpnserver
pppoeserver      |                    | pppoe-server   | $PPPOESRV          | /tmp/pppoe_peer.db    |
pppoeserver      |                    |                |                    | $PPPOESRV             |
pptpd            |                    | pptpd bcrelay  | /tmp/pptp_connected | /tmp/pptp_peer.db    |
CASES

# The OpenVPN client's stop unsets the DNS the tunnel gave and undoes the
# kill switch for IPv4 and IPv6; the stop before a WAN restart keeps the DNS
# and touches IPv4 only.
nvram set wan_proto=dhcp wan_ifname=eth1 openvpn_get_dns=10.8.0.1
calls > /dev/null
service openvpn stop
expect_eq "openvpn stop unsets openvpn_get_dns even with none running" "" "$(nvram get openvpn_get_dns)"
expect_eq "nothing undone without a client" "" "$(calls)"
nvram set openvpn_get_dns=10.8.0.1 openvpncl_enable=1
daemon openvpn
service openvpn_wandone stop
expect_eq "openvpn_wandone keeps openvpn_get_dns" 10.8.0.1 "$(nvram get openvpn_get_dns)"
expect_eq "openvpn_wandone: IPv4 kill switch and watchdog" \
	"$(standin_line iptables -D FORWARD -o eth1 -j DROP)
$(standin_line controlovpnwdog.sh 0)" "$(calls)"
daemon openvpn
logged > /dev/null
service openvpn stop
expect_eq "openvpn: kill switch for both, then the watchdog" \
	"$(standin_line iptables -D FORWARD -o eth1 -j DROP)
$(standin_line ip6tables -D FORWARD -o eth1 -j DROP)
$(standin_line controlovpnwdog.sh 0)" "$(calls)"
expect_eq "client stop logged" "openvpn: OpenVPN daemon (Client) successfully stopped" "$(logged)"

# The server's DHCP blocks on tap2 go after a real stop only.
daemon openvpnserver
service openvpnserver stop
dhcp_drop="-p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 -j DROP"
expect_eq "openvpnserver: both DHCP blocks" \
	"$(standin_line ebtables -t nat -D POSTROUTING -o tap2 $dhcp_drop)
$(standin_line ebtables -t nat -D PREROUTING -i tap2 $dhcp_drop)" "$(calls)"

# The PPPoE server opened ppp+ as a whole only when the WAN is no PPP link.
pppoe_server_rules() {
	nvram set wan_proto="$1"
	daemon pppoe-server
	service pppoeserver stop
	calls | tr '\n' ';'
}
expect_eq "pppoeserver on a DHCP WAN undoes the ppp+ rules" \
	"$(standin_line iptables -D FORWARD -i ppp+ -j ACCEPT);$(standin_line iptables -D FORWARD -o ppp+ -j ACCEPT);" \
	"$(pppoe_server_rules dhcp)"
for proto in pppoe pptp pppoe_dual; do
	expect_eq "pppoeserver on a $proto WAN leaves FORWARD alone" "" "$(pppoe_server_rules $proto)"
done

# Peer accounting is saved to flash only when a persistent store is there.
mkdir -p /jffs/etc/pppoeserver /jffs/etc/pptpd
echo "peer1 10 20 30" > /tmp/pptp_peer.db
echo "12 34 56 peer2" > /tmp/pppoe_peer.db
nvram set jffs_mounted=0
service pptpd stop
expect_eq "no store: nothing saved" "" "$(ls /jffs/etc/pptpd)"
nvram set jffs_mounted=1
service pptpd stop
daemon pppoe-server
service pppoeserver stop
expect_eq "pptp peers saved to flash" "peer1 10 20 30" "$(cat /jffs/etc/pptpd/pptp_peer.db)"
expect_eq "pppoe peers saved to flash" "12 34 56 peer2" "$(cat /jffs/etc/pppoeserver/pppoe_peer.db)"
nvram set jffs_mounted=0 usb_enable=1 usb_storage=1 usb_automnt=1 usb_mntpoint=jffs
echo "peer1 11 21 31" > /tmp/pptp_peer.db
service pptpd stop
expect_eq "a USB disk as jffs counts as the store" "peer1 11 21 31" "$(cat /jffs/etc/pptpd/pptp_peer.db)"
echo "secret" > /tmp/secret && chmod 600 /tmp/secret
ln -sf /tmp/secret /tmp/pptp_peer.db
service pptpd stop
expect_eq "a link at the peer list is not copied to flash" "peer1 11 21 31" "$(cat /jffs/etc/pptpd/pptp_peer.db)"
rm /tmp/pptp_peer.db
logged > /dev/null
service pptpd stop
expect_eq "pptpd logs its stop even with nothing running" "pptpd: daemon successfully stopped" "$(logged)"
calls > /dev/null

# The VNC repeater's two WAN ports close.
nvram set wan_proto=dhcp
service vncrepeater stop
expect_eq "vncrepeater closes 5900 and 5500 on the WAN face" \
	"$(standin_line iptables -D INPUT -p tcp -i eth1 --dport 5900 -j ACCEPT)
$(standin_line iptables -D INPUT -p tcp -i eth1 --dport 5500 -j ACCEPT)" "$(calls)"

# The PPTP pass-through modules: all eight, current and older names.
logged > /dev/null
service vpn_modules stop
want=""
for m in nf_nat_pptp nf_conntrack_pptp nf_nat_proto_gre nf_conntrack_proto_gre ip_nat_pptp ip_nat_proto_gre \
	ip_conntrack_pptp ip_conntrack_proto_gre; do want+="$(standin_line rmmod "$m")"$'\n'; done
expect_eq "vpn_modules unloads the eight in order" "${want%$'\n'}" "$(calls)"
expect_eq "vpn_modules logs" "vpn modules: vpn modules successfully unloaded" "$(logged)"

# Stops that clear the change record: the next start runs although nothing
# changed.
export ORVANE_DEBUG=3 ORVANE_DEBUG_LOG=/tmp/trace
started() {
	: > /tmp/trace
	service "$1" start
	grep -q "^handler start_$1$" /tmp/trace && echo yes || echo no
}
nvram set pptp_pass=1 vncr_enable=1
service vpn_modules start
expect_eq "vpn_modules recorded" no "$(started vpn_modules)"
service vpn_modules stop
expect_eq "vpn_modules stop clears the record" yes "$(started vpn_modules)"
service vncrepeater start
daemon repeater
expect_eq "vncrepeater recorded and running" no "$(started vncrepeater)"
service vncrepeater stop
daemon repeater
expect_eq "vncrepeater stop clears the record" yes "$(started vncrepeater)"
finish
