# The DHCP client as the WAN start runs it: the event-script link, the lease
# keys emptied, every running udhcpc stopped, the argument vector, the logged
# command line with the authentication secret masked, and quiet stdio.
. /src/tests/core/daemon_env.sh
syslog_sink
standins ifconfig udhcpc gratarp rmmod
mkdir -p /var/run /tmp/.standins.d
ip link add v0 type veth peer name v1
nvram set lan_ifname=br0 wan_ifname=v0 et0macaddr_safe=02:00:00:00:00:10 > /dev/null
# The client stand-in notes where its output goes.
cat > /tmp/.standins.d/udhcpc <<'EOF'
readlink /proc/$$/fd/1 > /tmp/udhcpc.out
readlink /proc/$$/fd/2 >> /tmp/udhcpc.out
EOF

BASE="-i v0 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes"
CLASSLESS="-O msstaticroutes -O staticroutes"
# start SETTINGS...: a WAN start with these settings; the client's argv after.
start() {
	local i
	nvram set wan_proto=dhcp dhcpc_121= dhcpc_vendorclass= dhcp_userclass= dhcp_authentication= \
		dhcp_clientid= dhcpc_requestip= wan_hostname= "$@" > /dev/null
	calls > /dev/null
	logged > /dev/null
	rm -f /tmp/udhcpc.out
	service wan_boot start 2> /dev/null
	for i in $(seq 100); do [ -s /tmp/udhcpc.out ] && break; sleep 0.02; done
	standin_calls udhcpc | sed 's/^udhcpc //'
}

# argv_case WHAT | SETTINGS | ARGUMENTS (as the stand-in logs them)
argv_case() {
	local what=$1 settings=$2 want=$3
	# shellcheck disable=SC2086
	expect_eq "$what" "$want" "$(start $settings)"
}
cases argv_case <<'CASES'
plain DHCP        |                                            | -i v0 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes -O msstaticroutes -O staticroutes
classless off     | dhcpc_121=0                                | -i v0 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes
classless on      | dhcpc_121=1                                | -i v0 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes -O msstaticroutes -O staticroutes
main client       | dhcpc_vendorclass=vc dhcpc_requestip=10.0.0.5 wan_hostname=gw | -i v0 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes -O msstaticroutes -O staticroutes -V vc -r 10.0.0.5 -x hostname:gw
user class        | wan_proto=dhcp_auth dhcp_userclass=ab      | -i v0 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes -O msstaticroutes -O staticroutes -x 0x4d:6162
auth and id       | wan_proto=dhcp_auth dhcp_authentication=01ab dhcp_clientid=0100BEEF dhcpc_vendorclass=vc | -i v0 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes -O msstaticroutes -O staticroutes -x 0x5a:01ab -x 0x3d:0100BEEF -V vc
bad hex, bad -r   | wan_proto=dhcp_auth dhcp_authentication=xyz dhcpc_requestip=10.0.0.300 | -i v0 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes -O msstaticroutes -O staticroutes
heartbeat's stage | wan_proto=heartbeat                        | -i v0 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes -O msstaticroutes -O staticroutes
CASES

# Values with blanks stay one argument each.
start "dhcpc_vendorclass=a b" "wan_hostname=gw -x 0x5a:00" > /tmp/argv
expect_eq "values with blanks: one argument each" \
	"$(standin_line udhcpc $BASE $CLASSLESS -V "a b" -x "hostname:gw -x 0x5a:00")" "udhcpc $(cat /tmp/argv)"

# The log names the command line, the secret masked; options left out are logged.
start wan_proto=dhcp_auth dhcp_authentication=c0ffee01 dhcp_clientid=abc > /dev/null
log=$(logged udhcpc)
expect_match "logged command line, secret masked" \
	"udhcpc: starting udhcpc -i v0 .* -x 0x5a:\*{8}( |$)" "$log"
expect_eq "the secret is in no log line" "" "$(grep c0ffee01 /tmp/syslog.log)"
expect_match "bad client id logged" "dhcp_clientid is not hex bytes, option 0x3d left out" "$log"
expect_match "start logged" "udhcpc: daemon successfully started" "$log"

# The event-script link, quiet stdio, the lease keys emptied, a running
# client (of any pid file) stopped before the new one starts.
nvram set wan_get_dns=192.0.2.53 wan_gateway=10.0.0.1 wan_ipaddr=10.0.0.2 wan_netmask=255.0.0.0 \
	wan_get_domain=isp > /dev/null
daemon udhcpc
start > /dev/null
expect_eq "/tmp/dhcpc is a link to /sbin/rc" /sbin/rc "$(readlink /tmp/dhcpc)"
expect_eq "the client's output goes nowhere" "/dev/null
/dev/null" "$(cat /tmp/udhcpc.out)"
for key in wan_get_dns wan_gateway wan_ipaddr wan_netmask wan_get_domain; do
	expect_eq "$key emptied" "" "$(nvram get $key)"
done
gone udhcpc && pass "the running client was stopped" || fail "the running client was stopped"
expect_eq "its stop logged" "udhcpc: DHCP client successfully stopped" "$(logged udhcpc | grep stopped)"

# No VLAN uplink here (no 802.1Q): wan_priority leaves the rules alone.
standins vconfig iptables ip6tables insmod
start wan_priority=1 > /dev/null
# (The WAN has no address yet, so the firewall only places its NOTRACK rule.)
expect_eq "not a VLAN: no priority rules" "" "$(standin_calls vconfig)$(standin_calls iptables | grep -v NOTRACK)"
finish
