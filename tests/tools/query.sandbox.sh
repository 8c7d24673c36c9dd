# The query commands as scripts run them (links and `service <name> main`), on
# real bridge ports and a fake GPIO tree.
. "$SANDBOX_DIR/lib.sh"

expect_eq "ipfmt usage: 172 bytes" 172 "$(ipfmt | wc -c)"
expect_eq "ipfmt c addr mask" 192.168.1.7/24 "$(ipfmt c 192.168.1.7 255.255.255.0)"
check_status "ipfmt x: status" 1 ipfmt x 10.0.0.1/8
expect_eq "ipfmt x: stdout empty" "" "$(ipfmt x 10.0.0.1/8 2>/dev/null)"
expect_eq "getmask via its link" 24 "$(getmask 255.255.255.0)"
expect_eq "getmask via service main" 24 "$(service getmask main 255.255.255.0)"
check_status "getbridge without argument" 255 getbridge
check_status "setportprio without arguments" 255 setportprio br0

# brq with port q0, brq3 with port q2; q1 is no port.
ip link add brq type bridge
ip link add brq3 type bridge
ip link add q0 type veth peer name q1
ip link add q2 type veth peer name q3
ip link set q0 master brq
ip link set q2 master brq3
ip addr add 10.5.0.1/16 dev q0
nvram set lan_ifname=br7 bridgesif="EOP>q1 br5>q1 brq>q0>40>1>1>250 brq2>q0>>0 other>q9>10 brq>q2>33" >/dev/null

getbridge_case() { expect_eq "getbridge $1" "$2" "$(getbridge "$1")"; }
cases getbridge_case <<'CASES'
q0        | brq
q2        | brq3
q1        | br5
nosuch    | br7
../../q0  | br7
CASES
expect_eq "getipmask q0" 10.5.0.1/16 "$(getipmask q0)"
check_status "getipmask without IPv4" 1 getipmask q1
expect_eq "getipmask without IPv4: nothing printed" "" "$(getipmask q1)"

port() { cat "/sys/class/net/$1/brif/$2/$3"; }
before=$(port brq3 q2 priority)
check_status "setportprio brq q0" 0 setportprio brq q0
expect_eq "port priority" 40 "$(port brq q0 priority)"
expect_eq "path cost" 250 "$(port brq q0 path_cost)"
# Records are matched by interface only: brq2's record applies to brq too.
expect_eq "hairpin from the later record" 0 "$(port brq q0 hairpin_mode)"
check_status "setportprio brq q2: q2 is brq3's" 0 setportprio brq q2
expect_eq "another bridge's port untouched" "$before" "$(port brq3 q2 priority)"
check_status "setportprio with a bad name" 0 setportprio brq ../q0

# GPIO lines: a fake tree (this machine has none).
mkdir -p /sys/class/gpio/gpio5
echo in > /sys/class/gpio/gpio5/direction
echo 0 > /sys/class/gpio/gpio5/value
gpio enable 5
expect_eq "gpio enable" "out 1" "$(cat /sys/class/gpio/gpio5/direction) $(cat /sys/class/gpio/gpio5/value)"
gpio disable 5
expect_eq "gpio disable" 0 "$(cat /sys/class/gpio/gpio5/value)"
expect_eq "gpio init prints nothing" "" "$(gpio init 5)"
check_status "gpio with another word" 0 gpio frob 5
check_status "gpio without a pin" 1 gpio poll

gpio poll 5 > /tmp/poll &
poller=$!
sleep 0.2
# Replaced whole: a plain file is briefly empty while rewritten in place, a
# sysfs value never is.
for v in 1 1 0 1; do
	echo $v > /sys/class/gpio/gpio5/value.new
	mv /sys/class/gpio/gpio5/value.new /sys/class/gpio/gpio5/value
	sleep 0.2
done
kill $poller
wait $poller 2>/dev/null
expect_eq "gpio poll: first value, then changes only" "00 01 00 01" "$(tr '\n' ' ' < /tmp/poll | sed 's/ $//')"
finish
