#!/bin/sh
# The router as it leaves the factory: its boot starts from empty flash, so
# restore_defaults loads the factory table and sysinit the board layout
# (vlan1 and vlan2 tagged on eth0). eth0 is a link to the VM of
# factory.peer.sh, which plays both ends of the cable: the LAN PC on VLAN 1
# and the ISP on VLAN 2 (its dnsmasq serves DHCP and DNS). init_start brings
# br0 up with vlan1 and starts busybox udhcpc on vlan2; the lease must end in
# the address, the default route through the ISP, the resolver file and
# wanup 1. The router's dnsmasq leases the LAN PC its address and answers
# its DNS questions; the LAN PC pings br0; the router resolves a name of the
# ISP.
#
# This file is also the boot's preinit: run as PID 1 it prepares what the
# router's image would (device nodes from hotplug, /var, the resolver link,
# a module loader by name) and hands PID 1 to /sbin/init. It stores no
# setting: the flash stays empty.
# vm: nic link vm
# vm: modules 8021q
# vm: radios 3
# vm: init /usr/lib/vmtest/scenario.sh
# vm: timeout 150

BOOTLOG=/run/boot

preinit() {
	PATH=$BOOTLOG/bin:/usr/sbin:/usr/bin
	export PATH
	mkdir -p $BOOTLOG/bin /nvram
	. /usr/lib/vmtest/preinit.sh
	insmod_by_name $BOOTLOG/bin
	# pppd opens /dev/ppp, made once the PPP modules load
	devinit_nodes 'ppp 0:0 600'
	devinit_hotplug
	. /usr/lib/vmtest/wifi.sh
	hostapd_adapter $BOOTLOG/bin
	# what the flash held at power-on, for the check that it held nothing
	ls -A /nvram >$BOOTLOG/flash-at-power-on
	rm -rf /var && ln -s /tmp/var /var
	ln -sf /tmp/resolv.conf /etc/resolv.conf
	exec /sbin/init
}
[ $$ = 1 ] && preinit
. /usr/lib/vmtest/wifi.sh

PATH=$BOOTLOG/bin:$PATH
setting() { [ "$(nvram get "$1")" = "$2" ]; }

# the settings directory listed before /sbin/init ran: nothing
empty_flash() { [ -f $BOOTLOG/flash-at-power-on ] && ! grep . $BOOTLOG/flash-at-power-on; }

client_on() {
	pid=$(cat /var/run/udhcpc.pid 2>/dev/null) && [ -n "$pid" ] &&
		tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q "^udhcpc -i $1 -p /var/run/udhcpc.pid -s /tmp/dhcpc "
}

leased() {
	addr=$(nvram get wan_ipaddr)
	case $addr in 10.0.0.1[0-4][0-9] | 10.0.0.150) ;; *) echo "wan_ipaddr '$addr'"; return 1 ;; esac
	setting wan_netmask 255.255.255.0 && ip -4 addr show dev vlan2 | grep -q "inet $addr/24 "
}

default_route() {
	r=$(ip route show default)
	echo "$r"
	[ "$r" = "default via 10.0.0.1 dev vlan2 " ] || [ "$r" = "default via 10.0.0.1 dev vlan2" ]
}

resolver() {
	cat /tmp/resolv.conf
	grep -qx 'search isp.test' /tmp/resolv.conf && grep -qx 'nameserver 10.0.0.1' /tmp/resolv.conf
}

logged_up() {
	a=$(nvram get wan_ipaddr | sed 's/\./\\./g') && [ -n "$a" ] && system_log | grep -q "wan: WAN is up\. IP: $a\$"
}

members() { [ -e /sys/class/net/br0/brif/vlan1 ] && [ ! -e /sys/class/net/br0/brif/vlan2 ]; }

# The peer's ISP answers "peer-done" on 10.0.0.1:9000 once its checks ran;
# until then this VM must stay up for them.
peer_done() { socat -T 2 - TCP:10.0.0.1:9000,connect-timeout=1 </dev/null 2>/dev/null | grep -qx peer-done; }

wait_for 30 new_dev
check "a system log on devinit's /dev/log" syslog_up
check "boot completed (sysup 1)" wait_for 60 setting sysup 1
check "the boot began from empty flash" empty_flash
check "factory settings: router_name orvane, wan_ifname vlan2, lan_ipaddr 192.168.1.1" eval \
	'setting router_name orvane && setting wan_ifname vlan2 && setting wan_proto dhcp && setting lan_ipaddr 192.168.1.1'
