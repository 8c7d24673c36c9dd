# Tagged interfaces end to end: the commands of start and stop as the
# programs receive them, the addresses they get, routes re-applied over them,
# and the stop touching only names that exist. This kernel has no 802.1Q, so
# vconfig and ip's "type vlan" are recorded and stand in with macvlan
# interfaces of the same names; everything else runs the real ip and ifconfig.
[ "${SANDBOX:-}" = 1 ] || exit 125
. "$SANDBOX_DIR/lib.sh"
. /src/tests/lan/net_fixture.sh

standins vconfig ip
mkdir -p "$STANDIN_DIR"
cat > "$STANDIN_DIR/vconfig" <<'EOF'
case $1 in
add) /usr/sbin/ip link add link "$2" name "$2.$3" type macvlan || exit 1 ;;
rem) /usr/sbin/ip link delete "$2" || exit 1 ;;
esac
EOF
cat > "$STANDIN_DIR/ip" <<'EOF'
if [ "$1 $2 $3 $7 $8" = "link add link type vlan" ]; then
	exec /usr/sbin/ip link add link "$4" name "$6" type macvlan
fi
exec /usr/sbin/ip "$@"
EOF
for e in eth0 eth1; do
	/usr/sbin/ip link add "$e" type veth peer name "${e}p"
	/usr/sbin/ip link set "$e" up
done
addr() { /usr/sbin/ip -o -4 addr show dev "$1" | awk '{ print $4 }'; }
up() { echo $(($(cat "/sys/class/net/$1/flags") & 1)); }

nvram set vlan_tags="eth0>5>3 eth1>7>0>1 eth0>6>2>0 ../x>9 eth0>4095 eth0>8>>9 eth1 eth0>9" \
	eth0.6_bridged=0 eth0.6_ipaddr=10.6.0.1 eth0.6_netmask=255.255.255.0 \
	static_route="10.66.0.0:255.255.0.0:10.6.0.254:0:eth0.6" > /dev/null
service vlantagging start 2>/dev/null
standin_calls vconfig > /tmp/vconfig.calls
standin_calls ip | grep -F 'type vlan' > /tmp/ip.calls
expect_file "802.1ad: one ip call, keyword form, every priority to 0" /dev/stdin /tmp/ip.calls <<'EOF'
ip link add link eth1 name eth1.7 type vlan proto 802.1ad id 7 egress-qos-map 0:0 1:0 2:0 3:0 4:0 5:0 6:0 7:0
EOF
expect_file "802.1Q: name type, add, eight egress maps per interface, up to the entry without identifier" \
	/dev/stdin /tmp/vconfig.calls <<'EOF'
vconfig set_name_type DEV_PLUS_VID_NO_PAD
vconfig add eth0 5
vconfig set_egress_map eth0.5 0 3
vconfig set_egress_map eth0.5 1 3
vconfig set_egress_map eth0.5 2 3
vconfig set_egress_map eth0.5 3 3
vconfig set_egress_map eth0.5 4 3
vconfig set_egress_map eth0.5 5 3
vconfig set_egress_map eth0.5 6 3
vconfig set_egress_map eth0.5 7 3
vconfig set_name_type DEV_PLUS_VID_NO_PAD
vconfig add eth0 6
vconfig set_egress_map eth0.6 0 2
vconfig set_egress_map eth0.6 1 2
vconfig set_egress_map eth0.6 2 2
vconfig set_egress_map eth0.6 3 2
vconfig set_egress_map eth0.6 4 2
vconfig set_egress_map eth0.6 5 2
vconfig set_egress_map eth0.6 6 2
vconfig set_egress_map eth0.6 7 2
EOF
expect_eq "bridged ones up without an address" "1  1 " "$(up eth0.5) $(addr eth0.5) $(up eth1.7) $(addr eth1.7)"
expect_eq "eth0.6 has its own address" 10.6.0.1/24 "$(addr eth0.6)"
expect_match "routes re-applied over the new interface" "10.66.0.0/16 via 10.6.0.254 dev eth0.6" \
	"$(/usr/sbin/ip route show 10.66.0.0/16)"
check_fails "type 9: no interface" /usr/sbin/ip link show eth0.8
check_fails "after the walk's end: no interface" /usr/sbin/ip link show eth0.9

# The stop removes what exists, each kind with its own program.
/usr/sbin/ip link delete eth0.5
: > "$STANDIN_LOG"
service vlantagging stop 2>/dev/null
expect_eq "stop: vconfig calls" "vconfig set_name_type DEV_PLUS_VID_NO_PAD
vconfig rem eth0.6" "$(standin_calls vconfig)"
expect_eq "stop: ip calls" "ip link delete eth1.7" "$(standin_calls ip)"
for n in eth0.6 eth1.7; do check_fails "stop: $n gone" /usr/sbin/ip link show "$n"; done
finish
