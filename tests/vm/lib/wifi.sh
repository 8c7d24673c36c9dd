# Wi-Fi pieces shared by the access-point scenarios (sourced in the VM): the
# LAN bridge with a wired host, the hostapd adapter, the station in its own
# namespace and its checks.

PASS=correct-horse-battery
WPA_CTL=/run/wpa_supplicant
in_sta() { ip netns exec sta "$@"; }
wpa() { wpa_cli -p $WPA_CTL -i wlan2 "$@"; }
phy_of() { cat /sys/class/net/"$1"/phy80211/name; }

# Debian's hostapd 2.10 refuses a few keys and one key-management word that
# our files carry for newer daemons: the adapter first in PATH hands it
# copies without exactly those (/usr/lib/vmtest/hostapd-2.10.sed) and is
# otherwise the real one. hostapd_adapter [DIR]: into DIR (/run/bin).
hostapd_adapter() {
	bin=${1:-/run/bin}
	mkdir -p "$bin" /run/hostapd-copies
	cat >"$bin/hostapd" <<-'ADAPTER'
		#!/bin/sh
		n=0
		for a in "$@"; do
			shift
			case $a in
			/tmp/*_hostap.conf)
				n=$((n + 1))
				c=/run/hostapd-copies/${a##*/}
				sed -E -f /usr/lib/vmtest/hostapd-2.10.sed "$a" >"$c"
				a=$c ;;
			esac
			set -- "$@" "$a"
		done
		exec /usr/sbin/hostapd "$@"
	ADAPTER
	chmod 755 "$bin/hostapd"
}

# br0 192.168.1.1 with a wired host (namespace wired, 192.168.1.10) and a
# dnsmasq leasing to the air side
lan_bridge() {
	ip link add br0 type bridge stp_state 0 forward_delay 0 &&
		ip link set br0 up && ip addr add 192.168.1.1/24 dev br0 &&
		ip netns add wired && ip link add pw type veth peer name eth0 netns wired &&
		ip link set pw master br0 up && ip -n wired link set eth0 up &&
		ip -n wired addr add 192.168.1.10/24 dev eth0 &&
		dnsmasq --conf-file=/dev/null --bind-interfaces --interface=br0 --except-interface=lo \
			--port=0 --dhcp-range=192.168.1.100,192.168.1.150,255.255.255.0,1h \
			--no-ping --dhcp-leasefile=/run/dnsmasq.leases --pid-file=/run/dnsmasq.pid
}

# The last radio is the client's: its phy moves into namespace sta, out of
# the router's sight. station_radio [PHY]: a phy without interfaces, which
# gets its wlan2 there.
station_radio() {
	if [ -n "${1:-}" ]; then
		ip netns add sta && iw phy "$1" set netns name sta &&
			in_sta iw phy "$1" interface add wlan2 type managed
	else
		ip netns add sta && iw phy "$(phy_of wlan2)" set netns name sta
	fi && in_sta ip link set wlan2 up && ! ip link show wlan2 2>/dev/null
}

# station NETWORK-BLOCKS...: wpa_supplicant in sta with these networks (the
# first one enabled); scan_freq keeps the scans to the AP's channel, a full
# scan takes ~10 s under TCG
station() {
	mkdir -p $WPA_CTL
	{
		echo "ctrl_interface=$WPA_CTL"
		for b in "$@"; do printf 'network={\n%s\n\tscan_freq=2412\n}\n' "$b"; done
	} >/tmp/wpa.conf
	in_sta wpa_supplicant -B -D nl80211 -i wlan2 -c /tmp/wpa.conf -P /run/wpa.pid -f /tmp/wpa.log
}

# connected_to SSID KEY_MGMT: associated there with that AKM and CCMP
connected_to() {
	wpa status >/tmp/wpa.status &&
		grep -qx wpa_state=COMPLETED /tmp/wpa.status && grep -qx "ssid=$1" /tmp/wpa.status &&
		grep -qx "key_mgmt=$2" /tmp/wpa.status && grep -qx pairwise_cipher=CCMP /tmp/wpa.status
}

# a lease over the air, then the wired host across br0
air_lease() {
	in_sta udhcpc -i wlan2 -f -q -n -t 5 -T 1 -s /usr/lib/vmtest/udhcpc.script |
		grep -q "LEASE wlan2 ip=192.168.1.1[0-9][0-9] "
}

# hostapd processes by name, and the one global daemon's pid file
hostapd_count() { pidof hostapd | wc -w; }
one_hostapd() { [ "$(hostapd_count)" = 1 ]; }