check "board layout: vlan1 and vlan2, 802.1Q on eth0" eval \
	'ip -d link show vlan1 | grep -q "vlan protocol 802.1Q id 1 " && ip -d link show vlan2 | grep -q "vlan protocol 802.1Q id 2 "'
check "br0 holds vlan1, not the WAN vlan2; 192.168.1.1/24 on br0" eval \
	'members && ip -4 addr show dev br0 | grep -q "inet 192.168.1.1/24 "'
check "wanup 1 after the ISP's lease" wait_for 40 setting wanup 1
check "udhcpc on vlan2 runs /tmp/dhcpc" client_on vlan2
check "wan_ipaddr from the ISP's range, on vlan2 with its /24" leased
check "default route through the ISP's first router on vlan2" default_route
check "wan_gateway 10.0.0.1 and wan_get_dns 10.0.0.1" eval 'setting wan_gateway 10.0.0.1 && setting wan_get_dns 10.0.0.1'
check "resolver file: search isp.test, nameserver 10.0.0.1" resolver
check "the router resolves www.isp.test through the ISP's DNS" eval \
	'nslookup www.isp.test | grep -q "^Address: 10\.0\.0\.80$"'
check "logged: WAN is up. IP: <the lease>" logged_up
note "wan: address $(nvram get wan_ipaddr)/$(nvram get wan_netmask) on $(nvram get wan_ifname), gateway $(nvram get wan_gateway), lease $(nvram get wan_lease) s"
note "wan: DNS server $(nvram get wan_get_dns), domain $(nvram get wan_get_domain); /tmp/resolv.conf: $(sed 'H;1h;$!d;x;s/\n/, /g' /tmp/resolv.conf)"
note "wan: default route: $(ip route show default | sed "s/ *$//")"
note "wan: logged \"$(system_log | grep -m1 -o "wan: WAN is up.*")\""
for v in 1 2; do note "switch: swconfig dev eth0 vlan $v get ports -> $(swconfig dev eth0 vlan $v get ports)"; done
note "switch: sw_cpuport '$(nvram get sw_cpuport)', vlans '$(nvram get vlans)', portvlan_count '$(nvram get portvlan_count)':" \
	"swconfig dev switch0 get enable_vlan -> $(swconfig dev switch0 get enable_vlan)," \
	"vlan 1 get ports -> '$(swconfig dev switch0 vlan 1 get ports)'"
note "switch: br0 members: $(ls /sys/class/net/br0/brif | tr '\n' ' ')"
# ---- Wi-Fi: a client joins the router's own access points -------------------
# The boot configured the simulated radios from the factory settings (open
# networks). The third radio becomes a Wi-Fi client in namespace sta; the
# router's wlan0 gets WPA2-PSK and a virtual wlan0.1 WPA3-SAE, both in br0.
# The client leases its address from the router's dnsmasq over the air and
# pings the LAN PC in the peer VM across the bridge.
lanpc_addr() { awk '$4 == "lanpc" {print $3; exit}' /tmp/dnsmasq.leases 2>/dev/null; }
wifi_settings() {
	nvram set wlan0_mode=ap wlan0_channel=2412 wlan0_channelbw=20 wlan0_ssid=orvane-psk wlan0_akm=psk2 \
		"wlan0_wpa_psk=$PASS" wlan0_vifs=wlan0.1 wlan0.1_mode=ap wlan0.1_ssid=orvane-sae \
		wlan0.1_akm=psk3 wlan0.1_ccmp=1 "wlan0.1_sae_key=$PASS" wlan1_net_mode=disabled wlan2_net_mode=disabled
}
# Each factory radio an enabled access point of its own SSID, open (hostapd
# names no WPA version or key management for it), all of them in the one
# hostapd of the global pid file
factory_ap() {
	iw dev "$1" info >/tmp/iw."$1" && grep -qx "	type AP" /tmp/iw."$1" && grep -qx "	ssid $2" /tmp/iw."$1" &&
		hostapd_cli -p /var/run/hostapd -i "$1" status | grep -qx state=ENABLED &&
		hostapd_cli -p /var/run/hostapd -i "$1" get_config >/tmp/hc."$1" && grep -qx "ssid=$2" /tmp/hc."$1" &&
		! grep -q '^wpa=\|^key_mgmt=' /tmp/hc."$1"
}
factory_radios() {
	one_hostapd && [ "$(cat /var/run/global_hostapd.pid)" = "$(pidof hostapd)" ] &&
		factory_ap wlan0 orvane && factory_ap wlan1 orvane_5g && factory_ap wlan2 orvane_6g
}
# "wlan1 orvane_5g open, 5180 MHz, width 80 MHz, centre 5210 MHz" (iw and hostapd)
ap_summary() {
	k=$(sed -n 's/^key_mgmt=//p' /tmp/hc."$1" 2>/dev/null)
	awk -v i="$1" -v k="${k:-open}" '$1 == "ssid" {s = $2} $1 == "channel" {f = $3; w = $6; c = $9; sub(/^\(/, "", f)}
		END {printf "%s %s %s, %s MHz, width %s MHz, centre %s MHz\n", i, s, k, f, w, c}' /tmp/iw."$1"
}
check "Wi-Fi: the boot's factory radios serve open networks in one hostapd: wlan0 orvane, wlan1 orvane_5g, wlan2 orvane_6g" \
	wait_for 30 factory_radios
