# The ISP of the dial-up scenarios, run by a peer VM (sourced after
# check.sh; dash): the servers of the provider's access network on the far
# end of the router's WAN cable. PPP needs the kernel's PPP, which only a VM
# has; and the router stops its pppd by name, which would also end an ISP's
# pppd in the same VM.
#
#   access network   10.0.0.1/24 on the peer's eth0: DNS for isp.test
#                    (www 10.0.0.80; vpn and lns, the tunnel servers, are
#                    10.0.0.1), DHCP 10.0.0.100-150 when asked for
#   PPPoE            pools 10.64.0.10- (local 10.64.0.1), others by call
#   PPTP             pptpd with MPPE-128 and MS-CHAPv2, 10.66.0.10-19
#   L2TP             xl2tpd as LNS with CHAP, 10.67.0.10-19
# Each session gets 10.0.0.1 as DNS server. The account is ISP_USER and
# ISP_PASS, written in pppd's quoting into the peer's secrets files.

ISP=/run/isp
ISP_USER=orvane-user
# quotes, a blank and a backslash before a t (unescaped, pppd reads a tab):
# the router has to escape them right
ISP_PASS="Zq'8\\tKw7 Jm\"4"

isp_log() { cat /run/isp/messages 2>/dev/null; }

# isp_up: the peer's eth0 on the access network, a system log, the
# account in both secrets files (pppd quoting: \ and " escaped).
isp_up() {
	mkdir -p $ISP /tmp/ppp && chmod 700 /tmp/ppp || return
	syslogd -O $ISP/messages
	ip link set eth0 up && ip addr add 10.0.0.1/24 dev eth0 || return
	q=$(printf '%s' "$ISP_PASS" | sed 's/[\\"]/\\&/g')
	for f in pap-secrets chap-secrets; do
		(umask 077 && printf '"%s" * "%s" *\n' "$ISP_USER" "$q" >/tmp/ppp/$f) || return
	done
}

# isp_vlan ID ADDR/LEN: eth0.ID, 802.1Q on eth0, with an address
isp_vlan() {
	ip link add link eth0 name "eth0.$1" type vlan id "$1" && ip link set "eth0.$1" up &&
		ip addr add "$2" dev "eth0.$1"
}

# isp_dns [IF RANGE]: dnsmasq answering for isp.test on 10.0.0.1 (on any
# link, also from inside the sessions); with IF and RANGE ("first,last")
# it also leases RANGE on IF with the interface's address as router and
# 10.0.0.1 as DNS server, for an hour. One instance per IF.
isp_dns() {
	if [ $# = 0 ]; then
		dnsmasq --keep-in-foreground --conf-file=/dev/null --bind-interfaces --listen-address=10.0.0.1 \
			--user=root --no-resolv --no-hosts --port=53 --dhcp-leasefile=$ISP/dns.leases \
			--domain=isp.test --local=/isp.test/ --address=/www.isp.test/10.0.0.80 \
			--address=/vpn.isp.test/10.0.0.1 --address=/lns.isp.test/10.0.0.1 \
			--pid-file=$ISP/dns.pid &
		wait_for 5 eval 'ss -lun | grep -q "10\.0\.0\.1:53 "'
		return
	fi
	gw=$(ip -4 -o addr show dev "$1" | awk '{sub(/\/.*/, "", $4); print $4; exit}')
	[ -n "$gw" ] || { echo "no address on $1"; return 1; }
	dnsmasq --keep-in-foreground --conf-file=/dev/null --bind-interfaces --interface="$1" \
		--except-interface=lo --port=0 --user=root --no-resolv --no-hosts --domain=isp.test \
		--dhcp-range="$2,255.255.255.0,1h" --dhcp-option=option:router,"$gw" \
		--dhcp-option=option:dns-server,10.0.0.1 --no-ping --dhcp-leasefile="$ISP/$1.leases" \
		--pid-file="$ISP/dhcp-$1.pid" &
	wait_for 5 eval "ss -lun | grep -q '0\\.0\\.0\\.0%$1:67 \\|:67 '"
}

# isp_leased IF: the address of the last lease on IF
isp_leased() { awk 'END {print $3}' "$ISP/$1.leases" 2>/dev/null; }

# isp_pppoe IF LOCAL POOL: pppoe-server on IF (access concentrator isp-ac,
# service internet); the client proves the account by CHAP
isp_pppoe() {
	printf '%s\n' require-chap "ms-dns 10.0.0.1" "lcp-echo-interval 2" "lcp-echo-failure 3" noipx \
		"name isp" >"$ISP/pppoe-$1.options"
	pppoe-server -I "$1" -L "$2" -R "$3" -N 8 -C isp-ac -S internet -O "$ISP/pppoe-$1.options" \
		-X "$ISP/pppoe-$1.pid"
}

# isp_pppoe_sessions: the remote addresses of the PPP links up at the ISP
isp_ppp_peers() { ip -4 -o addr show | awk '$2 ~ /^ppp/ {for (i = 1; i < NF; i++) if ($i == "peer") {sub(/\/.*/, "", $(i + 1)); print $(i + 1)}}'; }

# isp_pptpd: pptpd on 10.0.0.1, MS-CHAPv2 and MPPE-128 required
isp_pptpd() {
	printf '%s\n' "option $ISP/pptpd-options" "localip 10.66.0.1" "remoteip 10.66.0.10-19" \
		"listen 10.0.0.1" >$ISP/pptpd.conf
	printf '%s\n' "name isp" refuse-pap refuse-chap refuse-mschap require-mschap-v2 require-mppe-128 \
		"ms-dns 10.0.0.1" nodefaultroute lock nobsdcomp novj novjccomp "lcp-echo-interval 2" \
		"lcp-echo-failure 3" >$ISP/pptpd-options
	/usr/lib/pptpd/pptpd --fg --conf $ISP/pptpd.conf --pidfile $ISP/pptpd.pid &
	wait_for 5 eval 'ss -ltn | grep -q "10\.0\.0\.1:1723 "'
}

# isp_lns: xl2tpd as LNS on 10.0.0.1:1701; CHAP, and the LNS authenticates
# itself under the account's name (the router's pppd may ask it to)
isp_lns() {
	mkdir -p /var/run/xl2tpd
	printf '%s\n' "[global]" "listen-addr = 10.0.0.1" "port = 1701" "[lns default]" \
		"ip range = 10.67.0.10-10.67.0.19" "local ip = 10.67.0.1" "require chap = yes" \
		"refuse pap = yes" "require authentication = yes" "name = $ISP_USER" \
		"pppoptfile = $ISP/options.lns" "length bit = yes" >$ISP/xl2tpd.conf
	printf '%s\n' "ms-dns 10.0.0.1" noccp nodefaultroute "lcp-echo-interval 2" "lcp-echo-failure 3" \
		>$ISP/options.lns
	xl2tpd -D -c $ISP/xl2tpd.conf -p $ISP/xl2tpd.pid -C $ISP/l2tp-control &
	wait_for 5 eval 'ss -lun | grep -q "10\.0\.0\.1:1701 "'
}

# isp_wait_router SECS: the router says when its checks are done by
# connecting to 10.0.0.1:9000 (from its WAN or through a session)
isp_wait_router() {
	socat -T 5 TCP-LISTEN:9000,bind=10.0.0.1,reuseaddr SYSTEM:'echo isp-done' &
	wait_for "$1" eval "! kill -0 $! 2>/dev/null"
}

# isp_console: the ISP's system log on the console only, for the reader
isp_console() {
	echo "--- ISP system log"
	isp_log | grep -v dnsmasq | tail -n 100
}
