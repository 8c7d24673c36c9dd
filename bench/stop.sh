#!/bin/bash
# Cost of stopping a daemon: `service ntpc stop` of a daemon that ends at
# once on SIGTERM against start-stop-daemon's stop with the same escalation
# (--retry TERM/4/KILL/4), measured alternately in the same run (goal: <= 1.5x),
# pinned to one core and to two (taskset -c 0, 0,1: whether the daemon runs at
# once after the signal or waits for the stopper to sleep); then `service
# shutdown` with nothing running against a no-op invocation.
# Daemons are stopped by name, so everything runs inside the sandbox.
# BUILD=<dir> measures an existing build (with ORVANE_BENCH=ON) instead of
# building the release; RUNS sets the number of stops of each kind.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != --inner ]; then
	build=${BUILD:-}
	if [ -z "$build" ]; then
		"$top/scripts/build.sh" release > /dev/null
		build=$top/build/release
	fi
	build=$(cd "$build" && pwd)
	case $build in "$top"/*) ;; *) echo "BUILD must lie inside $top" >&2; exit 2 ;; esac
	tree=$(mktemp -d)
	trap 'rm -rf "$tree"' EXIT
	DESTDIR=$tree cmake --install "$build" > /dev/null
	last=
	for cpus in 0 0,1; do
		[ "$cpus" = 0,1 ] && last=1
		taskset -c "$cpus" "$top/tests/sandbox/sandbox.sh" --tree "$tree" --bind "$top:/src" --env RUNS \
			--env "BENCH_BUILD=/src/${build#"$top"/}" --env "STOP_CPUS=$cpus" --env "STOP_LAST=$last" \
			-- bash /src/bench/stop.sh --inner
	done
	exit
fi

runs=${RUNS:-100}
mkdir -p /tmp/daemons
install -m 755 /src/tests/core/testdaemon.sh /tmp/daemons/ntpclient
start() {
	/tmp/daemons/ntpclient
	until pgrep -x ntpclient > /dev/null; do :; done
}
# timed CMD...: wall time of one run in microseconds.
timed() {
	local t0=${EPOCHREALTIME/./}
	"$@" > /dev/null 2>&1
	echo $((${EPOCHREALTIME/./} - t0))
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

: > /tmp/ours
: > /tmp/ssd
for _ in $(seq "$runs"); do
	start
	timed service ntpc stop >> /tmp/ours
	start
	timed start-stop-daemon --stop --quiet --retry TERM/4/KILL/4 --name ntpclient >> /tmp/ssd
done
ours=$(median < /tmp/ours) ssd=$(median < /tmp/ssd)
echo "== stop of a daemon that ends on SIGTERM, cores $STOP_CPUS (median of $runs, goal <= 1.5x)"
printf '%8d us  start-stop-daemon --stop --retry TERM/4/KILL/4 --name ntpclient\n' "$ssd"
printf '%8d us  service ntpc stop   %s x\n' "$ours" "$(awk -v a="$ours" -v b="$ssd" 'BEGIN {printf "%.2f", a / b}')"

[ -n "${STOP_LAST:-}" ] || exit 0
echo "== service shutdown with nothing running against a no-op invocation"
"$BENCH_BUILD/bench/spawn_bench" 5 20 -- /sbin/service arch_defaults start \; /sbin/service shutdown
