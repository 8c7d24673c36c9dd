# Change detection with a real daemon: a start is skipped while the deps
# settings are unchanged and the daemon runs, and runs again after the daemon
# died, with -f, after a change of a setting, and after a stop.
. "$SANDBOX_DIR/lib.sh"
export ORVANE_DEBUG=3 ORVANE_DEBUG_LOG=/tmp/trace

# started SERVICE ARGS...: "yes" when the start handler ran
started() {
	: > /tmp/trace
	service "$@" start ${FORCE:-}
	grep -q "^handler start_$1$" /tmp/trace && echo yes || echo no
}

# A stand-in syslog daemon: any program run under the name syslogd.
mkdir -p /tmp/daemons
cp /bin/sleep /tmp/daemons/syslogd
start_daemon() { /tmp/daemons/syslogd 600 & daemon=$!; }

nvram set syslogd_enable=1 syslogd_rem_ip= klogd_enable=0
expect_eq "first start runs" yes "$(started syslog)"
expect_eq "daemon not running: runs" yes "$(started syslog)"
start_daemon
expect_eq "unchanged and running: skipped" no "$(started syslog)"
expect_eq "again skipped" no "$(started syslog)"
expect_eq "-f forces it" yes "$(FORCE=-f started syslog)"
nvram set syslogd_rem_ip=192.168.1.10
expect_eq "changed setting: runs" yes "$(started syslog)"
expect_eq "recorded after the start" no "$(started syslog)"
nvram set unrelated=1
expect_eq "other settings do not count" no "$(started syslog)"
kill "$daemon"; wait "$daemon" 2>/dev/null || true
expect_eq "daemon died: runs" yes "$(started syslog)"
start_daemon
expect_eq "running again: skipped" no "$(started syslog)"
service syslog stop
expect_eq "stop ended the daemon" "" "$(pidof syslogd || true)"
start_daemon
expect_eq "stop cleared the record: runs" yes "$(started syslog)"
kill "$daemon" 2>/dev/null || true

# deps without proc: only a change, a cleared record or -f run it.
nvram set pptp_pass=1
expect_eq "vpn_modules first" yes "$(started vpn_modules)"
expect_eq "vpn_modules unchanged" no "$(started vpn_modules)"
nvram set pptp_pass=0
expect_eq "vpn_modules changed" yes "$(started vpn_modules)"
expect_eq "vpn_modules -f" yes "$(FORCE=-f started vpn_modules)"

# No deps: every start runs.
expect_eq "lan always" yes "$(started lan)"
expect_eq "lan again" yes "$(started lan)"

# Records survive in the run-time store only: a reboot (new /tmp) starts all.
nvram set pptp_pass=1; service vpn_modules start; nvram commit
expect_eq "recorded" no "$(started vpn_modules)"
rm -rf /tmp/nvram
expect_eq "after a reboot" yes "$(started vpn_modules)"
expect_eq "records hidden from show" "" "$(nvram show 2>/dev/null | grep -v '=' || true)"
finish
