# Dual-link routing with real ip and iptables: the networks of both radios
# (host bits of the addresses cleared), their parents as defaults of tables
# 100 and 200, the mark rule and the fwmark rule into the table of the mode;
# a second run leaves the same state; hostile values are left out.
. /src/tests/wan/wan_fixture.sh
ln -sf /usr/sbin/iptables-legacy /tmp/bin/iptables
lan_bridge
ip link add wlan0 type veth peer name w0p
ip link add wlan1 type veth peer name w1p
for i in wlan0 w0p wlan1 w1p; do ip link set $i up; done
ip addr add 192.168.10.7/24 dev wlan0
ip addr add 172.16.3.9/16 dev wlan1
nvram set duallink=master wlan0_ipaddr=192.168.10.7 wlan0_netmask=255.255.255.0 wlan0_duallink_parent=192.168.10.1 \
	wlan1_ipaddr=172.16.3.9 wlan1_netmask=255.255.0.0 wlan1_duallink_parent=172.16.0.1 >/dev/null
state() {
	ip route show table 100 | sed 's/ *$//; s/ proto [a-z]*//; s/ scope [a-z]*//'
	ip route show table 200 | sed 's/ *$//; s/ proto [a-z]*//; s/ scope [a-z]*//'
	ip rule show | grep fwmark
	iptables-legacy -t mangle -S PREROUTING
}
service duallink start 2> /dev/null
state > /tmp/state.1
expect_file "master: tables, rule and mark" /dev/stdin /tmp/state.1 <<'STATE'
default via 192.168.10.1 dev wlan0
192.168.10.0/24 dev wlan0 src 192.168.10.7
default via 172.16.0.1 dev wlan1
172.16.0.0/16 dev wlan1 src 172.16.3.9
32765:	from all fwmark 0x1 lookup 200
-P PREROUTING ACCEPT
-A PREROUTING -i br0 -j MARK --set-xmark 0x1/0xffffffff
STATE
service duallink start 2> /dev/null
expect_file "master, second run: the same" /tmp/state.1 <(state)
nvram set duallink=slave >/dev/null
service duallink start 2> /dev/null
expect_match "slave: marked traffic into table 100" "fwmark 0x1 lookup 100" "$(ip rule show | grep fwmark)"
expect_eq "slave: the master's rule is left" "" "$(ip rule show | grep 'lookup 200')"
nvram set wlan0_ipaddr='192.168.10.7 dev lo' wlan1_duallink_parent='172.16.0.1;reboot' >/dev/null
logged > /dev/null
service duallink start 2> /dev/null
expect_eq "hostile values: only the sound routes" "default via 192.168.10.1 dev wlan0|172.16.0.0/16 dev wlan1 src 172.16.3.9" \
	"$(ip route show table 100 | sed 's/ *$//' | tr '\n' ' ' | sed 's/ $//')|$(ip route show table 200 | sed 's/ *$//; s/ proto [a-z]*//; s/ scope [a-z]*//')"
expect_eq "hostile values: logged" "duallink: wlan0_ipaddr or wlan0_netmask malformed, no network route
duallink: wlan1_duallink_parent is no IPv4 address, no default route" "$(logged duallink)"
finish
