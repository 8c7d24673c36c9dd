# Host half of lan-dhcp: the ISP (namespace isp, 10.0.0.1, DHCP and a TCP
# server that names its peer) and the LAN client (namespace lan) that asks
# the VM for a lease, pings it, and reaches the ISP through its NAT.

isp() {
	ip -n isp addr add 10.0.0.1/24 dev eth0 &&
		ip netns exec isp dnsmasq --keep-in-foreground --conf-file=/dev/null --bind-interfaces \
			--interface=eth0 --except-interface=lo --port=0 --user=root \
			--dhcp-range=10.0.0.100,10.0.0.150,255.255.255.0,1h --dhcp-option=option:router,10.0.0.1 \
			--no-ping --dhcp-leasefile="$TMPDIR/isp.leases" --pid-file="$TMPDIR/isp.pid" &
	ip netns exec isp socat TCP-LISTEN:7000,reuseaddr,fork SYSTEM:'echo peer=$SOCAT_PEERADDR' &
	wait_for 5 eval 'ip netns exec isp ss -ltn | grep -q ":7000 "'
}

# the ISP must answer the VM's WAN DHCP while the VM boots
check "ISP namespace serves DHCP on 10.0.0.1" isp
check "the VM's LAN is ready" wait_mark lan-ready 90
check "busybox udhcpc in lan gets a lease from the VM" eval \
	'ip netns exec lan busybox udhcpc -i eth0 -f -q -n -t 5 -T 1 -x hostname:lanpc \
		-s "$VMTEST_LIB/udhcpc.script" | grep -q "LEASE eth0 ip=192.168.1.1[0-9][0-9] .*router=192.168.1.1 .*serverid=192.168.1.1"'
check "the LAN client pings the VM" ip netns exec lan ping -c 1 -W 3 192.168.1.1
check "the ISP sees the LAN client as the VM's WAN address (NAT)" eval \
	'ip netns exec lan socat -T 3 - TCP:10.0.0.1:7000,connect-timeout=3 </dev/null | grep -q "^peer=10\.0\.0\.1[0-9][0-9]$"'
