#!/bin/sh
# The router's WAN from its own boot: a layout whose WAN is its own untagged
# NIC (eth0, joined to the host's namespace isp, where wan.host.sh runs the
# ISP's dnsmasq). init_start's wan_boot starts busybox udhcpc with our
# executable as its event script; the lease must end in the address, the
# default route through the ISP's first router, the resolver file and
# wanup 1. Then the factory VLAN WAN (vlan2 on eth0) with traffic priority,
# started twice: egress map and mangle rules, each rule once.
#
# This file is also the boot's preinit: run as PID 1 it prepares what the
# router's image would (device nodes from hotplug, /var, the resolver link,
# a module loader by name), seeds the settings with the WAN layout and hands
# PID 1 to /sbin/init.
# vm: nic isp
# vm: modules 8021q
# vm: init /usr/lib/vmtest/scenario.sh
# vm: timeout 90

BOOTLOG=/run/boot

preinit() {
	PATH=$BOOTLOG/bin:/usr/sbin:/usr/bin
	export PATH
	mkdir -p $BOOTLOG/bin /nvram
	. /usr/lib/vmtest/preinit.sh
	insmod_by_name $BOOTLOG/bin
	devinit_nodes
	# A store that holds router_name is no empty flash: the boot keeps it and
	# fills in the rest from the factory table. start_lan takes the WAN from
	# wan_ifname2.
	nvram set router_name=orvane wan_ifname2=eth0 wan_ifname=eth0 wan_proto=dhcp && nvram commit
	rm -rf /tmp/nvram
	rm -rf /var && ln -s /tmp/var /var
	ln -sf /tmp/resolv.conf /etc/resolv.conf
	exec /sbin/init
}
[ $$ = 1 ] && preinit

PATH=$BOOTLOG/bin:$PATH
setting() { [ "$(nvram get "$1")" = "$2" ]; }

# the pid udhcpc wrote, if it is a udhcpc with this interface and our script
client_on() {
	pid=$(cat /var/run/udhcpc.pid 2>/dev/null) && [ -n "$pid" ] &&
		tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q "^udhcpc -i $1 -p /var/run/udhcpc.pid -s /tmp/dhcpc " &&
		[ "$(readlink /tmp/dhcpc)" = /sbin/rc ]
}

leased() {
	addr=$(nvram get wan_ipaddr)
	case $addr in 10.0.0.1[0-4][0-9] | 10.0.0.150) ;; *) echo "wan_ipaddr '$addr'"; return 1 ;; esac
	setting wan_netmask 255.255.255.0 && ip -4 addr show dev eth0 | grep -q "inet $addr/24 "
}

default_route() {
	ip route show default
	[ "$(ip route show default)" = "default via 10.0.0.1 dev eth0 " ] ||
		[ "$(ip route show default)" = "default via 10.0.0.1 dev eth0" ]
}

resolver() {
	cat /tmp/resolv.conf
	grep -qx 'search isp.test' /tmp/resolv.conf && grep -qx 'nameserver 10.0.0.1' /tmp/resolv.conf &&
		grep -qx 'nameserver 10.0.0.1' /tmp/resolv.dnsmasq
}

# the completion's log line names the lease
logged_up() {
	a=$(nvram get wan_ipaddr | sed 's/\./\\./g') && [ -n "$a" ] && system_log | grep -q "wan: WAN is up\. IP: $a\$"
}


wait_for 30 new_dev
check "a system log on devinit's /dev/log" syslog_up
check "boot completed (sysup 1)" wait_for 60 setting sysup 1
check "the layout's WAN: wan_ifname eth0" setting wan_ifname eth0
check "wanup 1 after the ISP's lease" wait_for 30 setting wanup 1
check "udhcpc on eth0 runs /tmp/dhcpc, a link to /sbin/rc" client_on eth0
check "wan_ipaddr from the ISP's range, on eth0 with its /24" leased
check "default route through the ISP's first router" default_route
check "wan_gateway 10.0.0.1 and wan_get_dns 10.0.0.1" eval 'setting wan_gateway 10.0.0.1 && setting wan_get_dns 10.0.0.1'
check "resolver files: search isp.test, nameserver 10.0.0.1" resolver
check "a name of the ISP's zone resolves through /tmp/resolv.conf" eval \
	'nslookup www.isp.test | grep -q "^Address: 10\.0\.0\.80$"'
check "logged: WAN is up. IP: <the lease>" logged_up
check "eth0 carries the WAN MAC stored in wan_hwaddr" eval \
	'[ "$(cat /sys/class/net/eth0/address)" = "$(nvram get wan_hwaddr | tr A-F a-f)" ]'
note "wan: address $(nvram get wan_ipaddr)/$(nvram get wan_netmask) on $(nvram get wan_ifname), gateway $(nvram get wan_gateway)"
note "wan: DNS server $(nvram get wan_get_dns), domain $(nvram get wan_get_domain); /tmp/resolv.conf: $(sed 'H;1h;$!d;x;s/\n/, /g' /tmp/resolv.conf)"
note "wan: logged \"$(system_log | grep -m1 -o "wan: WAN is up.*")\""
mark wan-up
check "the ISP half finishes" wait_mark host-done 40

# The factory VLAN WAN, taken back from the bridge start_lan put it in.
check "VLAN WAN vlan2 with wan_priority 1 and IPv6, started twice" eval '
	ip link set vlan2 nomaster && nvram set wan_ifname=vlan2 wan_priority=1 ipv6_enable=1 &&
	service wan_boot start && service wan_boot start'
check "udhcpc on vlan2" wait_for 10 client_on vlan2
check "egress map: priority 0 goes out as 6" eval 'cat /proc/net/vlan/vlan2; grep -q "EGRESS priority mappings: 0:6 " /proc/net/vlan/vlan2'
check "mangle rules of the VLAN WAN once each in iptables and ip6tables" mangle_once
