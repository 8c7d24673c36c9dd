# User bridges and memberships on the real bridge layer: spanning tree,
# priority, times (seconds in the settings, centiseconds in the kernel), MTU
# setting and MAC of each bridge, the walk's end and bad names; port options of
# the members; routes re-applied over the new bridges; then the stops, and
# setportprio leaving EOP entries alone.
[ "${SANDBOX:-}" = 1 ] || exit 125
. "$SANDBOX_DIR/lib.sh"
. /src/tests/lan/net_fixture.sh
export ORVANE_DEBUG=0 ORVANE_DEBUG_LOG=/tmp/trace

for e in e1 e2 e3; do
	ip link add "$e" type veth peer name "${e}p"
done
br() { cat "/sys/class/net/$1/bridge/$2"; }
up() { echo $(($(cat "/sys/class/net/$1/flags") & 1)); }

nvram set lan_hwaddr=02:00:5E:00:01:01 br1_hwaddr=02:00:5E:00:0B:01 br0_hwaddr=02:00:5E:00:0B:00 \
	br2_hwaddr= static_route="10.99.0.0:255.255.0.0:0.0.0.0:0:br1" \
	bridges="br1>STP>4096>1400>4>10 ../x>On br0>Off br2>Off>>>>x br3 br4>On" > /dev/null
service bridging start 2>/tmp/err
expect_eq "start: nothing on stderr" "" "$(cat /tmp/err)"
check_bridge() { expect_eq "$1 $2" "$3" "$(br "$1" "$2")"; }
cases check_bridge <<'CASES'
br1 | stp_state     | 1
br1 | priority      | 4096
br1 | forward_delay | 400
br1 | max_age       | 1000
br0 | stp_state     | 0
br0 | forward_delay | 1500
br0 | max_age       | 2000
br0 | priority      | 32768
br2 | forward_delay | 1500
br2 | max_age       | 2000
CASES
expect_eq "br1_mtu stored" 1400 "$(nvram get br1_mtu)"
check_fails "no MTU field: no br0_mtu" nvram get br0_mtu
expect_eq "br1: its own MAC" 02:00:5e:00:0b:01 "$(cat /sys/class/net/br1/address)"
expect_eq "br0: lan_hwaddr over its own" 02:00:5e:00:01:01 "$(cat /sys/class/net/br0/address)"
expect_eq "br2: empty hwaddr takes lan_hwaddr" 02:00:5e:00:01:01 "$(cat /sys/class/net/br2/address)"
expect_eq "bridges up" "1 1 1" "$(up br1) $(up br0) $(up br2)"
expect_match "max age not a number: logged, default kept" "bridging: br2: maximum age is not a number" "$(cat /tmp/trace)"
expect_match "bad name: skipped and logged" "bridging: entry skipped: bridge is not an interface name" "$(cat /tmp/trace)"
check_fails "entry without spanning tree field ends the walk" ip link show br3
check_fails "nothing after the walk's end" ip link show br4
expect_match "routes re-applied over the new bridge" "10.99.0.0/16 dev br1" "$(ip route show 10.99.0.0/16)"

nvram set bridgesif="br1>e1>10>1>0>50 EOP>e2>3 br2>e2 br1>../x>3 >e3 br1>e3>70>x br9>e3" > /dev/null
: > /tmp/trace
service bridgesif start 2>/dev/null
expect_eq "br1 members" "e1 e3" "$(ports br1)"
expect_eq "br2 members" e2 "$(ports br2)"
check_port() { expect_eq "$1 port $2 $3" "$4" "$(cat "/sys/class/net/$1/brif/$2/$3")"; }
cases check_port <<'CASES'
br1 | e1 | priority     | 10
br1 | e1 | hairpin_mode | 1
br1 | e1 | path_cost    | 50
br2 | e2 | priority     | 32
# out of range and not a number: left as they were
br1 | e3 | priority     | 32
br1 | e3 | hairpin_mode | 0
CASES
expect_match "out-of-range priority logged" "bridgesif: port priority of e3 in br1 is not a number in 0-63" \
	"$(cat /tmp/trace)"
expect_match "port spanning tree traced" "bridge br1 port e1: spanning tree 0 not settable per port" "$(cat /tmp/trace)"

# The stop's walk ends at the entry without a bridge: e3 stays.
service bridgesif stop
expect_eq "stop: br1 keeps only e3" e3 "$(ports br1)"
expect_eq "stop: br2 empty" "" "$(ports br2)"

# setportprio takes the options of the member's entries, EOP ones excepted.
nvram set bridgesif="br1>e3>7>1 EOP>e3>5>0" > /dev/null
check "setportprio br1 e3" setportprio br1 e3
expect_eq "setportprio: priority of the br1 entry" 7 "$(cat /sys/class/net/br1/brif/e3/priority)"
expect_eq "setportprio: hairpin of the br1 entry" 1 "$(cat /sys/class/net/br1/brif/e3/hairpin_mode)"

service bridging stop
for b in br1 br0 br2; do check_fails "stop: $b deleted" ip link show "$b"; done
check "stop: members left behind" ip link show e3
check "stop twice: nothing left to do" service bridging stop
finish
