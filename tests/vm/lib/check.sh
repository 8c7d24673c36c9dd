# Check helpers for scenarios, sourced on both sides of a run: inside the
# VM by run-scenario (dash), on the host by run.sh for a scenario's
# .host.sh half (bash). Lines it prints, which run.sh reads:
#   CHECK ok TEXT / CHECK FAIL TEXT   one per check
#     | LINE                          last output of a failed check
#   MARK NAME                         a point the other side can wait for
#   NOTE TEXT                         information for the reader
# Set by the caller:
#   VMTEST_RESULTS    file the lines also go to (the VM's control line)
#   VMTEST_TO_PEER    file marks for the other side are appended to (host:
#                     run.sh relays it to the VM)
#   VMTEST_FROM_PEER  file in which the other side's marks arrive

vt_emit() {
	printf '%s\n' "$*"
	if [ -n "${VMTEST_RESULTS:-}" ]; then printf '%s\n' "$*" >>"$VMTEST_RESULTS"; fi
}

note() { vt_emit "NOTE $*"; }

# check TEXT CMD...: runs CMD (a program, a function, or eval 'snippet')
# and reports it; returns CMD's status. Output is kept only on failure.
check() {
	local text=$1 out rc=0 line
	shift
	out=${TMPDIR:-/tmp}/vmtest-check.$$
	"$@" >"$out" 2>&1 || rc=$?
	if [ $rc = 0 ]; then
		vt_emit "CHECK ok $text"
	else
		vt_emit "CHECK FAIL $text"
		tail -n 12 "$out" | while IFS= read -r line; do vt_emit "  | $line"; done
		vt_emit "  | exit $rc: $*"
	fi
	rm -f "$out"
	return $rc
}

# wait_for SECONDS CMD...: retries CMD every 0.2 s until it succeeds or
# the time is up. The time is the clock's, not a count of tries: under TCG
# one try of a few commands can take longer than the pause between them.
wait_for() {
	local end up _
	read -r up _ </proc/uptime
	end=$((${up%.*} + $1))
	shift
	until "$@"; do
		read -r up _ </proc/uptime
		[ "${up%.*}" -lt "$end" ] || return 1
		sleep 0.2
	done
}

mark() {
	vt_emit "MARK $1"
	if [ -n "${VMTEST_TO_PEER:-}" ]; then printf 'MARK %s\n' "$1" >>"$VMTEST_TO_PEER"; fi
}

# wait_mark NAME SECONDS: waits for the other side's "mark NAME".
wait_mark() {
	wait_for "$2" grep -qxF "MARK $1" "$VMTEST_FROM_PEER" 2>/dev/null
}

# disk_dev NAME: the VM's block device of a declared disk (its serial).
disk_dev() {
	local s
	for s in /sys/block/vd*/serial; do
		[ "$(cat "$s" 2>/dev/null)" = "$1" ] || continue
		s=${s%/serial}
		echo "/dev/${s##*/}"
		return 0
	done
	return 1
}

# elfs_resolve FILE...: every dynamic ELF file among FILEs finds its
# shared libraries (symlinks and other files are skipped).
elfs_resolve() {
	local p bad=0
	for p; do
		[ -f "$p" ] || continue
		[ -L "$p" ] && continue
		[ "$(head -c 4 "$p")" = "$(printf '\177ELF')" ] || continue
		if /lib64/ld-linux-x86-64.so.2 --list "$p" 2>&1 | grep 'not found'; then
			echo "unresolved libraries: $p"
			bad=1
		fi
	done
	return $bad
}

# tree_resolves: our install tree (listed by mkimage in
# /usr/lib/vmtest/tree.list) is whole and its programs find their libraries.
tree_resolves() {
	local p bad=0
	[ -s /usr/lib/vmtest/tree.list ] || { echo "no install tree in this image"; return 1; }
	while IFS= read -r p; do
		# a link may point into /tmp, which the running router fills
		[ -e "$p" ] || [ -L "$p" ] || { echo "missing: $p"; bad=1; }
	done </usr/lib/vmtest/tree.list
	# shellcheck disable=SC2046
	elfs_resolve $(cat /usr/lib/vmtest/tree.list) && return $bad
}

# mangle_once: the VLAN WAN vlan2 with traffic priority has each of its
# mangle rules exactly once, in iptables and ip6tables (a restart deletes
# before it appends).

# mangle_count TOOL RULE: how often the mangle table lists RULE
mangle_count() { "$1" -t mangle -S | grep -cxF -- "$2"; }
mangle_rule_once() {
	n=$(mangle_count "$@")
	[ "$n" = 1 ] || { echo "${n:-0} times: $2"; return 1; }
}

mangle_once() {
	for t in iptables ip6tables; do
		mangle_rule_once $t "-A PREROUTING -i vlan2 -j MARK --set-xmark 0x100000/0xffffffff" &&
			mangle_rule_once $t "-A POSTROUTING -o vlan2 -j MARK --set-xmark 0x100000/0xffffffff" &&
			mangle_rule_once $t "-A POSTROUTING -m mark --mark 0x100000 -j CLASSIFY --set-class 0000:0001" || return 1
	done
	mangle_rule_once ip6tables "-A POSTROUTING -o vlan2 -p udp -m udp --dport 547 -j CLASSIFY --set-class 0000:0000"
}

# ---- scenarios that boot through the router's own init ----------------------

# new_dev: devinit mounts a fresh /dev and hotplug fills it; until the serial
# node is back, a check line would create a plain file in its place. A file
# written meanwhile (the runner's module check) is replaced by the node (major
# 4, minor 65) and its lines sent on. Uses $BOOTLOG of the scenario.
new_dev() {
	awk '$2 == "/dev" {t = $3} END {exit t != "tmpfs"}' /proc/mounts || return
	[ -c /dev/ttyS1 ] && return
	[ -f /dev/ttyS1 ] || return
	mv /dev/ttyS1 "$BOOTLOG/ttyS1.lines" && mknod -m 660 /dev/ttyS1 c 4 65 && cat "$BOOTLOG/ttyS1.lines" >/dev/ttyS1
}

# busybox syslogd, on the socket in devinit's /dev (start_syslog starts
# none yet); system_log also reads where the router's own would write
syslog_up() { syslogd -O /run/messages && wait_for 5 test -S /dev/log; }
system_log() { cat /run/messages /var/log/messages 2>/dev/null; logread 2>/dev/null; }
