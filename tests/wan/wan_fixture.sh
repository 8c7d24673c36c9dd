# Shared by the WAN scenarios (sourced inside the sandbox): the system log,
# recording stand-ins of the firmware programs this machine lacks, the ISP
# namespace on vlan2, the LAN bridge br0, and the traces of the controller.
. /src/tests/core/daemon_env.sh
. /src/tests/lan/net_fixture.sh
syslog_sink
# net_fixture's standins() put links into the sandbox's own directory; the
# daemon scenarios' version (first in PATH) is the one meant here.
standins() {
	local n
	for n; do ln -sf "$SANDBOX_DIR/standin" "/tmp/bin/$n"; done
}
standins gratarp ledtool wl vconfig insmod rmmod wget listen process_monitor ipheth-loop stopservice startservice
export ORVANE_DEBUG=1,3 ORVANE_DEBUG_LOG=/tmp/trace
mkdir -p /var/run /tmp/ppp
ln -sf /sbin/rc /tmp/dhcpc
ln -sf /sbin/rc /tmp/dhcpc_tv
# Names resolve through the resolver file the controller writes, as on the router.
ln -sf /tmp/resolv.conf /etc/resolv.conf

# vlan2: the WAN port, its peer i0 in the ISP's namespace.
wan_port() {
	peer isp vlan2 i0
	ip -n isp addr add 10.0.0.1/24 dev i0
	ip -n isp addr add 10.0.0.2/24 dev i0
}

# br0 with 192.168.1.1/24 and one port.
lan_bridge() {
	ip link add br0 type bridge
	ip link add lan0 type veth peer name lan1
	ip link set lan0 master br0
	ip link set lan0 up
	ip link set br0 up
	ip addr add 192.168.1.1/24 dev br0
}

# handlers: the start/stop/restart handlers traced since the last call, one
# line; the trace is emptied.
handlers() {
	grep -E '^handler (start|stop|restart)_' /tmp/trace 2> /dev/null | cut -d' ' -f2 | tr '\n' ' ' | sed 's/ $//'
	: > /tmp/trace
}

# commands [PATTERN]: the commands traced since the last call (matching the
# extended PATTERN, if given), one a line; the trace is emptied.
commands() {
	grep '^run ' /tmp/trace 2> /dev/null | cut -c5- | grep -E -- "${1:-.}" || true
	: > /tmp/trace
}

# routes: the main table's IPv4 routes of DEV, one line, without "proto" and
# "scope" words.
routes() {
	ip -4 route show dev "$1" 2> /dev/null | sed -E 's/ proto [a-z]+//; s/ scope [a-z]+//; s/ src [0-9.]+//; s/ +$//' |
		tr '\n' ',' | sed 's/,$//'
}

nv() { nvram get "$1" 2> /dev/null; }

# isp_dhcp [OPTIONS...]: dnsmasq in the ISP's namespace on i0 (10.0.0.1) as
# DHCP and DNS server, under another process name so that no stop by name of
# the router reaches it: two routers, DNS with one local name, a domain, a
# classless route (option 121), a 2-minute lease. Its pid in isp_pid.
isp_dhcp() {
	mkdir -p /tmp/isp
	cp /usr/sbin/dnsmasq /tmp/isp/ispd
	ip netns exec isp /tmp/isp/ispd --keep-in-foreground --no-resolv --no-hosts --bind-interfaces \
		--interface=i0 --except-interface=lo --listen-address=10.0.0.1 --pid-file=/tmp/isp/pid \
		--dhcp-leasefile=/tmp/isp/leases --log-facility=/tmp/isp/log --log-dhcp --user=root \
		--dhcp-range=10.0.0.100,10.0.0.150,255.255.255.0,2m --dhcp-option=option:router,10.0.0.1,10.0.0.2 \
		--dhcp-option=option:dns-server,10.0.0.1 --dhcp-option=option:domain-name,isp.example \
		--dhcp-option=121,10.20.0.0/16,10.0.0.2 --address=/router.isp.example/10.0.0.99 "$@" &
	isp_pid=$!
	local i
	for i in $(seq 100); do grep -q 'DHCP, IP range' /tmp/isp/log 2> /dev/null && return 0; sleep 0.05; done
	return 1
}

# wait_for SECONDS CMD...: polls CMD every 0.1 s until it succeeds.
wait_for() {
	local n=$(($1 * 10)) i
	shift
	for i in $(seq "$n"); do "$@" > /dev/null 2>&1 && return 0; sleep 0.1; done
	return 1
}

# The real busybox DHCP client under its own name, started only by the
# controller.
ln -sf /bin/busybox /tmp/bin/udhcpc
