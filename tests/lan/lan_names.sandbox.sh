# The interface-name settings start_lan computes for each board, WAN type,
# second WAN name and wireless client mode; the commit only when they changed;
# the MAC rederivation of board 15895.
. "$SANDBOX_DIR/lib.sh"
. /src/tests/lan/net_fixture.sh

fake_lan_sysctls
standins gratarp event
for i in vlan1 vlan2 eth2; do ip link add "$i" type veth peer name "p-$i"; ip link set "$i" up; done

# fresh_store: an empty run-time store and no persistent image.
fresh_store() { rm -rf /tmp/nvram /nvram/*; }
# committed KEY VALUE: the persistent image holds KEY=VALUE (waits for an
# asynchronous commit up to 3 s). Pairs end with NUL; the first follows the
# image header.
committed() {
	local i
	for i in $(seq 30); do
		awk -v RS='\0' -v want="$1=$2" 'substr($0, length($0) - length(want) + 1) == want { found = 1 }
			END { exit !found }' /nvram/nvram.img 2>/dev/null && return 0
		sleep 0.1
	done
	return 1
}

# board | wan_proto | wan_ifname2 | wlan0_mode | wan_ifname | lan_ifnames | members of br0
names_case() {
	local board=$1 proto=$2 wan2=${3#-} mode=${4#-} wan=${5#-} list=$6 members=${7#-}
	local name="board $board, $proto, wan_ifname2 '$wan2', wlan0_mode '$mode'"
	fresh_store
	echo "$board" > /etc/board
	nvram set wan_proto="$proto" wan_ifname2="$wan2" wlan0_mode="$mode" et0macaddr_safe=00:11:22:33:44:55 \
		lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 >/dev/null
	service lan start 2>/dev/null
	expect_eq "$name: wan_ifname" "$wan" "$(nvram get wan_ifname)"
	expect_eq "$name: wan_ifnames" "$wan" "$(nvram get wan_ifnames)"
	expect_eq "$name: lan_ifnames" "$list" "$(nvram get lan_ifnames)"
	expect_eq "$name: lan_ifname" br0 "$(nvram get lan_ifname)"
	expect_eq "$name: members" "$members" "$(ports br0)"
	check "$name: names committed" committed lan_ifnames "$list"
	if [ "$mode" = sta ]; then
		expect_eq "$name: sta_ifname" wlan0 "$(nvram get sta_ifname)"
		expect_eq "$name: wan_hwaddr" 00:11:22:33:44:56 "$(nvram get wan_hwaddr)"
	else
		expect_eq "$name: sta_ifname" "" "$(nvram get sta_ifname)"
	fi
}
cases names_case <<'CASES'
0     | dhcp     | -     | -   | vlan2 | vlan1 vlan2 ra0 ba0 | vlan1
0     | dhcp     | vlan3 | -   | vlan3 | vlan1 vlan2 ra0 ba0 | vlan1 vlan2
0     | disabled | vlan3 | -   | -     | vlan1 vlan2 ra0 ba0 | vlan1 vlan2
0     | dhcp     | -     | sta | -     | vlan1 vlan2 ra0 ba0 | vlan1 vlan2
12345 | static   | -     | wet | -     | vlan1 vlan2 ra0 ba0 | vlan1 vlan2
26907 | dhcp     | -     | -   | eth2  | eth2 ra0 ba0        | -
32784 | pppoe    | vlan1 | -   | vlan1 | eth2 ra0 ba0        | eth2
46362 | disabled | -     | -   | -     | eth2 ra0 ba0        | eth2
CASES

# The base MAC comes from eth2 when there is none.
expect_eq "et0macaddr from eth2" "$(tr a-f A-F < /sys/class/net/eth2/address)" "$(nvram get et0macaddr)"

# Unchanged names are not committed again.
fresh_store
echo 0 > /etc/board
nvram set wan_proto=dhcp >/dev/null
service lan start 2>/dev/null
check "first start commits" committed wan_ifname vlan2
nvram set marker=1 >/dev/null
service lan start 2>/dev/null
sleep 1
rm -rf /tmp/nvram
expect_eq "unchanged names: no commit" "" "$(nvram get marker)"
expect_eq "the committed names survive" vlan2 "$(nvram get wan_ifname)"

# Board 15895 stores its base MAC without separators: it is rederived from the
# radio's MAC, committed at once and announced to the firmware.
fresh_store
echo 15895 > /etc/board
: > "$STANDIN_LOG"
nvram set et0macaddr=001122334455 wl0_hwaddr=00:11:22:33:45:00 lan_hwaddr=02:00:00:00:00:01 \
	wan_hwaddr=02:00:00:00:00:02 >/dev/null
service lan start 2>/dev/null
expect_eq "15895: et0macaddr" 00:11:22:33:44:FF "$(nvram get et0macaddr)"
expect_eq "15895: lan_hwaddr from it" 00:11:22:33:44:FF "$(nvram get lan_hwaddr)"
expect_eq "15895: wan_hwaddr unset" "" "$(nvram get wan_hwaddr)"
expect_eq "15895: br0 MAC" 00:11:22:33:44:ff "$(cat /sys/class/net/br0/address)"
expect_eq "15895: event" "$(standin_line event 5 1 15)" "$(standin_calls event)"
check "15895: committed at once" committed et0macaddr 00:11:22:33:44:FF
service lan start 2>/dev/null
expect_eq "15895: a second start leaves it" 1 "$(standin_calls event | wc -l)"

# Any other board keeps a stored lan_hwaddr and derives et0macaddr from it.
fresh_store
echo 0 > /etc/board
nvram set lan_hwaddr=02:00:00:00:00:01 >/dev/null
ip link set eth2 name eth2x
service lan start 2>/dev/null
expect_eq "lan_hwaddr kept" 02:00:00:00:00:01 "$(nvram get lan_hwaddr)"
expect_eq "et0macaddr from lan_hwaddr" 02:00:00:00:00:01 "$(nvram get et0macaddr)"
finish
