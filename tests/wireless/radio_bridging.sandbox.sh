# Bridging and addressing of the wireless interfaces on real links: veth
# pairs named wlan0 and wlan0.1 stand for a radio's primary and virtual
# interface; after the configuration the primary is a port of br0 and the
# virtual interface has its own address, both reachable from their peers;
# the teardown takes them out again.
[ "${SANDBOX:-}" = 1 ] || exit 125
. "$SANDBOX_DIR/lib.sh"
. /src/tests/lan/net_fixture.sh

wireless_standins
standins startservice
mkdir -p /var/run
cat >/tmp/radios <<'FIXTURE'
radio phy=0 driver=ath9k hwaddr=02:00:00:00:00:01 bands=2g ht=0x19ef tx=3 rx=3
freqs 2g
netdevs wlan0 wlan0.1
FIXTURE
radios /tmp/radios

ip link add br0 type bridge
ip addr add 192.168.1.1/24 dev br0
ip link set br0 up
peer lanpc wlan0 c0
peer guest wlan0.1 g0
ip -n lanpc addr add 192.168.1.50/24 dev c0
ip -n guest addr add 10.9.0.50/24 dev g0

nvram set lan_ifname=br0 lan_ipaddr=192.168.1.1 wlan0_mode=ap wlan0_net_mode=ng-only wlan0_channel=2437 \
	wlan0_ssid=home wlan0_akm=disabled wlan0_vifs=wlan0.1 wlan0.1_mode=ap wlan0.1_ssid=guest \
	wlan0.1_akm=disabled wlan0.1_bridged=0 wlan0.1_ipaddr=10.9.0.1 wlan0.1_netmask=255.255.255.0 >/dev/null
service configurewifi start 2>/dev/null
expect_eq "the primary is a port of br0, the unbridged one is not" wlan0 "$(ports br0)"
expect_eq "the unbridged virtual interface has its own address" 10.9.0.1/24 "$(addr4 wlan0.1)"
expect_eq "the bridged primary has no address of its own" "" "$(addr4 wlan0)"
check "a LAN client behind the primary reaches the router" ip netns exec lanpc ping -c 1 -W 2 192.168.1.1
check "a guest behind the virtual interface reaches it" ip netns exec guest ping -c 1 -W 2 10.9.0.1

# A second run starts from the teardown and ends in the same state.
service configurewifi start 2>/dev/null
expect_eq "second run: same bridge ports" wlan0 "$(ports br0)"
expect_eq "second run: same address" 10.9.0.1/24 "$(addr4 wlan0.1)"

service deconfigurewifi start 2>/dev/null
expect_eq "teardown: out of the bridge" "" "$(ports br0)"
check "teardown: the primary is down" eval '! ip -o link show wlan0 | grep -Eq "<([^>]*,)?UP[,>]"'
check "teardown: the virtual interface is down" eval '! ip -o link show wlan0.1 | grep -Eq "<([^>]*,)?UP[,>]"'
finish