aps=$(for i in wlan0 wlan1 wlan2; do ap_summary $i; done 2>/dev/null | sed 'H;1h;$!d;x;s/\n/; /g')
hp=$(pidof hostapd)
note "wifi: the boot's access points (hostapd pid ${hp:-none}): ${aps:-none}"
check "Wi-Fi: service deconfigurewifi start takes the radios down" eval \
	'service deconfigurewifi start && ! pidof hostapd && ! ip link show wlan2 2>/dev/null'
check "Wi-Fi: the third radio becomes the client, in namespace sta" station_radio phy2
check "Wi-Fi: WPA2-PSK on wlan0, WPA3-SAE on wlan0.1; service configurewifi start" eval \
	'wifi_settings && service configurewifi start && wait_for 10 one_hostapd'
check "Wi-Fi: wpa_supplicant starts in sta" station \
	"$(printf '\tssid="orvane-psk"\n\tkey_mgmt=WPA-PSK\n\tpsk="%s"' "$PASS")" \
	"$(printf '\tssid="orvane-sae"\n\tkey_mgmt=SAE\n\tsae_password="%s"\n\tieee80211w=2\n\tdisabled=1' "$PASS")"
check "Wi-Fi: the client joins orvane-psk with WPA2-PSK" wait_for 40 connected_to orvane-psk WPA2-PSK
note "wifi: the client joined orvane-psk with WPA2-PSK/CCMP on $(sed -n 's/^freq=//p' /tmp/wpa.status) MHz, access point $(sed -n 's/^bssid=//p' /tmp/wpa.status)"
check "Wi-Fi: the client leases an address from the router's dnsmasq over the air" air_lease
check "Wi-Fi: the LAN PC's lease is known" wait_for 30 eval '[ -n "$(lanpc_addr)" ]'
check "Wi-Fi: the client pings the LAN PC across br0" in_sta ping -c 1 -W 3 "$(lanpc_addr)"
note "wifi: the client pinged the wired LAN PC $(lanpc_addr) (the peer VM, VLAN 1) through br0"
check "Wi-Fi: the client switches to orvane-sae" eval 'wpa select_network 1 | grep -qx OK'
check "Wi-Fi: the client joins orvane-sae with SAE" wait_for 40 connected_to orvane-sae SAE
check "Wi-Fi: the client pings the LAN PC again, now over SAE" in_sta ping -c 1 -W 3 "$(lanpc_addr)"
note "wifi: the client joined orvane-sae with WPA3-SAE and pinged the LAN PC $(lanpc_addr) again"
# ---- end of Wi-Fi -------------------------------------------------------------
check "the peer's LAN PC and ISP finished their checks" wait_for 45 peer_done
check "dnsmasq recorded the LAN PC's lease (lanpc) in /tmp/dnsmasq.leases" \
	grep -q ' 192\.168\.1\.1[0-4][0-9] lanpc ' /tmp/dnsmasq.leases

# --- NAT through the router's firewall -----------------------------------
# The WAN's completion built the firewall from the factory settings. A port
# forward to the LAN PC's port 80 is added (forward_spec, service firewall
# start) and a socat server on port 23 stands for the router's telnet
# daemon; then the peer's LAN PC and ISP check the traffic: the PC reaches
# the ISP as the WAN address, the ISP reaches the PC through WAN:8080, the
# ISP's telnet to the WAN is dropped. The router answers "fw-ready" on
# 192.168.1.1:9010 once the forward is loaded; the ISP answers "nat-done" on
# 10.0.0.1:9011 when its checks ran.
nat_pc() { awk '$4 == "lanpc" {print $3; exit}' /tmp/dnsmasq.leases; }
nat_telnet() {
	socat TCP-LISTEN:23,reuseaddr,fork SYSTEM:'echo router-telnet $SOCAT_PEERADDR' &
	wait_for 5 eval 'ss -ltn | grep -q ":23 "'
}
nat_forward() {
	nvram set forward_spec="pcweb>on>tcp>8080>$(nat_pc)>80" >/dev/null && service firewall start || return
	iptables -t nat -S | grep -qxF -- \
		"-A PREROUTING -d $(nvram get wan_ipaddr)/32 -p tcp -m tcp --dport 8080 -j DNAT --to-destination $(nat_pc):80" ||
		{ iptables -t nat -S; return 1; }
}
nat_done() { socat -T 2 - TCP:10.0.0.1:9011,connect-timeout=1 </dev/null 2>/dev/null | grep -qx nat-done; }
check "nat: the boot's firewall is loaded (nat and filter tables)" eval \
	'grep -qx nat /proc/net/ip_tables_names && grep -qx filter /proc/net/ip_tables_names'
