#!/bin/bash
# `service set_routes start` with 64 static routes and 32 policy rules against a
# shell script of the same command lines, measured in the same run inside the
# sandbox's own network namespace (goal: <= 1.2x). Run as root.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1-}" != --inside ]; then
	# BUILD_DIR: an existing release build to measure instead of build/release.
	[ -n "${BUILD_DIR:-}" ] || "$top/scripts/build.sh" release >/dev/null
	rel=$(cd "${BUILD_DIR:-$top/build/release}" && pwd)
	tree=$(mktemp -d); trap 'rm -rf "$tree"' EXIT
	DESTDIR=$tree cmake --install "$rel" >/dev/null
	"$top/tests/sandbox/sandbox.sh" --tree "$tree" --bind "$top:/src" -- \
		bash /src/bench/routes.sh --inside "$rel/bench/spawn_bench"
	exit
fi

spawn_bench=$2
ip link add vlan2 type veth peer name p2
ip link set vlan2 up
ip link set p2 up
ip addr add 10.0.0.1/24 dev vlan2
routes= rules=
for i in $(seq 1 64); do routes+="10.$i.0.0:255.255.0.0:10.0.0.2:$i:vlan2 "; done
for i in $(seq 1 32); do rules+="8a>172.$((15 + i)).0.0/16>>$((1000 + i))>>>>$((100 + i)) "; done
nvram set wan_proto=static wan_gateway=10.0.0.2 lan_gateway=0.0.0.0 static_route="$routes" pbr_rule="$rules" \
	>/dev/null

# The reference runs exactly the commands the service runs, taken from its trace.
ORVANE_DEBUG=1 ORVANE_DEBUG_LOG=/tmp/trace service set_routes start 2>/dev/null
sed -n 's/^run //p' /tmp/trace > /tmp/routes.sh
echo "$(grep -c '^ip route add' /tmp/routes.sh) route adds, $(grep -c '^ip rule' /tmp/routes.sh) rule commands," \
	"$(grep -c '^route ' /tmp/routes.sh) route(8) calls per run"
"$spawn_bench" "${ROUNDS:-5}" "${RUNS:-10}" -- /bin/sh /tmp/routes.sh \; /sbin/service set_routes start 2>/dev/null
