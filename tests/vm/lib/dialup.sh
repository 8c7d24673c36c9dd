# The router's half of the dial-up scenarios (sourced after check.sh; dash):
# the preinit that seeds the WAN settings and hands PID 1 to /sbin/init, and
# the checks the scenarios share. The ISP is the peer VM (isp.sh): its
# access network 10.0.0.1/24 on the far end of eth0, DNS and the tunnel
# servers on 10.0.0.1.
#
# Two user hooks record what reaches the WAN's completion and pppd's
# ip-down: /etc/config/dialup.ipup appends "ipup IFNAME IPLOCAL" (empty
# fields when no pppd called: the placeholder of a dial on demand), and
# dialup.ipdown "ipdown <ip-down's pid> IFNAME" to $BOOTLOG/hooks.

BOOTLOG=/run/boot
DIALUP_USER=orvane-user
# the ISP's account (isp.sh); its middle "Kw7 Jm" has nothing to escape, so
# it shows in the raw value and in every quoted form of it
DIALUP_PASS="Zq'8\\tKw7 Jm\"4"
DIALUP_MARK="Kw7 Jm"

# dialup_preinit KEY=VALUE...: run as PID 1 before the boot; the scenario
# goes on beside /sbin/init
dialup_preinit() {
	PATH=$BOOTLOG/bin:/usr/sbin:/usr/bin
	export PATH
	mkdir -p $BOOTLOG/bin /nvram /etc/config
	. /usr/lib/vmtest/preinit.sh
	insmod_by_name $BOOTLOG/bin
	printf '#!/bin/sh\necho "ipup ${IFNAME:-} ${IPLOCAL:-}" >>%s/hooks\n' $BOOTLOG >/etc/config/dialup.ipup
	printf '#!/bin/sh\necho "ipdown $PPID ${IFNAME:-}" >>%s/hooks\n' $BOOTLOG >/etc/config/dialup.ipdown
	chmod 755 /etc/config/dialup.ipup /etc/config/dialup.ipdown
	# pppd opens /dev/ppp; pptp runs as pppd's pty
	devinit_nodes 'ppp 0:0 600' 'ptmx 0:0 666'
	devinit_hotplug
	nvram set router_name=orvane wan_ifname2=eth0 wan_ifname=eth0 ppp_username=$DIALUP_USER \
		"ppp_passwd=$DIALUP_PASS" "$@" && nvram commit
	rm -rf /tmp/nvram
	rm -rf /var && ln -s /tmp/var /var
	ln -sf /tmp/resolv.conf /etc/resolv.conf
	exec /sbin/init
}

setting() { [ "$(nvram get "$1")" = "$2" ]; }

# dialup_boot: the first checks of every dial-up scenario
dialup_boot() {
	wait_for 30 new_dev
	check "a system log on devinit's /dev/log" syslog_up
	check "boot completed (sysup 1)" wait_for 60 setting sysup 1
}

hooks() { cat $BOOTLOG/hooks 2>/dev/null; }
# ipups: how often pppd's ip-up completed the WAN; ipdowns: how often
# pppd's ip-down ran (the hook runs twice in each)
ipups() { hooks | grep -c '^ipup ppp'; }
ipdowns() { hooks | awk '$1 == "ipdown" {n[$2]} END {print length(n)}'; }
more_than() { [ "$("$1")" -gt "$2" ]; }

# ppp_addr IF: the local IPv4 address of a point-to-point link; ppp_peer IF its peer
ppp_addr() { ip -4 -o addr show dev "$1" 2>/dev/null | awk '{sub(/\/.*/, "", $4); print $4; exit}'; }
ppp_peer() { ip -4 -o addr show dev "$1" 2>/dev/null | awk '{for (i = 1; i < NF; i++) if ($i == "peer") {sub(/\/.*/, "", $(i + 1)); print $(i + 1); exit}}'; }

# in_pool ADDR NET: ADDR is NET.10 to NET.19 (the ISP's pools)
in_pool() { case $1 in "$2".1[0-9]) ;; *) echo "'$1' is not of $2.10-19"; false ;; esac; }

# session IF NET PEER: IF is up with an address of the pool NET.10-19 and
# the ISP's end PEER; the settings hold the same (gateway PEER)
session() {
	a=$(ppp_addr "$1") p=$(ppp_peer "$1")
	echo "$1: $a peer $p; wan_ipaddr $(nvram get wan_ipaddr) wan_gateway $(nvram get wan_gateway)"
	in_pool "$a" "$2" && [ "$p" = "$3" ] && setting wan_gateway "$3"
}

# wan_session IF NET PEER: session, and wan_ipaddr is the link's address
wan_session() { session "$@" && setting wan_ipaddr "$(ppp_addr "$1")"; }

