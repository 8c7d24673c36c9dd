# Gateways, static routes and policy rules on real interfaces: the kernel state
# after one and after two runs and after runs at once, a ping through a static
# route, /tmp/pbr_old, rules that narrow nothing, rules of others, gateways that
# are empty, settings that carry shell text, and the route scripts of the DHCP
# client events.
. "$SANDBOX_DIR/lib.sh"
. /src/tests/lan/net_fixture.sh
export ORVANE_DEBUG=0 ORVANE_DEBUG_LOG=/tmp/trace

# vlan2 to the ISP (10.0.0.2), vlan1 to a LAN router (192.168.1.50) that holds
# 172.16.5.1: reachable only through the static route.
peer isp vlan2 i0
peer client vlan1 c0
ip addr add 10.0.0.1/24 dev vlan2
ip addr add 192.168.1.1/24 dev vlan1
ip -n isp addr add 10.0.0.2/24 dev i0
ip -n isp route add default via 10.0.0.1
ip -n client addr add 192.168.1.50/24 dev c0
ip -n client addr add 172.16.5.1/32 dev lo
ip -n client route add default via 192.168.1.1

nvram set wan_proto=static wan_gateway=10.0.0.2 lan_gateway=0.0.0.0 \
	static_route="172.16.5.0:255.255.255.0:192.168.1.50:0:any 10.20.0.0:255.255.0.0:10.0.0.2:5:vlan2:0:4:::100 \
0.0.0.0:0.0.0.0:10.0.0.2:0:vlan2:0:4:::100 10.30.0.0:255.255.0.0:0.0.0.0:0:vlan2:0:1d:10.0.0.1::100:1400:1300 \
10.40.0.0:255.255.0.0:0.0.0.0:0:vlan2:0:6::link:100 bad:entry" \
	pbr_rule="8a>10.1.0.0/16>>100>>>>200 86>192.168.1.0/24>10.30.0.0/16>>>>>100 2a0>>>>>0x10>>100>>vlan1 6>> \
82>10.5.0.0/16>>>>>>300 a2>10.5.0.0/16>>>>0x5>>300" \
	>/dev/null

service set_routes start 2>/dev/null
ip rule show > /tmp/rules.1
ip route show table 100 > /tmp/table100.1
ip route show table main > /tmp/main.1
service set_routes start 2>/dev/null
expect_file "ip rule show" /src/tests/lan/routes.rules /tmp/rules.1
expect_file "ip route show table 100" /src/tests/lan/routes.table100 /tmp/table100.1
expect_file "rerun: same rules" /tmp/rules.1 <(ip rule show)
expect_file "rerun: same table 100" /tmp/table100.1 <(ip route show table 100)
expect_file "rerun: same main table" /tmp/main.1 <(ip route show table main)
expect_eq "default route through the WAN gateway" "default via 10.0.0.2 dev vlan2" \
	"$(ip route show default | sed 's/ *$//')"
check "ping through the static route" ping -c 1 -W 2 172.16.5.1
expect_match "each ip line traced" "^ip route add to 10.30.0.0/16 dev vlan2 src 10.0.0.1 table 100 mtu 1400 advmss 1300$" \
	"$(cat /tmp/trace)"
# A delete takes the first rule with at least its words: the longer go first.
grep '^ip rule ' /tmp/trace | tail -10 > /tmp/rule_lines
expect_file "drops before adds, the longer drops first, each tagged as ours" /dev/stdin /tmp/rule_lines <<'EOF'
ip rule del from 10.1.0.0/16 priority 100 table 200 protocol static
ip rule del from 192.168.1.0/24 to 10.30.0.0/16 table 100 protocol static
ip rule del fwmark 0x10 table 100 iif vlan1 protocol static
ip rule del from 10.5.0.0/16 fwmark 0x5 table 300 protocol static
ip rule del from 10.5.0.0/16 table 300 protocol static
ip rule add from 10.1.0.0/16 priority 100 table 200 protocol static
ip rule add from 192.168.1.0/24 to 10.30.0.0/16 table 100 protocol static
ip rule add fwmark 0x10 table 100 iif vlan1 protocol static
ip rule add from 10.5.0.0/16 table 300 protocol static
ip rule add from 10.5.0.0/16 fwmark 0x5 table 300 protocol static
EOF

