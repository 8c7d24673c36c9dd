# The firewall build and teardown on the real legacy iptables of this
# namespace: the order of the run (user scripts, modules, load, forwarding),
# the kernel keys, the module list, what a teardown leaves, the script from
# the settings, and two builds at once under the lock.
[ "${SANDBOX:-}" = 1 ] || exit 125
. "$SANDBOX_DIR/lib.sh"
. /src/tests/lan/net_fixture.sh
export ORVANE_DEBUG=0,1,3 ORVANE_DEBUG_LOG=/tmp/trace

# The plain names run the legacy backend, as on the router (the host's are nft).
for t in iptables iptables-save ip6tables; do
	ln -sf "$(command -v "${t%%-*}-legacy${t#"${t%%-*}"}")" "$SANDBOX_DIR/standins/$t"
done
standins insmod modprobe rmmod vconfig wrtbwmon
# iptables-restore notes the forwarding switch it runs under, then loads for real.
cat > "$SANDBOX_DIR/standins/iptables-restore" <<'EOF'
#!/bin/sh
echo "restore ip_forward=$(cat /proc/sys/net/ipv4/ip_forward)" >> /tmp/order
exec iptables-legacy-restore "$@"
EOF
chmod 755 "$SANDBOX_DIR/standins/iptables-restore"
if [ -d /proc/sys/net/bridge ]; then
	for t in arptables ip6tables iptables; do echo 0 > /proc/sys/net/bridge/bridge-nf-call-$t; done
fi

ip link add br0 type bridge
ip link set br0 up
ip addr add 192.168.1.1/24 dev br0
ip link add vlan2 type veth peer name vlan2p
ip link set vlan2 up
ip addr add 10.0.0.10/24 dev vlan2

nvram set lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 wan_proto=static \
	wan_ifname=vlan2 wan_ipaddr=10.0.0.10 wan_netmask=255.255.255.0 wk_mode=gateway sfe=0 \
	net.ipv4.tcp_fin_timeout=33 net.ipv4.tcp_syncookies=0 \
	rc_firewall='echo "rc_firewall PATH=$PATH" >> /tmp/order' >/dev/null

# User scripts note their turn and the forwarding switch they see.
mkdir -p /jffs/etc/config
for s in prewall firewall wanup; do
	printf '#!/bin/sh\necho "%s ip_forward=$(cat /proc/sys/net/ipv4/ip_forward)" >> /tmp/order\n' $s \
		> /jffs/etc/config/t.$s
	chmod 755 /jffs/etc/config/t.$s
done
echo 1 > /proc/sys/net/ipv4/ip_forward

service firewall start 2>/tmp/start.err
check "start exits 0" test $? = 0
# The kernel here lacks TRIGGER: the loader comments out each such line and
# loads again, so repeated loads count as one step.
uniq /tmp/order > /tmp/order.steps
expect_file "user scripts, load and forwarding in order" /dev/stdin /tmp/order.steps <<'EOF'
prewall ip_forward=0
restore ip_forward=0
firewall ip_forward=0
rc_firewall PATH=/sbin:/bin:/usr/sbin:/usr/bin
wanup ip_forward=0
EOF
expect_eq "forwarding on at the end" 1 "$(cat /proc/sys/net/ipv4/ip_forward)"

# The commands of the run, in the order they came.
grep -E '^(handler start_firewall|run (/jffs/etc/config/t\.|insmod iptable_raw|iptables-restore|wrtbwmon))' \
	/tmp/trace | sed 's/ *$//' | uniq > /tmp/steps
expect_file "handler, scripts, modules, load, accounting in order" /dev/stdin /tmp/steps <<'EOF'
handler start_firewall
run /jffs/etc/config/t.prewall
run insmod iptable_raw
run iptables-restore /tmp/.ipt
run /jffs/etc/config/t.firewall
run /jffs/etc/config/t.wanup
run wrtbwmon setup /tmp/bw.db
EOF

modules=$(standin_calls insmod | awk '{print $2}' | tr '\n' ' ' | sed 's/ $//')
expect_eq "35 modules loaded one by one, in order" \
	"$FW_MODULES" \
	"$modules"

# Kernel keys: a setting wins, the default fills in (and is kept).
keys() {
	expect_eq "kernel key $1" "$2" "$(cat /proc/sys/net/$1)"
}
cases keys <<'EOF'
ipv4/tcp_fin_timeout | 33
ipv4/tcp_syncookies | 0
ipv4/tcp_keepalive_time | 120
ipv4/tcp_keepalive_intvl | 30
ipv4/tcp_synack_retries | 3
ipv4/icmp_echo_ignore_broadcasts | 1
ipv4/conf/all/arp_ignore | 1
ipv4/conf/default/arp_ignore | 1
EOF
expect_eq "an unset key keeps its default" 120 "$(nvram get net.ipv4.tcp_keepalive_time)"

# This kernel lacks TRIGGER: the real loader names the line, which is
# commented out and logged, and the rest loads.
expect_match "a rejected line commented out" '^# rejected: .* -j TRIGGER ' "$(cat /tmp/.ipt)"
expect_match "and logged" 'rule rejected, left out: .*TRIGGER' "$(cat /tmp/trace)"
expect_eq "no TRIGGER rule left uncommented" "" "$(grep -E '^-.* -j TRIGGER' /tmp/.ipt)"
expect_eq "rule file mode" 644 "$(stat -c %a /tmp/.ipt)"
check "the loaded file passes the checker" iptables-legacy-restore --test /tmp/.ipt
expect_eq "the mangle rule is loaded" 1 \
	"$(iptables-legacy -t mangle -S FORWARD | grep -c -- '--clamp-mss-to-pmtu')"
check_fails "the lock is gone" test -e /tmp/.fw_lock

# Teardown: rules gone, chains and policies stay, forwarding stays on.
: > "$STANDIN_LOG"
service firewall stop 2>/dev/null
expect_eq "no rule after stop" "" "$(iptables-legacy-save | grep -- '^-A')"
expect_eq "the nat table's own chain stays" 1 "$(iptables-legacy -t nat -S | grep -c '^-N upnp$')"
expect_eq "policies stay ACCEPT" "" "$(iptables-legacy-save | grep -E '^:(INPUT|FORWARD|OUTPUT) ' | grep -v ACCEPT)"
expect_eq "forwarding on after stop" 1 "$(cat /proc/sys/net/ipv4/ip_forward)"
grep -E '^run iptables ' /tmp/trace | tail -4 | sed 's/ *$//' > /tmp/flushes
expect_file "flushes in order" /dev/stdin /tmp/flushes <<'EOF'
run iptables -t raw -F
run iptables -F
run iptables -t nat -F
run iptables -t mangle -F
EOF
expect_called "accounting set up after stop" wrtbwmon setup /tmp/bw.db
check_fails "the lock is gone after stop" test -e /tmp/.fw_lock

# Scripts under /tmp run as root only when nobody else could have planted them.
nvram unset rc_firewall >/dev/null
rm -f /tmp/.rc_firewall /tmp/order
printf '#!/bin/sh\necho planted >> /tmp/order\n' > /tmp/.rc_firewall
chmod 755 /tmp/.rc_firewall
chown 65534 /tmp/.rc_firewall
# The VPN rule scripts: ours runs, one of another owner does not.
nvram set openvpncl_enable=1 openvpn_enable=1 >/dev/null
printf '#!/bin/sh\necho vpn client rules >> /tmp/order\n' > /tmp/openvpncl_fw.sh
printf '#!/bin/sh\necho planted >> /tmp/order\n' > /tmp/openvpnsrv_fw.sh
chmod 755 /tmp/openvpncl_fw.sh /tmp/openvpnsrv_fw.sh
chown 65534 /tmp/openvpnsrv_fw.sh
service firewall start 2>/dev/null
check_fails "a script of another owner is not run" grep -q planted /tmp/order
check "the VPN client's rule script runs" grep -q 'vpn client rules' /tmp/order
rm -f /tmp/.rc_firewall /tmp/openvpncl_fw.sh /tmp/openvpnsrv_fw.sh
nvram set openvpncl_enable=0 openvpn_enable=0 >/dev/null

# Two builds at once, the first held up 11 s in its .prewall: the second waits
# ten seconds, says so and goes on; the file is whole either way.
cat > /jffs/etc/config/slow.prewall <<'EOF'
#!/bin/sh
mkdir /tmp/slow.once 2>/dev/null && sleep 11
exit 0
EOF
chmod 755 /jffs/etc/config/slow.prewall
: > /tmp/trace
start=$(date +%s)
service firewall start 2>/dev/null &
first=$!
sleep 0.5
service firewall start 2>/dev/null
second_done=$(($(date +%s) - start))
wait $first
expect_match "the second waited for the lock" '^1[0-2]$' "$second_done"
expect_match "the lock line logged" 'fw_lock still held after 10 s, going on without the lock' "$(cat /tmp/trace)"
check "the rule file passes the checker" iptables-legacy-restore --test /tmp/.ipt
expect_eq "three tables in order" "*mangle *nat *filter" "$(grep '^\*' /tmp/.ipt | tr '\n' ' ' | sed 's/ $//')"
expect_eq "three COMMIT lines" 3 "$(grep -c '^COMMIT$' /tmp/.ipt)"
check_fails "no lock left behind" test -e /tmp/.fw_lock

finish
