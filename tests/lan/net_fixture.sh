# Shared by the LAN and routing scenarios (sourced inside the sandbox): fake
# tunables, the firmware's own programs as recording stand-ins, and veth peers.

# The bridge tunables are per network namespace here, and the default neighbour
# table exists only in the host's: both are faked so that the writes can be read
# back and none reaches the host.
fake_lan_sysctls() {
	mount -t tmpfs lan-bridge /proc/sys/net/bridge
	for f in arptables ip6tables iptables; do echo 1 > /proc/sys/net/bridge/bridge-nf-call-$f; done
	mount -t tmpfs lan-neigh /proc/sys/net/ipv4/neigh
	mkdir /proc/sys/net/ipv4/neigh/default
	# Single digits: the files are plain here, and a shorter write would not truncate.
	echo 9 > /proc/sys/net/ipv4/neigh/default/gc_thresh1
	echo 30 > /proc/sys/net/ipv4/neigh/default/gc_interval
}

# standins NAME...: programs of the firmware this machine lacks, recorded.
standins() {
	local n
	for n; do ln -sf ../standin "$SANDBOX_DIR/standins/$n"; done
}

# ---- Wireless ----------------------------------------------------------------
# wireless_standins: the radio tools and daemons, recorded (argv only): iw,
# iwconfig, hostapd, wpa_supplicant, wlanconfig, modprobe.
wireless_standins() {
	standins iw iwconfig hostapd wpa_supplicant wlanconfig modprobe
}

# radios FILE: the radios the wireless layer reports are the fixture FILE.
radios() {
	export ORVANE_RADIOS=$1
}
# ---- end of wireless ------------------------------------------------------------

# peer NS IFNAME PEERNAME: namespace NS holding PEERNAME, the other end of our
# IFNAME; both ends up.
peer() {
	[ -e "/run/netns/$1" ] || ip netns add "$1"
	ip link add "$2" type veth peer name "$3" netns "$1"
	ip link set "$2" up
	ip -n "$1" link set lo up
	ip -n "$1" link set "$3" up
}

# ports BRIDGE: names of its ports, sorted, on one line.
ports() {
	ip -o link show master "$1" 2>/dev/null | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }' | sort | tr '\n' ' ' |
		sed 's/ $//'
}

# addr4 IFNAME: its IPv4 addresses with prefix, on one line.
addr4() {
	ip -o -4 addr show dev "$1" 2>/dev/null | awk '{ print $4 }' | tr '\n' ' ' | sed 's/ $//'
}

# firewall_tools: what a firewall scenario needs around the real rule loads.
# The plain iptables names run the legacy backend, as on the router (the
# host's plain names are nft); the firmware's module and VLAN tools and the
# bandwidth-accounting tool are recorded; and the bridge's netfilter hooks are
# off in this namespace (a new one starts with them on, and frames bridged
# between two LAN ports would then cross the router's FORWARD chain).
firewall_tools() {
	local t legacy
	for t in iptables iptables-restore iptables-save ip6tables ip6tables-restore ip6tables-save; do
		legacy=${t%%-*}-legacy${t#"${t%%-*}"}
		ln -sf "$(command -v "$legacy")" "$SANDBOX_DIR/standins/$t"
	done
	standins insmod modprobe rmmod vconfig wrtbwmon
	for t in arptables ip6tables iptables; do echo 0 > /proc/sys/net/bridge/bridge-nf-call-$t; done
}

# Extensions the host kernel lacks; lines that use them cannot load here.
IPT_ABSENT='TARPIT|psd|ipp2p|TRIGGER|webstr|layer7|coova|IMQ'

# ipt_present FILE: FILE with each line that names an absent extension as a
# match or target commented out ("# absent: ...").
ipt_present() {
	sed -E "s/^(.*[[:space:]](-j|-m|--jump|--match)[[:space:]]+($IPT_ABSENT)([[:space:]].*)?)$/# absent: \1/" "$1"
}

# ipt_test FILE: iptables-legacy-restore --test of FILE, absent extensions
# commented out; its complaint on stdout when it rejects a line.
ipt_test() {
	ipt_present "$1" | iptables-legacy-restore --test 2>&1
}

# The firewall's module list, loaded as one block by every firewall build
# (start_loadfwmodules, in this order).
FW_MODULES="iptable_raw iptable_mangle nf_conntrack_h323 xt_NFLOG xt_length xt_REDIRECT xt_CT xt_limit xt_TCPMSS xt_connbytes xt_connlimit xt_CLASSIFY xt_recent ipv6 xt_geoip xt_TARPIT xt_lscan xt_psd ipt_recent xt_conntrack xt_state xt_string xt_LOG xt_iprange xt_tcpmss xt_NETMAP compat_xtables ipt_MASQUERADE iptable_filter nf_reject_ipv4 ipt_REJECT nf_nat_h323 ipt_TRIGGER nf_nat_masquerade_ipv4 ipt_ah"

# drop_fw_modules: a call list (stdin, one "insmod NAME" a line among others)
# without the firewall builds' whole module blocks, for tests of what another
# service loads around a firewall rebuild.
drop_fw_modules() {
	awk -v list="$FW_MODULES" 'BEGIN { n = split(list, m, " ") }
	{ line[NR] = $0 }
	END {
		for (i = 1; i <= NR; i++) {
			whole = i + n - 1 <= NR
			for (k = 1; whole && k <= n; k++)
				if (line[i + k - 1] != "insmod " m[k]) whole = 0
			if (whole) { i += n - 1; continue }
			print line[i]
		}
	}'
}