# Runs at once take turns: each leaves the rules one run leaves.
for trial in 1 2 3 4 5 6 7 8 9 10; do
	for i in $(seq $((2 + trial % 3))); do service set_routes start 2>/dev/null & done
	wait
done
expect_file "10 trials of 2-4 runs at once: the rules of one run" /src/tests/lan/routes.rules <(ip rule show)
# The lock is root's alone: a link planted at its name is not followed.
echo keep > /tmp/lock_victim
ln -sf /tmp/lock_victim /var/lock/set_routes.lock
service set_routes start 2>/dev/null
expect_eq "planted lock link: target untouched" keep "$(cat /tmp/lock_victim)"
check "planted lock link: replaced by a file of root's" test -f /var/lock/set_routes.lock -a ! -L /var/lock/set_routes.lock
expect_file "planted lock link: same rules" /src/tests/lan/routes.rules <(ip rule show)
rm /var/lock/set_routes.lock
touch /var/lock/set_routes.lock
chown 65534 /var/lock/set_routes.lock
service set_routes start 2>/dev/null
expect_eq "a lock file of another user: replaced by root's" "0 600" "$(stat -c '%u %a' /var/lock/set_routes.lock)"

# Rules that narrow nothing are skipped and logged, whatever list holds them:
# a delete of them would take the kernel's own rules ("local" first). Rules
# of others are never taken, even with the words of one of ours.
ip rule add from 10.1.0.0/16 fwmark 0x1 table 200 priority 50
ip rule add from 10.1.0.0/16 table 200 priority 100
# (Rules of one priority are listed in the order they were added.)
ip rule show | sort > /tmp/rules.before
empty='1> 8>>>0 800>>>>>>>>>>>unicast 2>all 20>>>>>0 80>>>>>>>100 9c8>>>5>>>7>100>8>>>blackhole'
nvram set pbr_rule="$empty 8a>10.1.0.0/16>>100>>>>200" >/dev/null
: > /tmp/trace
for run in 1 2 3; do
	echo "$empty" > /tmp/pbr_old
	service set_routes start 2>/dev/null
done
expect_file "rules that narrow nothing: rules as before" /tmp/rules.before <(ip rule show | sort)
check "the router still reaches 127.0.0.1" ping -c 1 -W 2 127.0.0.1
expect_eq "each logged, for both lists, on each run" 42 \
	"$(grep -c 'selects no packets of its own, skipped' /tmp/trace)"
expect_eq "no ip rule line for them" "" "$(grep '^ip rule ' /tmp/trace | grep -v 10.1.0.0/16)"
ip rule del from 10.1.0.0/16 fwmark 0x1 table 200 priority 50
ip rule del from 10.1.0.0/16 table 200 priority 100
nvram set pbr_rule="8a>10.1.0.0/16>>100>>>>200 86>192.168.1.0/24>10.30.0.0/16>>>>>100 2a0>>>>>0x10>>100>>vlan1 6>> \
82>10.5.0.0/16>>>>>>300 a2>10.5.0.0/16>>>>0x5>>300" >/dev/null
service set_routes start 2>/dev/null
expect_file "back to the list: same rules" /src/tests/lan/routes.rules <(ip rule show)

