# The daemon stop routine through the real executable: signals, waits and
# log lines for daemons that exit, hang or are absent; the change records a
# stop clears; the two firmware daemons started without configuration.
. /src/tests/core/daemon_env.sh
syslog_sink

# A daemon ignoring SIGTERM gets SIGKILL after the wait; one that ends on it
# (even a second late) gets no SIGKILL and one line.
daemon syslogd ignore
daemon klogd late
service syslog stop
expect_eq "hanging syslogd: SIGKILL, then stopped" \
	"klogd: kernel log daemon successfully stopped
syslogd: syslog daemon hanging, send SIGKILL
syslogd: syslog daemon successfully stopped" "$(logged)"
expect_eq "no syslogd left" no "$(running syslogd)"
expect_eq "no klogd left" no "$(running klogd)"

# Nothing running: not a line, yet the record is cleared, so the next start
# runs although no setting changed (the trace names the handlers run).
export ORVANE_DEBUG=3 ORVANE_DEBUG_LOG=/tmp/trace
started() {
	: > /tmp/trace
	service "$1" start
	grep -q "^handler start_$1$" /tmp/trace && echo yes || echo no
}
nvram set syslogd_enable=1 syslogd_rem_ip= klogd_enable=0
service syslog start
daemon syslogd
expect_eq "recorded and running: start skipped" no "$(started syslog)"
pkill -x syslogd; gone syslogd
log_mark
service syslog stop
expect_eq "stop with nothing running logs nothing" "" "$(logged)"
daemon syslogd
expect_eq "after the stop the start runs" yes "$(started syslog)"
service syslog stop

# notifier keeps its record on stop; only a dead daemon brings the start back.
nvram set warn_enabled=1
service notifier start
daemon notifier
expect_eq "notifier recorded and running: skipped" no "$(started notifier)"
service notifier stop
daemon notifier
expect_eq "notifier's stop keeps the record" no "$(started notifier)"
pkill -x notifier; gone notifier
expect_eq "notifier died: start runs" yes "$(started notifier)"
unset ORVANE_DEBUG ORVANE_DEBUG_LOG

# console_debug: a "trying to stop" line before every attempt, running or
# not; zebra goes through its six names in order either way.
zebra_family="watchquagga zebra ripd ospfd ospf6d bgpd"
nvram set console_debug=1
log_mark
service zebra stop
want=""
for n in $zebra_family; do want+="$n: daemon trying to stop"$'\n'; done
expect_eq "zebra with nothing running: six attempts in order" "${want%$'\n'}" "$(logged)"
nvram set console_debug=0
for n in ospfd zebra bgpd; do daemon "$n"; done
service zebra stop
expect_eq "zebra stops what runs, in its order" \
	"zebra: daemon successfully stopped
ospfd: daemon successfully stopped
bgpd: daemon successfully stopped" "$(logged)"

# Every process of the name is stopped, not only the first.
daemon pppd; daemon pppd; daemon pppd
expect_eq "three pppd" 3 "$(pgrep -x pppd | wc -l)"
service pppoe_dual stop
expect_eq "all pppd stopped" no "$(running pppd)"
expect_eq "one line for all" "pppd: pppoe daemon successfully stopped" "$(logged)"

# Starts that are plain launches, logged from the exit status.
daemon resetbutton exit
daemon iptqueue exit
: > /tmp/.testdaemon.log
log_mark
service resetbutton start
nvram set iptqueue_enable=0
service iptqueue start
nvram unset iptqueue_enable
service iptqueue start
expect_eq "resetbutton always, iptqueue unless disabled" "resetbutton
iptqueue" "$(cat /tmp/.testdaemon.log)"
expect_eq "starts logged" "resetbutton: daemon successfully started
iptqueue: daemon successfully started" "$(logged)"
daemon resetbutton
service resetbutton stop
expect_eq "resetbutton stopped" no "$(running resetbutton)"
finish
