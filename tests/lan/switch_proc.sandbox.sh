# The older switch driver through /proc/switch: procfs takes no new files, so
# /proc here is a tmpfs holding a fake switch/ tree beside links into the real
# one. The device found by its enable file, reset, VLANs on, the port lists,
# and each vlan<i> parent found by its MAC.
. "$SANDBOX_DIR/lib.sh"
. /src/tests/lan/net_fixture.sh

standins vconfig ifconfig
# No process directories here, which the sanitizers' leak check reads.
export ASAN_OPTIONS=detect_leaks=0
mkdir -p /run/realproc
mount --rbind /proc /run/realproc
mount -t tmpfs fakeproc /proc
for l in self sys net mounts; do ln -s /run/realproc/$l /proc/$l; done
mkdir -p /proc/switch/eth1
for f in enable reset enable_vlan; do echo 0 > /proc/switch/eth1/$f; done
for i in $(seq 0 15); do mkdir -p /proc/switch/eth1/vlan/$i && : > /proc/switch/eth1/vlan/$i/ports; done
mkdir -p /proc/switch/eth2 && : > /proc/switch/eth2/enable

# a0 (down) and b0 (up) carry the MACs the settings name; c0 is no match.
ip link add a0 address 02:00:00:00:00:0a type veth peer name a1 address 02:00:00:00:01:0a
ip link add b0 address 02:00:00:00:00:0b type veth peer name b1
ip link set b0 up
ip link add c0 address 02:00:00:00:00:0c type veth peer name c1

nvram set vlan0ports="0 1 2 5*" vlan1ports="3 4 5" vlan2ports= vlan15ports="1 5u" \
	vlan0hwname=et0 et0macaddr=02:00:00:00:00:0A vlan1hwname=et1 et1macaddr=02:00:00:00:00:0b \
	vlan2hwname=et2 vlan3hwname=et3 et3macaddr=02:00:00:00:00:ff vlan4hwname=et0 \
	vlan5hwname=et5 et5macaddr=not-a-mac >/dev/null
service config_vlan start 2>/tmp/err
expect_eq "nothing on stderr" "" "$(cat /tmp/err)"
check_proc() { expect_eq "/proc/switch/eth1/$1" "$2" "$(cat "/proc/switch/eth1/$1")"; }
cases check_proc <<'EOF'
reset          | 1
enable_vlan    | 1
enable         | 0
vlan/0/ports   | 0 1 2 5*
vlan/1/ports   | 3 4 5
vlan/2/ports   |
vlan/15/ports  | 1 5u
EOF
expect_eq "the first device with an enable file only" "" "$(cat /proc/switch/eth2/enable)"
expect_file "commands: name type, then each VLAN on its parent (a0 brought up)" /dev/stdin /tmp/.standins.log <<'EOF'
vconfig set_name_type VLAN_PLUS_VID_NO_PAD
ifconfig a0 0.0.0.0 up
vconfig add a0 0
vconfig add b0 1
ifconfig a0 0.0.0.0 up
vconfig add a0 4
EOF

# Without a switch tree: eth0, whose files are not made.
rm -rf /proc/switch
: > /tmp/.standins.log
service config_vlan start 2>/dev/null
check_fails "no tree: nothing created" test -e /proc/switch
expect_match "no tree: the VLANs still made" "^vconfig add b0 1$" "$(cat /tmp/.standins.log)"
finish