# via_ppp0 GW: the one default route goes through ppp0 to GW (any: to
# whatever gateway the connection type names)
via_ppp0() {
	r=$(ip route show default)
	echo "$r"
	case $1 in
	any) [ "$(echo "$r" | grep -c .)" = 1 ] && case $r in *" dev ppp0"*) ;; *) false ;; esac ;;
	*) [ "${r% }" = "default via $1 dev ppp0" ] ;;
	esac
}

# internet_via_ppp0: the route the kernel picks for an address beyond
# the ISP goes through ppp0 (the physical link may keep a default route of
# its own, as with dual access by DHCP)
internet_via_ppp0() { r=$(ip route get 192.0.2.1) && echo "$r" && echo "$r" | grep -q " dev ppp0 "; }

# isp_dns_works: the session's DNS server is the ISP's, in the settings and
# the resolver file, and it answers for the ISP's zone
isp_dns_works() {
	cat /tmp/resolv.conf
	setting wan_get_dns 10.0.0.1 && grep -qx 'nameserver 10.0.0.1' /tmp/resolv.conf &&
		nslookup www.isp.test | grep -q '^Address: 10\.0\.0\.80$'
}

logged_up() {
	a=$(nvram get wan_ipaddr | sed 's/\./\\./g') && [ -n "$a" ] && system_log | grep -q "wan: WAN is up\. IP: $a\$"
}

# mode PATH OCTAL: PATH is no symbolic link and has that mode, root's
mode() {
	[ ! -L "$1" ] || { echo "$1 is a symbolic link"; return 1; }
	m=$(stat -c '%a %u' "$1") || return
	[ "$m" = "$2 0" ] || { echo "$1: mode and owner $m"; false; }
}

# no_secret_logged: the password shows nowhere in the system log
no_secret_logged() { ! system_log | grep -F "$DIALUP_MARK"; }

# links_to_rc: pppd's scripts are the links to /sbin/rc, under /etc/ppp
links_to_rc() {
	[ "$(readlink /etc/ppp)" = /tmp/ppp ] && [ "$(readlink /tmp/ppp/ip-up)" = /sbin/rc ] &&
		[ "$(readlink /tmp/ppp/ip-down)" = /sbin/rc ]
}

# adapted_only FILE: the copy of FILE the test's pppd adapter handed to
# Debian's pppd differs only by the lines the adapter may translate (and
# noipv6 where FILE asks for no IPv6)
adapted_only() {
	c=$(ls -t /run/vmtest/pppd/"$(basename "$1")".* 2>/dev/null | head -1)
	[ -n "$c" ] || { echo "no adapted copy of $1"; return 1; }
	awk 'FNR == NR {o[$0]++; if ($0 == "+ipv6" || $0 ~ /^ipv6 /) v6 = 1; next} {c[$0]++}
		END {
			for (l in o) if (o[l] > c[l] && l != "mppc" && l != "nomppc" && l != "crtscts" && l != "lock" &&
				l != "connect true" && l != "mppe required,stateless") {print "dropped: " l; bad = 1}
			for (l in c) if (c[l] > o[l] && l != "require-mppe" && l != "nomppe-stateful" &&
				!(l == "noipv6" && !v6)) {print "added: " l; bad = 1}
			exit bad
		}' "$1" "$c"
}

# pppd_called_with FILE: pppd was started with "file FILE" (the adapter
# logs each call as it came in)
pppd_called_with() { grep -qx "called: pppd file $1" /run/vmtest/pppd.log; }

# pid_of NAME: the one process NAME
pid_of() { p=$(pidof "$1") && [ "$p" = "${p%% *}" ] && echo "$p"; }
# new_pid NAME OLD: NAME runs again, as another process than OLD
new_pid() { p=$(pid_of "$1") && [ "$p" != "$2" ]; }

# isp_done: tells the ISP the checks are over (isp_wait_router), through
# whatever route the router has to 10.0.0.1; an address on the access
# network when it has none
isp_done() {
	socat -T 3 - TCP:10.0.0.1:9000,connect-timeout=3 </dev/null 2>/dev/null | grep -q isp-done && return
	ip addr add 10.0.0.254/24 dev eth0 2>/dev/null
	ip route replace 10.0.0.1 dev eth0
	socat -T 3 - TCP:10.0.0.1:9000,connect-timeout=3 </dev/null | grep -q isp-done
}

# dialup_console: the WAN's part of the system log and the adapter's log,
# on the console only (run.sh keeps it), for the reader of a failed run
dialup_console() {
	echo "--- system log (WAN daemons and handlers)"
	system_log | grep -E 'pppd|pppoe|pptp|l2tp|xl2tpd|redial|listen|wan|ipup|ipdown|udhcpc|dhcpc' | tail -n 150
	echo "--- /run/vmtest/pppd.log"
	cat /run/vmtest/pppd.log 2>/dev/null
}
