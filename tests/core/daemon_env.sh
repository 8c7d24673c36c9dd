# Sourced by the sandbox tests of daemon handling: a system log to read the
# controller's log lines from, test daemons under any name, recording
# stand-ins, all under /tmp of the sandbox.
. "$SANDBOX_DIR/lib.sh"
export PATH=/tmp/bin:/tmp/daemons:$PATH
mkdir -p /tmp/bin /tmp/daemons /tmp/.testdaemon.d
install -m 755 /src/tests/core/testdaemon.sh /tmp/daemons/.testdaemon

# The system log: busybox's syslogd, run through the busybox name so that
# no stop of "syslogd" ends it. Lines are kept as "tag: message".
syslog_sink() {
	busybox syslogd -n -S -O /tmp/syslog.log &
	local i
	for i in $(seq 50); do [ -S /dev/log ] && break; sleep 0.05; done
	logger -t sink ready
	for i in $(seq 50); do grep -q 'sink: ready' /tmp/syslog.log 2>/dev/null && break; sleep 0.05; done
	log_mark
}

# log_mark: later calls of logged see only what came after it (the mark is
# a file: logged runs in command substitutions).
log_mark() { wc -l < /tmp/syslog.log > /tmp/.log_mark; }

# logged [TAG]: the log lines since the last mark (of TAG only, if given),
# read once a line logged now has arrived, then a new mark.
logged() {
	local i from
	from=$(($(cat /tmp/.log_mark) + 1))
	logger -t sink "flush $from"
	for i in $(seq 100); do tail -n +"$from" /tmp/syslog.log | grep -q "sink: flush $from" && break; sleep 0.02; done
	tail -n +"$from" /tmp/syslog.log | cut -c17- | grep -v '^sink: ' |
		if [ $# -gt 0 ]; then grep "^$1: " || true; else cat; fi
	log_mark
}

# daemon NAME [MODE]: starts a test daemon of that name (see testdaemon.sh).
daemon() {
	ln -sf .testdaemon "/tmp/daemons/$1"
	echo "${2:-stays}" > "/tmp/.testdaemon.d/$1"
	"/tmp/daemons/$1"
	local i
	for i in $(seq 50); do pgrep -x "$1" > /dev/null && return; sleep 0.02; done
}

# running NAME: "yes" while a process of that name is alive (test daemons
# are scripts: known by their process name, not by their program).
running() { pgrep -x "$1" > /dev/null && echo yes || echo no; }

# gone NAME: waits (at most 5 s) until no process of that name is left.
gone() {
	local i
	for i in $(seq 250); do pgrep -x "$1" > /dev/null || return 0; sleep 0.02; done
	return 1
}

# standins NAME...: recording stand-ins for these programs, first in PATH.
standins() {
	local n
	for n; do ln -sf "$SANDBOX_DIR/standin" "/tmp/bin/$n"; done
}

# calls: the stand-in log since the last call of calls.
calls() {
	local log=${STANDIN_LOG:-/tmp/.standins.log}
	[ -f "$log" ] || return 0
	cat "$log"
	: > "$log"
}