# The previous rule list is deleted and its file removed, also when empty.
ip rule add from 10.99.0.0/16 table 100 protocol static
echo "2>10.99.0.0/16 8a>10.1.0.0/16>>100>>>>200" > /tmp/pbr_old
nvram set pbr_rule= >/dev/null
service set_routes start 2>/dev/null
expect_eq "old rules deleted" "" "$(ip rule show | grep -E '10\.99\.|10\.1\.0')"
check_fails "/tmp/pbr_old removed" test -e /tmp/pbr_old
: > /tmp/pbr_old
service set_routes start 2>/dev/null
check_fails "empty /tmp/pbr_old removed" test -e /tmp/pbr_old
# Only a list root wrote is acted on; any other is removed all the same.
ip rule add from 10.99.0.0/16 table 100 protocol static
ip rule show > /tmp/rules.before
: > /tmp/trace
echo "2>10.99.0.0/16" > /tmp/pbr_old
chown 65534 /tmp/pbr_old
service set_routes start 2>/dev/null
echo "2>10.99.0.0/16" > /tmp/pbr_list
ln -s /tmp/pbr_list /tmp/pbr_old
service set_routes start 2>/dev/null
expect_file "a /tmp/pbr_old of another user or a link: no rule deleted" /tmp/rules.before <(ip rule show)
check_fails "and removed" test -e /tmp/pbr_old
expect_eq "and logged" 2 "$(grep -c '^set_routes: /tmp/pbr_old ignored' /tmp/trace)"
ip rule del from 10.99.0.0/16 table 100

# Empty or unparsable gateways name no router: the default route stays.
nvram set wan_gateway= lan_gateway= lan_dhcpgw=garbage >/dev/null
service set_routes start 2>/dev/null
expect_eq "empty gateways keep the default route" "default via 10.0.0.2 dev vlan2" \
	"$(ip route show default | sed 's/ *$//')"
nvram set wan_gateway=10.0.0.2 wan_proto=disabled lan_dhcpgw= >/dev/null
ip route del default
service set_routes start 2>/dev/null
expect_eq "WAN disabled: no WAN gateway" "" "$(ip route show default)"
nvram set wan_proto=static >/dev/null

# Shell text in the settings stays data.
: > /tmp/trace
nvram set pbr_rule='2>$(touch${IFS}/tmp/injected) 80>>>>>>>100;touch${IFS}/tmp/injected2' \
	static_route='10.50.0.0:255.255.0.0:10.0.0.2;touch${IFS}/tmp/injected3:0:any' >/dev/null
service set_routes start 2>/dev/null
for f in injected injected2 injected3; do check_fails "no /tmp/$f" test -e /tmp/$f; done
expect_match "the text reached ip as one word" '^ip rule add from \$\(touch\$\{IFS\}/tmp/injected\) protocol static$' \
	"$(cat /tmp/trace)"

# Route scripts run only when root alone can have written them.
nvram set pbr_rule= static_route= >/dev/null
echo "ip route add 10.77.0.0/16 via 10.0.0.2" > /tmp/tvrouting
echo "touch /tmp/udhcp_ran" > /tmp/udhcpstaticroutes
chown 65534:65534 /tmp/udhcpstaticroutes
service set_routes start 2>/dev/null
expect_eq "root's /tmp/tvrouting ran" "10.77.0.0/16 via 10.0.0.2 dev vlan2" "$(ip route show 10.77.0.0/16 | sed 's/ *$//')"
check_fails "someone else's /tmp/udhcpstaticroutes did not" test -e /tmp/udhcp_ran
chown 0:0 /tmp/udhcpstaticroutes
chmod 0666 /tmp/udhcpstaticroutes
service set_routes start 2>/dev/null
check_fails "a world-writable one did not" test -e /tmp/udhcp_ran
echo "touch /tmp/udhcp_ran" > /tmp/real_script
rm /tmp/udhcpstaticroutes
ln -s /tmp/real_script /tmp/udhcpstaticroutes
service set_routes start 2>/dev/null
check_fails "a symlink did not" test -e /tmp/udhcp_ran
rm /tmp/udhcpstaticroutes
mv /tmp/real_script /tmp/udhcpstaticroutes
service set_routes start 2>/dev/null
check "a root-owned one did" test -e /tmp/udhcp_ran
finish
