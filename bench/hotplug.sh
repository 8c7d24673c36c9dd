#!/bin/bash
# One hotplug event of a four-address station: `service hotplug_net start`
# (add: 8 queues steered over 2 faked cores, flow counts, flow table size, the
# station up in its radio's bridge with the radio's port options) against a
# shell script with the same writes and `ip link set ... up master`, measured
# in the same run inside the sandbox (goal: <= 1.0x). Each add is followed by
# the remove of the same kind, so every add joins the bridge anew. Also counts
# the processes each event costs. Run as root.
# BUILD_DIR: an existing release build to measure instead of build/release;
# ROUNDS: events of each kind (default 300).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1-}" != --inside ]; then
	[ -n "${BUILD_DIR:-}" ] || "$top/scripts/build.sh" release > /dev/null
	rel=$(cd "${BUILD_DIR:-$top/build/release}" && pwd)
	tree=$(mktemp -d)
	trap 'rm -rf "$tree"' EXIT
	DESTDIR=$tree cmake --install "$rel" > /dev/null
	"$top/tests/sandbox/sandbox.sh" --tree "$tree" --bind "$top:/src" --env ROUNDS -- \
		bash /src/bench/hotplug.sh --inside "$rel/bench/spawn_bench"
	exit
fi

spawn_bench=$2
rounds=${ROUNDS:-300}
echo 0-1 > /tmp/online
mount --bind /tmp/online /sys/devices/system/cpu/online
mount -t tmpfs core /proc/sys/net/core
echo 0 > /proc/sys/net/core/rps_sock_flow_entries
for n in wlan0 wlan0.sta1; do
	ip link add "$n" numrxqueues 8 numtxqueues 8 type veth peer name "${n}p" numrxqueues 8 numtxqueues 8
	ip link set "${n}p" up
done
ip link add br1 type bridge
ip link set wlan0 master br1
nvram set wlan0_bridged=1 bridgesif="br1>wlan0>5>1>1>40" > /dev/null

# The reference: the same writes in the same order, the values worked out.
cat > /tmp/hotplug_ref.sh <<'EOF'
d=/sys/class/net/$INTERFACE
case $ACTION in
add)
	for q in 0 1 2 3 4 5 6 7; do
		case $q in 0) m=1 ;; 1) m=2 ;; *) m=0 ;; esac
		echo $m > $d/queues/rx-$q/rps_cpus
	done
	for q in 0 1 2 3 4 5 6 7; do
		case $q in 0) m=1 ;; 1) m=2 ;; *) m=0 ;; esac
		echo $m > $d/queues/tx-$q/xps_cpus
	done
	for q in 0 1 2 3 4 5 6 7; do echo 256 > $d/queues/rx-$q/rps_flow_cnt; done
	echo 1024 > /proc/sys/net/core/rps_sock_flow_entries
	ip link set "$INTERFACE" up master br1
	echo 5 > /sys/class/net/br1/brif/$INTERFACE/priority
	echo 1 > /sys/class/net/br1/brif/$INTERFACE/hairpin_mode
	echo 40 > /sys/class/net/br1/brif/$INTERFACE/path_cost
	;;
remove) ip link set "$INTERFACE" down nomaster ;;
esac
EOF

ours() { env INTERFACE=wlan0.sta1 "ACTION=$1" /sbin/service hotplug_net start; }
ref() { env INTERFACE=wlan0.sta1 "ACTION=$1" /bin/sh /tmp/hotplug_ref.sh; }

# Both leave the same state behind.
ref add
s_ref=$(cat /sys/class/net/wlan0.sta1/queues/*/*_cpus /sys/class/net/br1/brif/wlan0.sta1/{priority,hairpin_mode,path_cost})
ref remove
ours add
s_ours=$(cat /sys/class/net/wlan0.sta1/queues/*/*_cpus /sys/class/net/br1/brif/wlan0.sta1/{priority,hairpin_mode,path_cost})
ours remove
[ "$s_ref" = "$s_ours" ] || { echo "the two leave different states" >&2; exit 1; }

# Processes per event: pids this PID namespace hands out, less those of as many
# runs of /bin/true from the same loop.
last_pid() { read -r _ _ _ _ p < /proc/loadavg; echo "$p"; }
count() {
	local p0 p1 i
	p0=$(last_pid)
	for i in $(seq 50); do "$@" add > /dev/null 2>&1; "$@" remove > /dev/null 2>&1; done
	p1=$(last_pid)
	echo $((p1 - p0))
}
base=$(count env true)
n_ours=$(count ours)
n_ref=$(count ref)
echo "processes per event (add or remove): service $(((n_ours - base) / 100 + 1)), shell script $(((n_ref - base) / 100 + 1))"

echo "== hotplug event of a station, add then remove, 2 cores, 8 queues (mean of $rounds each; goal: add <= 1.0x)"
"$spawn_bench" "$rounds" 1 -- \
	/usr/bin/env INTERFACE=wlan0.sta1 ACTION=add /bin/sh /tmp/hotplug_ref.sh \; \
	/usr/bin/env INTERFACE=wlan0.sta1 ACTION=remove /bin/sh /tmp/hotplug_ref.sh \; \
	/usr/bin/env INTERFACE=wlan0.sta1 ACTION=add /sbin/service hotplug_net start \; \
	/usr/bin/env INTERFACE=wlan0.sta1 ACTION=remove /sbin/service hotplug_net start
