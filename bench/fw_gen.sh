#!/bin/bash
# Generating the firewall's rule file against checking it: bench/fw_print (the
# three tables from the settings, the code of start_firewall) against
# iptables-legacy-restore --test of the same file, with the factory settings,
# a static WAN and N single-port forwards, N = 0, 100, 1000, 5000; interleaved,
# median of 30 each, inside the sandbox. Goals: T_gen/T_ref <= 0.2 at N = 0,
# <= 0.1 at 100, <= 0.05 at 1000, <= 0.04 at 5000, and
# T(5000) - T(0) <= 6 (T(1000) - T(0)). A statically linked program that does
# nothing runs in the same rounds: its ratio is the floor process start-up sets.
# Run as root.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1-}" != --inside ]; then
	# BUILD_DIR: an existing release build to measure instead of build/release.
	[ -n "${BUILD_DIR:-}" ] || "$top/scripts/build.sh" release >/dev/null
	rel=$(cd "${BUILD_DIR:-$top/build/release}" && pwd)
	# The install tree lives in the build tree, not in the host's /tmp.
	tree=$(mktemp -d "$rel/fw_gen-tree.XXXXXX"); trap 'rm -rf "$tree"' EXIT
	DESTDIR=$tree cmake --install "$rel" >/dev/null
	"$top/tests/sandbox/sandbox.sh" --tree "$tree" --ro-bind "$top:/src" --ro-bind "$rel/bench:/run/bench" \
		--env ROUNDS="${ROUNDS:-30}" -- \
		bash /src/bench/fw_gen.sh --inside /run/bench
	exit
fi

bench=$2
rounds=${ROUNDS:-30}
. /src/tests/lan/net_fixture.sh
standins insmod modprobe rmmod vconfig wrtbwmon
# Extensions the host kernel lacks are commented out of the reference's copy:
# the checker would stop at the first of them.
absent='TARPIT|psd|ipp2p|TRIGGER|webstr|layer7|coova|IMQ'

ip link add br0 type bridge
ip link set br0 up
ip addr add 192.168.1.1/24 dev br0
ip link add vlan2 type veth peer name p2
ip link set vlan2 up
ip addr add 10.0.0.10/24 dev vlan2
service restore_defaults start >/dev/null 2>&1 || true
nvram set lan_ifname=br0 wan_proto=static wan_ifname=vlan2 wan_ipaddr=10.0.0.10 wan_netmask=255.255.255.0 \
	wan_gateway=10.0.0.1 >/dev/null

declare -A gen ref floor
for n in 0 100 1000 5000; do
	"$bench/fw_seed" $n
	"$bench/fw_print" /tmp/fw.ipt
	sed -E "s/^(.*[[:space:]](-j|-m)[[:space:]]+($absent)([[:space:]].*)?)$/# absent: \1/" /tmp/fw.ipt > /tmp/ref.ipt
	rc=0
	iptables-legacy-restore --test /tmp/ref.ipt >/tmp/ref.err 2>&1 || rc=$?
	echo "N=$n: $(wc -l < /tmp/fw.ipt) lines, $(wc -c < /tmp/fw.ipt) bytes; checker exit $rc $(head -c 200 /tmp/ref.err)"
	out=$("$bench/spawn_bench" "$rounds" 1 -- /usr/sbin/iptables-legacy-restore --test /tmp/ref.ipt \; \
		"$bench/fw_print" /tmp/fw.ipt \; "$bench/trivial_static" 2>/dev/null)
	echo "$out"
	ref[$n]=$(echo "$out" | awk 'NR == 1 { print $5 }')
	gen[$n]=$(echo "$out" | awk 'NR == 2 { print $5 }')
	floor[$n]=$(echo "$out" | awk 'NR == 3 { print $5 }')
done

echo "== T_gen/T_ref, medians of $rounds interleaved runs"
ok=1
for row in "0 0.2" "100 0.1" "1000 0.05" "5000 0.04"; do
	set -- $row
	r=$(awk -v g="${gen[$1]}" -v t="${ref[$1]}" 'BEGIN { printf "%.3f", g / t }')
	verdict=$(awk -v r="$r" -v goal="$2" 'BEGIN { print (r <= goal) ? "within" : "OVER" }')
	[ "$verdict" = within ] || ok=0
	f=$(awk -v g="${floor[$1]}" -v t="${ref[$1]}" 'BEGIN { printf "%.3f", g / t }')
	printf 'N=%-5s T_gen %8.1f us  T_ref %9.1f us  ratio %s  goal <= %s  %-6s (no-op static: %s)\n' "$1" \
		"${gen[$1]}" "${ref[$1]}" "$r" "$2" "$verdict" "$f"
done
lin=$(awk -v a="${gen[0]}" -v b="${gen[1000]}" -v c="${gen[5000]}" \
	'BEGIN { printf "%.1f us <= 6 x %.1f us = %.1f us: %s", c - a, b - a, 6 * (b - a), (c - a <= 6 * (b - a)) ? "within" : "OVER" }')
echo "linear: T(5000)-T(0) = $lin"
case $lin in *OVER) ok=0 ;; esac
[ $ok = 1 ]
