# Real daemons, started by the test, stopped through the controller and
# started again: busybox's syslogd and udhcpc, and dnsmasq answering DNS.
. /src/tests/core/daemon_env.sh
syslog_sink
mkdir -p /var/run
ln -sf /bin/busybox /tmp/daemons/syslogd
ln -sf /bin/busybox /tmp/daemons/udhcpc

# The real syslogd gets a /dev of its own: /dev/log there is its socket,
# ours stays with the sink that records the controller's lines.
real_syslogd() {
	unshare --mount --propagation private -- sh -c \
		'mount -t tmpfs dev /dev && mknod -m 666 /dev/null c 1 3 && exec syslogd -n -S -O /tmp/real.log' &
	local i
	for i in $(seq 100); do pgrep -x syslogd > /dev/null && return; sleep 0.02; done
}
# It answers on its own socket.
syslogd_answers() {
	local pid i
	pid=$(pgrep -x syslogd) || return 1
	nsenter -t "$pid" -m logger -t probe "$1" || return 1
	for i in $(seq 100); do grep -q "probe: $1" /tmp/real.log 2> /dev/null && return; sleep 0.02; done
	return 1
}
real_syslogd
check "busybox syslogd runs and logs" syslogd_answers first
service syslog stop
expect_eq "syslog stop ends it" no "$(running syslogd)"
expect_eq "and says so" "syslogd: syslog daemon successfully stopped" "$(logged syslogd)"
real_syslogd
check "syslogd starts again after the stop" syslogd_answers second
service syslog stop

# udhcpc in the background on a link without a server, as the WAN start
# runs it: the pid file names its daemon process.
ip link add v0 type veth peer name v1
ip link set v0 up
ip link set v1 up
udhcpc_start() {
	udhcpc -b -p /var/run/udhcpc.pid -i v0 -t 1 -T 1 -A 1 -s /bin/true > /dev/null 2>&1
	local i
	for i in $(seq 150); do
		[ "$(cat /var/run/udhcpc.pid 2> /dev/null)" = "$(pgrep -x udhcpc)" ] && return
		sleep 0.02
	done
	return 1
}
check "udhcpc in the background" udhcpc_start
service dhcpc stop
check "dhcpc stop ends udhcpc" gone udhcpc
expect_eq "and says so" "udhcpc: udhcp client process successfully stopped" "$(logged udhcpc)"
check "udhcpc starts again" udhcpc_start
service dhcpc stop
gone udhcpc

# dnsmasq answering on the sandbox's loopback.
dnsmasq_start() {
	dnsmasq --conf-file=/dev/null --no-resolv --no-hosts --listen-address=127.0.0.1 --bind-interfaces \
		--address=/router.test/10.1.2.3 --pid-file=/var/run/dnsmasq.pid --user=root
}
answers() { busybox nslookup router.test 127.0.0.1 2> /dev/null | grep -q 10.1.2.3; }
echo "nameserver 192.0.2.53" > /tmp/resolv.dnsmasq
dnsmasq_start
check "dnsmasq answers" answers
service dnsmasq stop
check "dnsmasq stop ends it" gone dnsmasq
check_fails "no answer after the stop" answers
check_fails "the upstream list goes with it" test -e /tmp/resolv.dnsmasq
expect_eq "and says so" "dnsmasq: daemon successfully stopped" "$(logged dnsmasq)"
dnsmasq_start
check "dnsmasq answers again" answers
service dnsmasq stop
finish
