#!/bin/sh
# A PPTP WAN from the router's own boot against the ISP of
# dialup-pptp.peer.sh: the physical WAN eth0 static (10.0.0.2/24, gateway
# and DNS 10.0.0.1), the server by its name vpn.isp.test, resolved through
# the ISP's DNS; pppd runs pptp as its pty and negotiates MPPE (128-bit,
# stateless) with the ISP's pptpd. Then the physical WAN by DHCP: the lease
# first, the tunnel after it.
#
# This file is also the boot's preinit (dialup.sh).
# vm: nic link vm
# vm: modules gre pptp n_hdlc ppp_mppe
# vm: init /usr/lib/vmtest/scenario.sh
# vm: timeout 110
. /usr/lib/vmtest/dialup.sh
[ $$ = 1 ] && dialup_preinit wan_proto=pptp pptp_server_name=vpn.isp.test pptp_use_dhcp=0 \
	wan_ipaddr=10.0.0.2 wan_netmask=255.255.255.0 pptp_wan_gateway=10.0.0.1 wan_dns=10.0.0.1 pptp_encrypt=1
PATH=$BOOTLOG/bin:$PATH

# pptp_pty SERVER ADDR: pppd's pty, the pptp program to SERVER from eth0's ADDR
pptp_pty() {
	ps -o args | grep -q "pptp $1 --localbind $2 --nolaunchpppd\$" || { ps -o pid,args | grep '[p]ptp'; false; }
}
mppe_up() { system_log | grep -q 'pppd.*MPPE 128-bit stateless compression enabled'; }
secrets_line() {
	q=$(printf '%s' "$DIALUP_PASS" | sed 's/[\\"]/\\&/g')
	grep -qxF "\"$DIALUP_USER\" * \"$q\" *" "$1" || { echo "$1 holds another line"; false; }
}

dialup_boot
check "wanup 1: pppd's ip-up completed the tunnel's WAN" wait_for 40 setting wanup 1
check "the server vpn.isp.test resolved through the ISP's DNS: pptp_server_ip 10.0.0.1" setting pptp_server_ip 10.0.0.1
check "eth0 10.0.0.2/24; host route to the server through 10.0.0.1" eval '
	ip -4 addr show dev eth0 | grep -q "inet 10\.0\.0\.2/24 " && ip route show 10.0.0.1 | grep -q "via 10\.0\.0\.1 dev eth0"'
check "pppd runs with file /tmp/ppp/options.pptp, pptp as its pty" eval \
	'pppd_called_with /tmp/ppp/options.pptp && pptp_pty vpn.isp.test 10.0.0.2'
check "MPPE: options.pptp asks for mppe required,stateless; pppd logged 128-bit stateless" eval \
	'grep -qx "mppe required,stateless" /tmp/ppp/options.pptp && mppe_up'
check "ppp0: an address of the ISP's pool, peer 10.66.0.1; pptp_get_ip" eval \
	'session ppp0 10.66.0 10.66.0.1 && setting pptp_get_ip "$(ppp_addr ppp0)"'
check "the one default route goes through ppp0" via_ppp0 any
check "DNS: the ISP's 10.0.0.1 from the session answers for isp.test" isp_dns_works
check "www.isp.test's network through the tunnel: ping 10.66.0.1" ping -c 1 -W 3 10.66.0.1
check "/tmp/ppp 700; chap-secrets and pap-secrets 600, root's, with the account" eval '
	mode /tmp/ppp 700 && mode /tmp/ppp/chap-secrets 600 && mode /tmp/ppp/pap-secrets 600 &&
	secrets_line /tmp/ppp/chap-secrets && secrets_line /tmp/ppp/pap-secrets'
check "pppd's scripts: /etc/ppp/ip-up and ip-down are links to /sbin/rc" links_to_rc
check "Debian's pppd got options.pptp changed only where the adapter may" adapted_only /tmp/ppp/options.pptp
note "pptp: $(ppp_addr ppp0) peer $(ppp_peer ppp0) through vpn.isp.test ($(nvram get pptp_server_ip)) from eth0 10.0.0.2, MPPE: $(system_log | grep -o 'MPPE 128-bit.*' | head -1)"

check "service wan stop" service wan stop
check "no pppd, no pptp, no ppp0" eval '! pidof pppd && ! pidof pptp && ! ip link show ppp0'
check "PPTP over DHCP: service wan_boot start" eval \
	'nvram set pptp_use_dhcp=1 pptp_server_ip= && service wan_boot start'
check "DHCP: eth0 has a lease of 10.0.0.100-150, dhcpc_done 1" eval '
	a=$(ppp_addr eth0); case $a in 10.0.0.1[0-4][0-9] | 10.0.0.150) ;; *) false ;; esac && setting dhcpc_done 1'
check "DHCP: the server resolved again, pptp_server_ip 10.0.0.1" setting pptp_server_ip 10.0.0.1
check "DHCP: the tunnel comes up, pptp from the leased address" wait_for 30 eval \
	'session ppp0 10.66.0 10.66.0.1 && pptp_pty 10.0.0.1 "$(ppp_addr eth0)"'
check "DHCP: wanup 1, traffic beyond the ISP goes through ppp0" eval 'wait_for 10 setting wanup 1 && internet_via_ppp0'
note "pptp dhcp: eth0 $(ip -4 -o addr show dev eth0 | awk '{print $4}'), tunnel $(ppp_addr ppp0) peer $(ppp_peer ppp0)"
check "no password in the system log" no_secret_logged
check "the ISP learns the checks are over" isp_done
dialup_console
