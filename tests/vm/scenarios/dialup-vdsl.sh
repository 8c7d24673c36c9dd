#!/bin/sh
# PPPoE over a VDSL line from the router's own boot (wan_vdsl 1, dtag_vlan8
# 1): the router makes VLAN 7 and 8 on eth0 (eth0.0007, eth0.0008), leases
# the IPTV address on VLAN 8 with its own DHCP client and dials the session
# on VLAN 7 (the ISP of dialup-vdsl.peer.sh answers only there with the
# pool 10.64.0.10-). Stopping the WAN ends only the session's VLAN. Then
# dual access, PPPoE over the untagged link that has an address of its own:
# by DHCP, then static; the ISP's second pppoe-server (pool 10.65.0.10-)
# answers on the untagged link.
#
# This file is also the boot's preinit (dialup.sh).
# vm: nic link vm
# vm: modules 8021q
# vm: init /usr/lib/vmtest/scenario.sh
# vm: timeout 110
. /usr/lib/vmtest/dialup.sh
[ $$ = 1 ] && dialup_preinit wan_proto=pppoe wan_vdsl=1 dtag_vlan8=1 dtag_bng=0
PATH=$BOOTLOG/bin:$PATH

# vlan_of IF ID: IF is 802.1Q VLAN ID on eth0
vlan_of() { ip -d link show "$1" | grep -q "vlan protocol 802.1Q id $2 " && [ "$(cat /proc/net/vlan/"$1" | awk '/Device:/ {print $2}')" = eth0 ]; }

# tv_client: the IPTV DHCP client: udhcpc on eth0.0008 with the IPTV pid
# file and /tmp/dhcpc_tv, a link to /sbin/rc
tv_client() {
	pid=$(cat /var/run/udhcpc_tv.pid 2>/dev/null) && [ -n "$pid" ] &&
		tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q "^udhcpc -i eth0.0008 .*-s /tmp/dhcpc_tv" &&
		[ "$(readlink /tmp/dhcpc_tv)" = /sbin/rc ]
}
tv_leased() {
	a=$(nvram get tvnicaddr)
	echo "tvnicaddr '$a'"
	case $a in 10.8.0.1[0-4][0-9] | 10.8.0.150) ;; *) return 1 ;; esac
	ip -4 addr show dev eth0.0008 | grep -q "inet $a/24 "
}
eth0_up() { ip link show eth0 | grep -q '[<,]UP[,>]'; }

dialup_boot
check "wanup 1: the VDSL session completed the WAN" wait_for 40 setting wanup 1
check "eth0.0007 and eth0.0008: VLAN 7 and 8 on eth0" eval 'vlan_of eth0.0007 7 && vlan_of eth0.0008 8'
check "options.pppoe: the session on nic-eth0.0007" grep -qx nic-eth0.0007 /tmp/ppp/options.pppoe
check "ppp0: an address of VLAN 7's pool, peer 10.64.0.1" wan_session ppp0 10.64.0 10.64.0.1
check "default route through ppp0" via_ppp0 10.64.0.1
check "IPTV: udhcpc on eth0.0008 runs /tmp/dhcpc_tv (a link to /sbin/rc)" wait_for 10 tv_client
check "IPTV: tvnicfrom eth0.0008, tvnicaddr leased from 10.8.0.100-150, on eth0.0008" eval \
	'setting tvnicfrom eth0.0008 && wait_for 15 tv_leased'
check "DNS: the ISP's 10.0.0.1 from the session answers for isp.test" isp_dns_works
note "vdsl: session $(ppp_addr ppp0) peer $(ppp_peer ppp0) on eth0.0007, IPTV $(nvram get tvnicaddr) on eth0.0008"

check "service wan stop" service wan stop
check "the stop removes the session's eth0.0007 and leaves eth0 up" eval '! ip link show eth0.0007 && eth0_up'
check "the IPTV VLAN eth0.0008 keeps its address" tv_leased
check "no pppd, no ppp0" eval '! pidof pppd && ! ip link show ppp0'

# Dual access by DHCP: the lease on eth0 first, the session over it.
check "dual access by DHCP: service wan_boot start" eval \
	'nvram set wan_proto=pppoe_dual wan_vdsl=0 pptp_use_dhcp=1 && service wan_boot start'
check "dual by DHCP: the session comes up on the access network's server" wait_for 40 eval \
	'session ppp0 10.65.0 10.65.0.1'
check "dual by DHCP: eth0 keeps its lease of 10.0.0.100-150, kept as wan_ipaddr_buf" eval '
	a=$(nvram get wan_ipaddr_buf); case $a in 10.0.0.1[0-4][0-9] | 10.0.0.150) ;; *) false ;; esac &&
	ip -4 addr show dev eth0 | grep -q "inet $a/24 "'
check "dual by DHCP: options.pppoe on nic-eth0, the VDSL VLANs gone" eval \
	'grep -qx nic-eth0 /tmp/ppp/options.pppoe && ! ip link show eth0.0007 && ! ip link show eth0.0008'
check "dual by DHCP: wanup 1, traffic beyond the ISP goes through ppp0" wait_for 20 eval \
	'setting wanup 1 && internet_via_ppp0'
note "dual dhcp: eth0 $(ip -4 -o addr show dev eth0 | awk '{print $4}'), session $(ppp_addr ppp0) peer $(ppp_peer ppp0)"

check "service wan stop" service wan stop
check "dual access static: service wan_boot start" eval '
	nvram set pptp_use_dhcp=0 wan_iface=eth0 wan_ipaddr_static=10.0.0.2 wan_netmask_static=255.255.255.0 \
		pptp_wan_gateway_static=10.0.0.1 wan_dns=10.0.0.1 && service wan_boot start'
check "dual static: eth0 10.0.0.2/24" eval 'ip -4 addr show dev eth0 | grep -q "inet 10\.0\.0\.2/24 "'
check "dual static: the session comes up on the access network's server" wait_for 40 eval \
	'session ppp0 10.65.0 10.65.0.1'
check "dual static: wanup 1, default route through ppp0" eval 'wait_for 10 setting wanup 1 && via_ppp0 10.65.0.1'
note "dual static: eth0 $(ip -4 -o addr show dev eth0 | awk '{print $4}'), session $(ppp_addr ppp0) peer $(ppp_peer ppp0)"
check "no password in the system log" no_secret_logged
check "the ISP learns the checks are over" isp_done
dialup_console
