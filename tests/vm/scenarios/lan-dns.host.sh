# Host half of lan-dns: the LAN PC (namespace lan) leases from the router's
# dnsmasq with busybox udhcpc and asks the DNS server of its lease for the
# router's name, a fixed lease's name and its own.

# ask NAME: the address the lease's DNS server gives for NAME
ask() {
	ip netns exec lan busybox nslookup "$1" "$DNS" 2>/dev/null |
		awk '/^Name:/ {n = 1; next} n && /^Address/ {print $NF; exit}'
}
resolves() {
	got=$(ask "$1")
	echo "$1 -> ${got:-nothing} (want ${2:-an address})"
	[ -n "$2" ] && [ "$got" = "$2" ]
}
# field KEY: KEY=value of the lease line
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" "$TMPDIR/lease"; }

check "the router's LAN is ready" wait_mark lan-ready 40
check "busybox udhcpc in lan gets a lease from the router" eval \
	'ip netns exec lan busybox udhcpc -i eth0 -f -q -n -t 5 -T 1 -x hostname:lanpc \
		-s "$VMTEST_LIB/udhcpc.script" | grep "^LEASE " >"$TMPDIR/lease"'
cat "$TMPDIR/lease"
IP=$(field ip) DNS=$(field dns)
check "the address is in the range 192.168.1.100-149" eval 'case "$IP" in 192.168.1.1[0-4][0-9]) ;; *) false ;; esac'
check "router and DNS server: the router, 192.168.1.1" eval '[ "$(field router)" = 192.168.1.1 ] && [ "$DNS" = 192.168.1.1 ]'
check "the PC resolves gw.lan (the router) through it" resolves gw.lan 192.168.1.1
check "the PC resolves printer.lan (a fixed lease)" resolves printer.lan 192.168.1.20
check "the PC resolves its own name lanpc.lan to its lease" resolves lanpc.lan "$IP"
check "the PC pings the router" ip netns exec lan ping -c 1 -W 3 192.168.1.1
