# The activity listener of dial on demand on a real LAN: a PC in its own
# namespace behind br0. Traffic that stays in the LAN leaves it waiting; the
# PC's first packet for the Internet makes it run the forced dial (recorded
# by a stand-in of /sbin/service) and end.
. /src/tests/wan/wan_fixture.sh
# listen is our executable under its own name; /sbin/service, which it runs,
# becomes the recorder.
mkdir -p /tmp/lbin
cp "$(readlink -f /sbin/service)" /tmp/lbin/listen
rm -f /sbin/service
ln -s "$SANDBOX_DIR/standin" /sbin/service

ip link add br0 type bridge
peer pc lan0 eth0
ip link set lan0 master br0
ip link set br0 up
ip addr add 192.168.1.1/24 dev br0
ip -n pc addr add 192.168.1.10/24 dev eth0
ip -n pc route add default via 192.168.1.1

service_calls() { standin_calls service; }
asked() { [ -n "$(service_calls)" ]; }

check_status "a name that is no interface: refused" 1 /tmp/lbin/listen 'br0;x'
check_status "no interface given: refused" 1 /tmp/lbin/listen
check_status "listen br0 returns at once" 0 timeout 2 /tmp/lbin/listen br0
check "it waits in the background as listen" wait_for 2 pgrep -x listen
pid=$(pgrep -x listen)
expect_eq "it runs in a session of its own" "$pid" "$(ps -o sid= -p "$pid" | tr -d ' ')"

ip netns exec pc ping -c 2 -i 0.2 -W 1 192.168.1.1 > /dev/null 2>&1
ip netns exec pc ping -c 1 -W 1 -b 192.168.1.255 > /dev/null 2>&1
sleep 0.3
expect_eq "LAN traffic: no dial" "" "$(service_calls)"
expect_eq "LAN traffic: still listening" yes "$(running listen)"

ip netns exec pc ping -c 1 -W 1 198.51.100.7 > /dev/null 2>&1
check "a packet for the Internet: the dial is asked for" wait_for 3 asked
expect_eq "the forced dial, once" "service force_to_dial start" "$(service_calls)"
check "and the listener ends" gone listen
expect_eq "logged with the destination" "listen: LAN traffic for 198.51.100.7, dialling" "$(logged listen)"
finish
