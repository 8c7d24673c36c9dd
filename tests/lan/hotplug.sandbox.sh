# Network hotplug events on real interfaces: queue steering of an added
# interface over two (faked) cores as the kernel reads it back, the flow table
# size, a name that would leave /sys/class/net, a four-address station joining
# its radio's bridge with the radio's port options and leaving it, a station of
# an unbridged radio and a virtual access point.
[ "${SANDBOX:-}" = 1 ] || exit 125
. "$SANDBOX_DIR/lib.sh"
. /src/tests/lan/net_fixture.sh
export ORVANE_DEBUG=0 ORVANE_DEBUG_LOG=/tmp/trace

# Two cores, whatever this machine has; the flow table size is global (absent
# in a network namespace), so a plain file stands in for it.
echo 0-1 > /tmp/online
mount --bind /tmp/online /sys/devices/system/cpu/online
mount -t tmpfs core /proc/sys/net/core
echo 0 > /proc/sys/net/core/rps_sock_flow_entries

# veth IFNAME: one end of a pair with 8 queues each way, the other end up.
veth() {
	ip link add "$1" numrxqueues 8 numtxqueues 8 type veth peer name "$1p" numrxqueues 8 numtxqueues 8
	ip link set "$1p" up
}
veth wlan0
veth wlan0.sta1
veth wlan0.1
ip link add br1 type bridge
ip link set wlan0 master br1
q() { echo $((16#$(cat "/sys/class/net/$1/queues/$2"))); }
event() { INTERFACE=$1 ACTION=$2 service hotplug_net start; }

# Steering: core i for queue i, nothing for queues without a core.
nvram set wlan0_bridged=1 bridgesif="EOP>wlan0>9>0>0>99 br1>wlan0>5>1>1>40 br1>wlan9>7" > /dev/null
for f in rx-2/rps_cpus rx-7/rps_cpus tx-5/xps_cpus; do echo 4 > "/sys/class/net/wlan0.sta1/queues/$f"; done
event wlan0.sta1 add
check_queue() { expect_eq "wlan0.sta1 $1" "$2" "$(q wlan0.sta1 "$1")"; }
cases check_queue <<'CASES'
rx-0/rps_cpus     | 1
rx-1/rps_cpus     | 2
rx-2/rps_cpus     | 0
rx-7/rps_cpus     | 0
tx-0/xps_cpus     | 1
tx-1/xps_cpus     | 2
tx-5/xps_cpus     | 0
CASES
# Read back in decimal: "100" would have become 128.
expect_eq "rx-0 flow count 256" 256 "$(cat /sys/class/net/wlan0.sta1/queues/rx-0/rps_flow_cnt)"
expect_eq "rx-7 flow count 256" 256 "$(cat /sys/class/net/wlan0.sta1/queues/rx-7/rps_flow_cnt)"
expect_eq "flow table size" 1024 "$(cat /proc/sys/net/core/rps_sock_flow_entries)"

# The station joins wlan0's bridge with wlan0's port options.
expect_eq "station up" 1 "$(($(cat /sys/class/net/wlan0.sta1/flags) & 1))"
expect_eq "station in br1" "wlan0 wlan0.sta1" "$(ports br1)"
check_port() { expect_eq "station port $1" "$2" "$(cat "/sys/class/net/br1/brif/wlan0.sta1/$1")"; }
cases check_port <<'CASES'
priority     | 5
hairpin_mode | 1
path_cost    | 40
CASES
expect_match "port spanning tree traced, not written" "bridge br1 port wlan0.sta1: spanning tree 1 not settable" \
	"$(cat /tmp/trace)"

event wlan0.sta1 remove
expect_eq "removed: down" 0 "$(($(cat /sys/class/net/wlan0.sta1/flags) & 1))"
expect_eq "removed: out of br1" wlan0 "$(ports br1)"

# Unbridged radio: the station only comes up. A virtual access point gets the
# steering but no bridge handling.
nvram unset wlan0_bridged
event wlan0.sta1 add
expect_eq "unbridged radio: station up" 1 "$(($(cat /sys/class/net/wlan0.sta1/flags) & 1))"
expect_eq "unbridged radio: not in br1" wlan0 "$(ports br1)"
nvram set wlan0_bridged=1 > /dev/null
event wlan0.1 add
expect_eq "virtual AP: steered" 2 "$(q wlan0.1 rx-1/rps_cpus)"
expect_eq "virtual AP: left down" 0 "$(($(cat /sys/class/net/wlan0.1/flags) & 1))"
expect_eq "virtual AP: not bridged" wlan0 "$(ports br1)"

# One core: no steering file touched.
echo 0 > /tmp/online
echo 0 > /proc/sys/net/core/rps_sock_flow_entries
veth wlan1
event wlan1 add
expect_eq "one core: rx-0 untouched" 0 "$(q wlan1 rx-0/rps_cpus)"
expect_eq "one core: flow count untouched" 0 "$(cat /sys/class/net/wlan1/queues/rx-0/rps_flow_cnt)"
expect_eq "one core: flow table untouched" 0 "$(cat /proc/sys/net/core/rps_sock_flow_entries)"

# A name that climbs out of /sys/class/net writes nothing and says so.
echo 0-1 > /tmp/online
mkdir -p /tmp/x/queues/rx-0
echo keep > /tmp/x/queues/rx-0/rps_cpus
: > /tmp/trace
event ../../../tmp/x add
expect_eq "bad INTERFACE: file untouched" keep "$(cat /tmp/x/queues/rx-0/rps_cpus)"
expect_eq "bad INTERFACE: flow table untouched" 0 "$(cat /proc/sys/net/core/rps_sock_flow_entries)"
expect_match "bad INTERFACE: logged" 'hotplug_net: event for "\.\./\.\./\.\./tmp/x" ignored: not an interface name' \
	"$(cat /tmp/trace)"
check "no INTERFACE: nothing to do" env -u INTERFACE ACTION=add service hotplug_net start
check "stop is empty" service hotplug_net stop
finish
