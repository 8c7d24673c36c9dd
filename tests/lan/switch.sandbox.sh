# The switch VLAN matrix through our swconfig: the five-port board's matrix
# (commands in order, the switch state read back, the CPU-side VLANs, one of
# them bridged for real), the runs that stop early, swconfig's own checks and
# log, and apply driving a model switch (ip and bridge recorded: this kernel
# has no VLAN filtering).
. "$SANDBOX_DIR/lib.sh"
. /src/tests/lan/net_fixture.sh

standins vconfig ifconfig swconfig
# Recorded in order with the others, then done by ours.
mkdir -p "$STANDIN_DIR"
echo 'exec /sbin/swconfig "$@"' > "$STANDIN_DIR/swconfig"

# vlan1 exists here as a plain interface, so its MAC and bridge port are real.
ip link add br0 type bridge
ip link add vlan1 type veth peer name vlan1p

nvram set sw_wan=4 sw_lan1=3 sw_lan2=2 sw_lan3=1 sw_lan4=0 sw_cpuport=6 portvlan_count=16 \
	portvlanlist="0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15" port0vlans=2 port1vlans=1 port2vlans=1 \
	port3vlans=1 port4vlans=1 port5vlans="1 2 16000" wan_ifname=vlan2 lan_ifname=br0 \
	vlan1_hwaddr=02:11:22:33:44:55 >/dev/null
service setup_vlans start 2>/tmp/err
logged=$(grep -c '^swconfig ' /tmp/swconfig/calls.log)
expect_eq "setup_vlans: nothing on stderr" "" "$(cat /tmp/err)"
expect_file "setup_vlans: the commands in order" /src/tests/lan/switch.calls /tmp/.standins.log
sw() { /sbin/swconfig dev switch0 "$@"; }
expect_eq "VLAN 1 ports" "3 2 1 0 6t" "$(sw vlan 1 get ports)"
expect_eq "VLAN 2 ports" "4 6t" "$(sw vlan 2 get ports)"
expect_eq "VLAN 1 not port based" 0 "$(sw vlan 1 get port_based)"
expect_eq "VLAN 3: no ports, port based" "/1" "$(sw vlan 3 get ports)/$(sw vlan 3 get port_based)"
expect_eq "enable_vlan" 1 "$(sw get enable_vlan)"
expect_eq "port 4 link" "autoneg on" "$(sw port 4 get link)"
expect_eq "vlan1: its hardware address" 02:11:22:33:44:55 "$(cat /sys/class/net/vlan1/address)"
expect_eq "vlan1: a port of br0" vlan1 "$(ports br0)"
expect_eq "swconfig logged each call" "$(standin_calls swconfig | wc -l)" "$logged"
check "swconfig log: the empty list as ''" grep -qx "swconfig dev switch0 vlan 0 set ports ''" /tmp/swconfig/calls.log
check "swconfig log: link text as one word" \
	grep -qx "swconfig dev switch0 port 4 set link 'autoneg on'" /tmp/swconfig/calls.log
expect_eq "state file mode" 644 "$(stat -c %a /tmp/swconfig/switch0)"

# Port flags: the link text, disabled port, snooping and EEE (not for the CPU
# port); a second run starts from a reset switch.
nvram set port1vlans="1 17000 18000 19000 24000 21000 22000 23000" port5vlans="1 2 16000 22000 23000" \
	port2vlans="1 17000 20000" >/dev/null
service setup_vlans start 2>/dev/null
check_port() { expect_eq "flags: port $1 $2" "$3" "$(sw port "$1" get "$2")"; }
cases check_port <<'EOF'
3 | link          | duplex full speed 10 autoneg off rxflow txflow
3 | disable       | 1
3 | igmp_snooping | 1
3 | enable_eee    | 1
2 | link          | duplex half speed 1000 autoneg on
2 | disable       | 0
6 | igmp_snooping | 1
6 | enable_eee    | 0
EOF

# No tagged port: every VLAN port based, VLANs off; a reset forgets the old ports.
nvram set port5vlans="1 2" port1vlans=1 port2vlans=1 >/dev/null
service setup_vlans start 2>/dev/null
expect_eq "untagged: enable_vlan 0" 0 "$(sw get enable_vlan)"
expect_eq "untagged: VLAN 1 port based, ports" "1 3 2 1 0 6" "$(sw vlan 1 get port_based) $(sw vlan 1 get ports)"
expect_eq "reset: the old flags gone" "0 autoneg on" "$(sw port 3 get disable) $(sw port 3 get link)"

# Early stops.
early() {
	: > /tmp/.standins.log
	nvram set $2 >/dev/null
	service setup_vlans start 2>/dev/null
	expect_eq "$1" "$3" "$(cat /tmp/.standins.log)"
	nvram set $4 >/dev/null
}
early "vlans 0: only the LEDs" vlans=0 "swconfig dev switch0 set leds 1" vlans=1
early "switch_leds 0 with vlans 0" "switch_leds=0 vlans=0" "swconfig dev switch0 set leds 0" "vlans=1 switch_leds=1"
early "dsa 1: nothing" dsa=1 "" dsa=0
nvram unset sw_cpuport >/dev/null
early "no CPU port setting: nothing" sw_wan=4 "" sw_cpuport=6