check "nat: a server on the router's telnet port 23" nat_telnet
check "nat: forward_spec WAN:8080 -> the LAN PC's port 80, service firewall start" nat_forward
note "nat: nvram set forward_spec=\"$(nvram get forward_spec)\"; service firewall start: $(grep -c '^-A' /tmp/.ipt) rules in /tmp/.ipt"
socat TCP-LISTEN:9010,bind=192.168.1.1,reuseaddr SYSTEM:'echo fw-ready' &
check "nat: the peer's LAN PC and ISP finished their checks" wait_for 60 nat_done

# ---- PPPoE: the WAN dials the ISP -------------------------------------------
# The WAN changes from the DHCP lease to a PPPoE session over vlan2, as a user
# would switch it: the account, wan_proto pppoe, the WAN stopped and started.
# The peer's ISP answers on VLAN 2 (pppoe-server in its namespace isp, pool
# 10.64.0.10-, DNS server 10.0.0.1); it says on 10.0.0.1:9001 when it listens
# and learns on 10.0.0.1:9002, through the session, that the checks are over.
ppp_ready() { socat -T 2 - TCP:10.0.0.1:9001,connect-timeout=1 </dev/null 2>/dev/null | grep -qx pppoe-ready; }
ppp_local() { ip -4 -o addr show dev ppp0 2>/dev/null | awk '{sub(/\/.*/, "", $4); print $4; exit}'; }
ppp_remote() { ip -4 -o addr show dev ppp0 2>/dev/null | awk '{for (i = 1; i < NF; i++) if ($i == "peer") {sub(/\/.*/, "", $(i + 1)); print $(i + 1)}}'; }
ppp_session() {
	a=$(ppp_local)
	case $a in 10.64.0.1[0-9]) ;; *) echo "ppp0 '$a'"; return 1 ;; esac
	[ "$(ppp_remote)" = 10.64.0.1 ] && setting wan_ipaddr "$a" && setting wan_gateway 10.64.0.1
}
ppp_default() { r=$(ip route show default) && echo "$r" && [ "${r% }" = "default via 10.64.0.1 dev ppp0" ]; }
check "PPPoE: the ISP answers PPPoE on VLAN 2" wait_for 30 ppp_ready
check "PPPoE: the WAN switched to wan_proto pppoe (service wan stop, service wan_boot start)" eval '
	nvram set wan_proto=pppoe ppp_username=demo ppp_passwd=demo-secret && service wan stop && service wan_boot start'
note "ppp: dialling the ISP: pppd on $(sed -n 's/^nic-//p' /tmp/ppp/options.pppoe) as user $(nvram get ppp_username)," \
	"with /tmp/ppp/options.pppoe (mode $(stat -c %a /tmp/ppp/options.pppoe))"
check "PPPoE: pppd's ip-up completed the WAN (wanup 1)" wait_for 30 setting wanup 1
check "PPPoE: ppp0 has an address of the ISP's pool, peer 10.64.0.1, in the settings" ppp_session
check "PPPoE: default route through ppp0" ppp_default
check "PPPoE: DNS server 10.0.0.1 from the session; www.isp.test resolves" eval '
	setting wan_get_dns 10.0.0.1 && grep -qx "nameserver 10.0.0.1" /tmp/resolv.conf &&
	nslookup www.isp.test | grep -q "^Address: 10\.0\.0\.80$"'
check "PPPoE: no password in the system log" eval '! system_log | grep -F demo-secret'
note "ppp: PPP address $(ppp_local) on ppp0, gateway $(nvram get wan_gateway), DNS server $(nvram get wan_get_dns)"
note "ppp: default route: $(ip route show default | sed 's/ *$//'); logged \"$(system_log | grep -o "wan: WAN is up.*" | tail -1)\""
check "PPPoE: the ISP learns the checks are over" eval \
	'socat -T 3 - TCP:10.0.0.1:9002,connect-timeout=3 </dev/null | grep -qx pppoe-done'
