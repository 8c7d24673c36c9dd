# The heartbeat WAN against a real ISP: busybox udhcpc started by the WAN
# start, dnsmasq as the ISP's DHCP server. The lease sets the addresses and
# starts the login; the bpalogin stand-in logs in through hb_connect, which
# completes the WAN and opens the heartbeat port; the logout takes it down.
. /src/tests/wan/wan_fixture.sh
standins iptables bpalogin
mkdir -p "$STANDIN_DIR"
cp /src/tests/wan/standins/bpalogin "$STANDIN_DIR/"
wan_port
lan_bridge
isp_dhcp
check "ISP's DHCP server up" grep -q 'DHCP, IP range' /tmp/isp/log || finish
nvram set wan_proto=heartbeat wan_ifname=vlan2 lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 \
	ppp_username=user@isp ppp_passwd=secret ppp_demand=0 ppp_redialperiod=30 hb_server_ip= mtu_enable=0 > /dev/null

logged_in() { [ -s /tmp/ppp/link ] && [ "$(nv wanup)" = 1 ]; }
service wan_boot start > /dev/null 2>&1
check "lease and login within 10 s" wait_for 10 logged_in || finish
ip=$(nv wan_ipaddr)
expect_match "lease: an address of the ISP's range" '^10\.0\.0\.1[0-4][0-9]$|^10\.0\.0\.150$' "$ip"
expect_eq "lease: on vlan2" "$ip/24" "$(addr4 vlan2)"
expect_eq "the lease's domain is none of the provider's: the gateway" 10.0.0.1 "$(nv hb_server_name)"
log=$(logged)
expect_match "the fallback logged" "heartbeat: Can't find HB server from domain! Use gateway." "$log"
expect_match "the login logged" "heartbeat: The user has been logged in successfully" "$log"
expect_eq "no password in the log" "" "$(grep secret <<< "$log")"
expect_eq "login file: 0600, the gateway as server" "600 authserver 10.0.0.1" \
	"$(stat -c %a /tmp/bpalogin.conf) $(grep '^authserver' /tmp/bpalogin.conf)"
expect_eq "hb_connect: the link file" vlan2 "$(cat /tmp/ppp/link)"
expect_eq "hb_connect: default via the first router" "default via 10.0.0.1 dev vlan2" \
	"$(ip route show default | sed 's/ *$//')"
wait_for 5 test -n "$(nv hb_connect_port)"
expect_eq "hb_connect: server and port kept" "10.0.0.1 5050" "$(nv hb_connect_server) $(nv hb_connect_port)"
wait_for 5 grep -qxF -- "$(standin_line iptables -I INPUT -i vlan2 -p udp -s 10.0.0.1 -d "$ip" --dport 5050 \
	-j ACCEPT)" "$STANDIN_LOG"
expect_called "hb_connect: heartbeat port opened" iptables -I INPUT -i vlan2 -p udp -s 10.0.0.1 -d "$ip" \
	--dport 5050 -j ACCEPT
expect_eq "the login client runs" yes "$(running bpalogin)"
expect_eq "the redial supervisor runs" yes "$(running redial)"

# The provider ends the session: the WAN goes down with it.
/sbin/hb_disconnect 0 > /dev/null 2>&1
expect_eq "logout: wanup" 0 "$(nv wanup)"
expect_eq "logout: client and supervisor stopped" "no no" "$(running bpalogin) $(running redial)"
expect_eq "logout: link file and kept rule gone" "no|" \
	"$([ -e /tmp/ppp/link ] && echo yes || echo no)|$(nv hb_connect_server)"
finish
