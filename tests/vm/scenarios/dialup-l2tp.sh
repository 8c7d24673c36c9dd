#!/bin/sh
# An L2TP WAN from the router's own boot against the ISP of
# dialup-l2tp.peer.sh: the physical WAN eth0 static (10.0.0.2/24, gateway
# and DNS 10.0.0.1), the LNS by its name lns.isp.test; xl2tpd (the kernel's
# L2TP) drives pppd. The session's life: xl2tpd and pppd killed, the redial
# supervisor brings the tunnel back; a dial on demand waits for the forced
# dial; then the physical WAN by DHCP, whose lease starts the tunnel.
#
# This file is also the boot's preinit (dialup.sh).
# vm: nic link vm
# vm: modules l2tp_ppp n_hdlc
# vm: init /usr/lib/vmtest/scenario.sh
# vm: timeout 110
. /usr/lib/vmtest/dialup.sh
[ $$ = 1 ] && dialup_preinit wan_proto=l2tp l2tp_server_name=lns.isp.test l2tp_use_dhcp=0 \
	wan_ipaddr=10.0.0.2 wan_netmask=255.255.255.0 l2tp_wan_gateway=10.0.0.1 wan_dns=10.0.0.1 ppp_redialperiod=2 \
	l2tp_encrypt=0
PATH=$BOOTLOG/bin:$PATH

conf_lines() { grep -c '' /tmp/xl2tpd/xl2tpd.conf; }
tunnel_up() { session ppp0 10.67.0 10.67.0.1 && setting l2tp_get_ip "$(ppp_addr ppp0)"; }

dialup_boot
check "wanup 1: pppd's ip-up completed the tunnel's WAN" wait_for 40 setting wanup 1
check "the LNS lns.isp.test resolved through the ISP's DNS: l2tp_server_ip 10.0.0.1" setting l2tp_server_ip 10.0.0.1
check "xl2tpd.conf: 17 lines, [lac lns.isp.test], lns = 10.0.0.1, name = the account" eval '
	[ "$(conf_lines)" = 17 ] && grep -qx "\[lac lns.isp.test\]" /tmp/xl2tpd/xl2tpd.conf &&
	grep -qx "lns = 10.0.0.1" /tmp/xl2tpd/xl2tpd.conf && grep -qx "name = $DIALUP_USER" /tmp/xl2tpd/xl2tpd.conf'
check "xl2tpd runs; its pppd on the kernel's L2TP with options.l2tp" eval '
	pid_of xl2tpd && grep -q "^called: pppd plugin pppol2tp.so .* file /tmp/ppp/options.l2tp" /run/vmtest/pppd.log'
check "ppp0: an address of the LNS's pool, peer 10.67.0.1; l2tp_get_ip" tunnel_up
check "default route through ppp0 to the LNS's end" via_ppp0 10.67.0.1
check "DNS: the ISP's 10.0.0.1 from the session answers for isp.test" isp_dns_works
check "/tmp/ppp, /tmp/xl2tpd and /var/run/xl2tpd 700; the secrets files 600" eval '
	mode /tmp/ppp 700 && mode /tmp/xl2tpd 700 && mode /var/run/xl2tpd 700 &&
	mode /tmp/ppp/chap-secrets 600 && mode /tmp/ppp/pap-secrets 600'
check "xl2tpd's control is a FIFO" test -p /var/run/xl2tpd/l2tp-control
check "Debian's pppd got options.l2tp changed only where the adapter may" adapted_only /tmp/ppp/options.l2tp
note "l2tp: $(ppp_addr ppp0) peer $(ppp_peer ppp0) through lns.isp.test ($(nvram get l2tp_server_ip)) from eth0 10.0.0.2"

# Redial: with xl2tpd and pppd gone only the supervisor can bring them back.
check "the redial supervisor runs" eval 'pid_of redial'
ups=$(ipups) x=$(pid_of xl2tpd)
kill -KILL "$x" $(pidof pppd)
check "redialled: a new xl2tpd, ip-up again" wait_for 40 eval "new_pid xl2tpd $x && more_than ipups $ups"
check "the new tunnel: ppp0 of the pool, default route" eval 'tunnel_up && via_ppp0 10.67.0.1'

# Dial on demand: xl2tpd waits; the forced dial asks it to connect. (The
# supervisor, checking every 2 s, is stopped before it could dial again
# while the stop ends the tunnel.)
check "service redial stop, service wan stop" eval 'service redial stop && service wan stop'
check "no pppd, no xl2tpd, no ppp0" eval '! pidof pppd && ! pidof xl2tpd && ! ip link show ppp0'
ups=$(ipups)
check "dial on demand: service wan_boot start with ppp_demand 1" eval \
	'nvram set ppp_demand=1 ppp_idletime=5 && service wan_boot start'
check "xl2tpd runs, the activity listener listens on br0, no tunnel yet" eval '
	pid_of xl2tpd && ps -o args | grep -qx "listen br0" && sleep 3 && ! ip link show ppp0 && [ $(ipups) = '"$ups"' ]'
check "service force_to_dial start" service force_to_dial start
check "the forced dial brings the tunnel up" wait_for 20 eval "more_than ipups $ups && tunnel_up"

# The physical WAN by DHCP: the lease starts the tunnel.
check "service wan stop" service wan stop
check "L2TP over DHCP: service wan_boot start" eval \
	'nvram set ppp_demand=0 l2tp_use_dhcp=1 l2tp_server_ip= && service wan_boot start'
check "DHCP: eth0 has a lease of 10.0.0.100-150" wait_for 15 eval '
	a=$(ppp_addr eth0); case $a in 10.0.0.1[0-4][0-9] | 10.0.0.150) ;; *) false ;; esac'
check "DHCP: the lease resolved the LNS, the tunnel comes up" wait_for 40 eval 'setting l2tp_server_ip 10.0.0.1 && tunnel_up'
check "DHCP: wanup 1, default route through ppp0" eval 'wait_for 10 setting wanup 1 && via_ppp0 10.67.0.1'
note "l2tp dhcp: eth0 $(ip -4 -o addr show dev eth0 | awk '{print $4}'), tunnel $(ppp_addr ppp0) peer $(ppp_peer ppp0)"
check "no password in the system log" no_secret_logged
check "the ISP learns the checks are over" isp_done
dialup_console
