#!/bin/sh
# A PPPoE WAN from the router's own boot, against the ISP of
# dialup-pppoe.peer.sh on the far end of eth0. init_start's wan_boot writes
# the options and starts pppd; the ISP's pppd answers, and pppd's ip-up
# (/etc/ppp/ip-up, a link to /sbin/rc) completes the WAN: address, default
# route, the ISP's DNS, wanup 1. Then the session's life: pppd ended with
# SIGTERM and with SIGKILL is redialled by the redial supervisor; "service
# wan stop" runs pppd's ip-down; a dial on demand first completes the WAN on
# the placeholder link, and the forced dial brings up the real session.
#
# This file is also the boot's preinit (dialup.sh).
# vm: nic link vm
# vm: init /usr/lib/vmtest/scenario.sh
# vm: timeout 110
. /usr/lib/vmtest/dialup.sh
[ $$ = 1 ] && dialup_preinit wan_proto=pppoe ppp_redialperiod=2 ppp_traffic=1
PATH=$BOOTLOG/bin:$PATH

dialup_boot
check "wanup 1: pppd's ip-up completed the WAN" wait_for 40 setting wanup 1
check "pppd runs with file /tmp/ppp/options.pppoe" pppd_called_with /tmp/ppp/options.pppoe
check "options.pppoe: plugin /usr/lib/rp-pppoe.so on nic-eth0, the account" eval '
	grep -qx "plugin /usr/lib/rp-pppoe.so" /tmp/ppp/options.pppoe && grep -qx nic-eth0 /tmp/ppp/options.pppoe &&
	grep -qx "user '"'$DIALUP_USER'"'" /tmp/ppp/options.pppoe'
check "pppd's scripts: /etc/ppp/ip-up and ip-down are links to /sbin/rc" links_to_rc
check "ip-up's environment reached the WAN's completion (IFNAME ppp0)" eval '[ "$(ipups)" = 1 ]'
check "ppp0: an address of the ISP's pool, peer 10.64.0.1; wan_ipaddr, wan_gateway" wan_session ppp0 10.64.0 10.64.0.1
check "pppoe_ifname and pppd_pppifname ppp0, /tmp/ppp/link" eval \
	'setting pppoe_ifname ppp0 && setting pppd_pppifname ppp0 && [ "$(cat /tmp/ppp/link)" = ppp0 ]'
check "default route through ppp0 to the ISP's end" via_ppp0 10.64.0.1
check "DNS: the ISP's 10.0.0.1 from the session answers for isp.test" isp_dns_works
check "the ISP's DNS server answers ping through the session" ping -c 1 -W 3 10.0.0.1
check "logged: WAN is up. IP: <the session's address>" logged_up
check "/tmp/ppp 700, options.pppoe 600, root's" eval 'mode /tmp/ppp 700 && mode /tmp/ppp/options.pppoe 600'
check "Debian's pppd got options.pppoe changed only where the adapter may" adapted_only /tmp/ppp/options.pppoe
note "pppoe: $(ppp_addr ppp0) peer $(ppp_peer ppp0) on ppp0 over eth0, DNS $(nvram get wan_get_dns); $(ip route show default)"

# Redial: pppd ended, the supervisor (two checks, 2 s apart) dials again.
check "the redial supervisor runs" eval 'pid_of redial'
old=$(pid_of pppd)
kill -TERM "$old"
check "pppd ended by SIGTERM ran ip-down" wait_for 10 more_than ipdowns 0
check "redialled after SIGTERM: a new pppd, ip-up again" wait_for 30 eval "new_pid pppd $old && more_than ipups 1"
check "the new session: ppp0 with an address of the pool, default route" eval \
	'wan_session ppp0 10.64.0 10.64.0.1 && via_ppp0 10.64.0.1'
old=$(pid_of pppd)
kill -KILL "$old"
check "redialled after SIGKILL: a new pppd, ip-up again" wait_for 30 eval "new_pid pppd $old && more_than ipups 2"
check "the new session: ppp0 with an address of the pool, default route" eval \
	'wan_session ppp0 10.64.0 10.64.0.1 && via_ppp0 10.64.0.1'

# The WAN stopped: pppd's ip-down runs with the session's counters. The
# supervisor checks every 2 s here, more often than the stop takes to end the
# session before it ends the supervisor: it goes first, or it would dial again.
downs=$(ipdowns)
check "service redial stop, service wan stop" eval 'service redial stop && service wan stop'
check "the WAN stays down (no pppd 3 s later)" eval 'sleep 3 && ! pidof pppd'
check "ip-down ran: hook, counters (ppp_byte_in), link file and PPP names cleared" eval '
	more_than ipdowns '"$downs"' && [ "$(nvram get ppp_byte_in)" -gt 0 ] && [ ! -e /tmp/ppp/link ] &&
	setting pppoe_ifname "" && setting pppd_pppifname ""'
check "no ppp0, no redial supervisor" eval '! ip link show ppp0 && ! pidof redial'

# Dial on demand: the placeholder first, then the forced dial.
ups=$(ipups)
check "dial on demand: service wan_boot start with ppp_demand 1" eval \
	'nvram set ppp_demand=1 ppp_idletime=5 && service wan_boot start'
check "placeholder: ppp0 10.112.112.112 peer 10.112.112.113, in the settings, wanup 1" eval '
	[ "$(ppp_addr ppp0) $(ppp_peer ppp0)" = "10.112.112.112 10.112.112.113" ] &&
	setting wan_ipaddr 10.112.112.112 && setting wan_gateway 10.112.112.113 && setting wanup 1'
check "options.pppoe: demand, idle 300, lcp-echo-interval 600" eval '
	grep -qx demand /tmp/ppp/options.pppoe && grep -qx "idle 300" /tmp/ppp/options.pppoe &&
	grep -qx "lcp-echo-interval 600" /tmp/ppp/options.pppoe'
check "no session before the forced dial (no ip-up)" eval "[ \$(ipups) = $ups ]"
check "service force_to_dial start" service force_to_dial start
check "the forced dial brings the session up: ip-up, real addresses" wait_for 20 eval \
	"more_than ipups $ups && wan_session ppp0 10.64.0 10.64.0.1"
check "default route through the session" via_ppp0 10.64.0.1
check "no password in the system log" no_secret_logged
check "the ISP learns the checks are over" isp_done
dialup_console
