#!/bin/bash
# The host half of one boot, started by run.sh in its own process group
# (so run.sh can end it and the daemons it started at once): moves each
# host NIC's tap into its namespace as eth0, runs the scenario's .host.sh
# with the check library, then tells the VM "MARK host-done" (run.sh
# relays the marks file to the VM).
# Usage: host-half.sh BOOT TIMEOUT SCENARIO RUNDIR [NIC...]
set -uo pipefail
boot=$1 timeout=$2 scenario=$3 run=$4
shift 4
lib=$(cd "$(dirname "$0")" && pwd)
marks=$run/vm0/marks-$boot.log

# qemu creates the taps in its own namespace and keeps its fds across the move
attach_tap() {
	local name=$1 _
	for _ in $(seq 300); do
		ip link show "tap-$name" >/dev/null 2>&1 && break
		sleep 0.1
	done
	ip link set "tap-$name" netns "$name" &&
		ip -n "$name" link set "tap-$name" name eth0 &&
		ip -n "$name" link set eth0 up
}

rc=0
for nic; do
	attach_tap "$nic" || { echo "CHECK FAIL tap-$nic joins namespace $nic"; rc=1; }
done
script=${scenario%.sh}.host.sh
if [ $rc = 0 ] && [ -f "$script" ]; then
	mkdir -p "$run/host-tmp"
	cd "$run/host-tmp" || exit 1
	VMTEST_FROM_PEER=$run/vm0/results-$boot.log VMTEST_TO_PEER=$marks VMTEST_BOOT=$boot \
		VMTEST_RUN=$run VMTEST_LIB=$lib TMPDIR=$run/host-tmp \
		timeout "$timeout" bash -c '. "$1" && . "$2"' host "$lib/check.sh" "$script" || rc=$?
fi
echo "HOST-END rc=$rc"
echo "MARK host-done" >>"$marks"
exit 0
