# Host half of fw-nat: the LAN PC (namespace lan, 192.168.1.50, a web server
# on port 80) and the ISP (namespace isp, 10.0.0.1, a server on port 7000
# that answers with the address it sees). Once the router's firewall is up:
# the PC reaches the ISP as the WAN address, the ISP reaches the PC's web
# server through WAN:8080, and the ISP's telnet to the WAN is dropped (it
# times out; the PC's telnet to the router is answered).

WAN=10.0.0.10

hosts() {
	ip -n lan addr add 192.168.1.50/24 dev eth0 && ip -n lan route add default via 192.168.1.1 &&
		ip -n isp addr add 10.0.0.1/24 dev eth0 || return
	ip netns exec lan socat TCP-LISTEN:80,reuseaddr,fork SYSTEM:'echo lanpc-web $SOCAT_PEERADDR' &
	ip netns exec isp socat TCP-LISTEN:7000,reuseaddr,fork SYSTEM:'echo isp-server $SOCAT_PEERADDR' &
	wait_for 5 eval 'ip netns exec lan ss -ltn | grep -q ":80 " && ip netns exec isp ss -ltn | grep -q ":7000 "'
}

# ask NS ADDR PORT: the first line the server there answers; socat's
# complaint on stderr when it could not connect
ask() { ip netns exec "$1" socat -t 5 -T 5 - "TCP:$2:$3,connect-timeout=3" </dev/null | head -n 1; }

# answers NS ADDR PORT EXPECTED (the answer stays in got for the notes)
answers() {
	got=$(ask "$1" "$2" "$3")
	echo "answer: '$got'"
	[ "$got" = "$4" ]
}

# dropped NS ADDR PORT: no answer, and the connection timed out (a reject
# would be refused at once)
dropped() {
	got=$(ask "$1" "$2" "$3" 2>"$TMPDIR/err")
	cat "$TMPDIR/err"
	[ -z "$got" ] && grep -q 'Connection timed out' "$TMPDIR/err"
}

check "LAN PC 192.168.1.50 with a web server, ISP 10.0.0.1 with a server on 7000" hosts
check "the router's firewall is up" wait_mark fw-up 50
check "the LAN PC reaches the ISP's server, which sees the WAN address $WAN" answers lan 10.0.0.1 7000 "isp-server $WAN"
note "fw-nat: LAN PC -> ISP 10.0.0.1:7000 answered '$got'"
check "the ISP reaches the LAN PC's port 80 through WAN:8080" answers isp $WAN 8080 "lanpc-web 10.0.0.1"
note "fw-nat: ISP -> $WAN:8080 answered '$got'"
check "the LAN PC reaches the router's telnet port" answers lan 192.168.1.1 23 "router-telnet 192.168.1.50"
note "fw-nat: LAN PC -> 192.168.1.1:23 answered '$got'"
check "the ISP's telnet to the router's WAN is dropped" dropped isp $WAN 23
note "fw-nat: ISP -> $WAN:23: ${got:-no answer}, $(sed -n 's/.*: \(Connection [a-z ]*\)$/\1/p' "$TMPDIR/err")"