# swconfig's own checks: status 1, a message, the call logged with it; nothing stored.
before=$(cat /tmp/swconfig/switch0)
refused() {
	local name=$1 msg=$2 words
	eval "words=($3)"
	: > /tmp/swconfig/calls.log
	check_status "refused: $name" 1 /sbin/swconfig "${words[@]}"
	expect_match "refused: $name: says why" "$msg" "$_out"
	expect_match "refused: $name: logged" ": error: $msg" "$(cat /tmp/swconfig/calls.log)"
}
cases refused <<'EOF'
empty port number       | bad port number ''       | dev switch0 port '' set link 'autoneg on'
port out of range       | bad port number '32'     | dev switch0 port 32 set disable 1
VLAN not a number       | bad VLAN number '1x'     | dev switch0 vlan 1x set ports '1 2'
bool not 0 or 1         | bad number '2'           | dev switch0 set enable_vlan 2
bool empty              | bad number ''            | dev switch0 set leds ''
unknown attribute       | unknown attribute 'speed'| dev switch0 port 1 set speed 100
VLAN attribute on port  | unknown attribute 'ports'| dev switch0 port 1 set ports 1
missing value           | set ports needs a value  | dev switch0 vlan 1 set ports
bad link word           | bad value                | dev switch0 port 1 set link 'autoneg maybe'
empty link              | bad value                | dev switch0 port 1 set link ''
bad member              | bad value                | dev switch0 vlan 1 set ports '1 2x'
member out of range     | bad value                | dev switch0 vlan 1 set ports '1 40t'
unknown device          | no such device 'eth1'    | dev eth1 set apply
value for apply         | too many arguments       | dev switch0 set apply 1
reset is no state       | reset cannot be read     | dev switch0 get reset
EOF
expect_eq "refused calls stored nothing" "$before" "$(cat /tmp/swconfig/switch0)"
check "eth0 is a device of its own" /sbin/swconfig dev eth0 vlan 2 set ports "5  6t"
expect_eq "eth0: ports with single blanks" "5 6t" "$(/sbin/swconfig dev eth0 vlan 2 get ports)"
expect_eq "eth0: switch0 untouched" "4 6" "$(sw vlan 2 get ports)"
expect_eq "unset: the LEDs read on" 1 "$(/sbin/swconfig dev eth0 get leds)"
e0() { /sbin/swconfig dev eth0 "$@"; }
e0 set leds 0 && e0 port 3 set disable 1 && e0 vlan 20 set port_based 0 && e0 set reset 1
expect_eq "reset: ports and VLANs back to the defaults, the LEDs kept" "/0/1|0" \
	"$(e0 vlan 2 get ports)/$(e0 port 3 get disable)/$(e0 vlan 20 get port_based)|$(e0 get leds)"

# A directory under /tmp that is not ours is not used.
rm -rf /tmp/swconfig && mkdir -m 1777 /tmp/swconfig
check_status "world-writable /tmp/swconfig refused" 1 sw set leds 1
rm -rf /tmp/swconfig

# apply with a port map: the model switch's ip and bridge commands.
cat > /etc/swconfig.ports <<'EOF'
# the model switch
device switch0
netns sw
bridge sw
port 0 p0
port 1 p1   # LAN 3
port 4 p4
port 6 p6
EOF
standins ip bridge
cat > "$STANDIN_DIR/ip" <<'EOF'
[ "$*" != "-n sw link show sw" ] || exit 1
EOF
sw set reset 1
sw set enable_vlan 1
sw port 1 set disable 1
sw vlan 1 set ports "0 1 2 6t"
sw vlan 0 set ports "0"
sw vlan 2 set ports "4 6t"
: > /tmp/.standins.log
: > /tmp/swconfig/calls.log
check "apply: exit 0" sw set apply
expect_file "apply: the model switch's commands" /src/tests/lan/switch_apply.calls /tmp/.standins.log
expect_file "apply: skipped members logged" /dev/stdin /tmp/swconfig/calls.log <<'EOF'
swconfig dev switch0 set apply
apply: vlan 1 port 2: not in the port map, skipped
apply: vlan 0 port 0: no such bridge VLAN, skipped
EOF
: > /tmp/.standins.log
check "eth0's apply: the map is switch0's" /sbin/swconfig dev eth0 set apply
expect_eq "eth0's apply: no command" "" "$(cat /tmp/.standins.log)"
export STANDIN_EXIT_bridge=2
check_status "a failed command: apply exits 1" 1 sw set apply
expect_match "a failed command: logged" "^apply: bridge -n sw vlan add dev p6 vid 2: status 2$" \
	"$(cat /tmp/swconfig/calls.log)"
unset STANDIN_EXIT_bridge
echo "port 7 bad/name" >> /etc/swconfig.ports
check_status "a bad map line: apply exits 1" 1 sw set apply
expect_match "a bad map line: its line number" "swconfig.ports:9: not understood" "$_out"
finish
