#!/bin/sh
# The firewall in the virtual router: eth0 (to the host's namespace lan) in
# br0 192.168.1.1/24, a static WAN 10.0.0.10/24 on eth1 (to namespace isp),
# the settings of a gateway with one port forward, then `service firewall
# start` loads the rule set into the VM's kernel. A socat server on port 23
# stands for the router's telnet daemon. fw-nat.host.sh plays the LAN PC
# (192.168.1.50, a web server on port 80) and the ISP (10.0.0.1, a server
# that names the address it sees) and checks the traffic.
# vm: nic lan
# vm: nic isp
# vm: timeout 60

WAN=10.0.0.10
BIN=/run/fw-nat/bin

# The router's insmod by name, as the module loader calls it.
tools() {
	. /usr/lib/vmtest/preinit.sh && mkdir -p /nvram && insmod_by_name $BIN
}

interfaces() {
	ip link add br0 type bridge stp_state 0 forward_delay 0 &&
		ip link set eth0 master br0 && ip link set eth0 up && ip link set br0 up &&
		ip addr add 192.168.1.1/24 dev br0 &&
		ip addr add $WAN/24 dev eth1 && ip link set eth1 up && ip route add default via 10.0.0.1
}

settings() {
	nvram set wk_mode=gateway wan_proto=static wan_ifname=eth1 wan_ipaddr=$WAN wan_netmask=255.255.255.0 \
		wan_gateway=10.0.0.1 lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 \
		filter=on log_enable=0 sfe=0 ipv6_enable=0 telnetd_enable=0 remote_mgt_telnet=0 \
		forward_spec="web>on>tcp>8080>192.168.1.50>80" >/dev/null
}

telnet_port() {
	socat TCP-LISTEN:23,reuseaddr,fork SYSTEM:'echo router-telnet $SOCAT_PEERADDR' &
	wait_for 5 eval 'ss -ltn | grep -q ":23 "'
}

# rule NAT|FILTER LINE: the loaded table lists LINE (as iptables -S prints it)
rule() {
	iptables -t "$1" -S | grep -qxF -- "$2" || { iptables -t "$1" -S; return 1; }
}

PATH=$BIN:$PATH
check "br0 192.168.1.1/24 on eth0, static WAN $WAN/24 on eth1" eval 'tools && interfaces'
check "gateway settings with the forward WAN:8080 -> 192.168.1.50:80" settings
check "a server on the router's telnet port 23" telnet_port
check "service firewall start" service firewall start
check "forwarding on after the build" eval '[ "$(cat /proc/sys/net/ipv4/ip_forward)" = 1 ]'
check "nat: the forward's DNAT is loaded" rule nat \
	"-A PREROUTING -d $WAN/32 -p tcp -m tcp --dport 8080 -j DNAT --to-destination 192.168.1.50:80"
check "nat: the LAN leaves as the WAN address" rule nat \
	"-A POSTROUTING -s 192.168.1.0/24 -o eth1 -j SNAT --to-source $WAN"
note "fw-nat: $(grep -c '^-A' /tmp/.ipt) rules in /tmp/.ipt, tables loaded: $(cat /proc/net/ip_tables_names | tr '\n' ' ')"
mark fw-up
check "the host half finishes" wait_mark host-done 40
