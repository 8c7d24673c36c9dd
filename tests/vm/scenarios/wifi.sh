#!/bin/sh
# Wi-Fi on simulated radios: two access points bridged into br0 (WPA2-PSK
# on wlan0, WPA3-SAE on wlan1), and a station on the third radio, moved
# into its own namespace, that gets a DHCP lease over the air and pings a
# wired host across the bridge, first through the WPA2 AP, then through
# the SAE one.
# vm: radios 3

PASS=correct-horse-battery
WPA_CTL=/run/wpa_supplicant

in_sta() { ip netns exec sta "$@"; }
wpa() { wpa_cli -p $WPA_CTL -i wlan2 "$@"; }

# br0 192.168.1.1 with a wired host (namespace wired, 192.168.1.10) and
# dnsmasq handing out leases to the air side
lan() {
	ip link add br0 type bridge stp_state 0 forward_delay 0
	ip link set br0 up
	ip addr add 192.168.1.1/24 dev br0
	ip netns add wired
	ip link add pw type veth peer name eth0 netns wired
	ip link set pw master br0 up
	ip -n wired link set eth0 up
	ip -n wired addr add 192.168.1.10/24 dev eth0
	dnsmasq --conf-file=/dev/null --bind-interfaces --interface=br0 --except-interface=lo \
		--port=0 --dhcp-range=192.168.1.100,192.168.1.150,255.255.255.0,1h \
		--no-ping --dhcp-leasefile=/run/dnsmasq.leases --pid-file=/run/dnsmasq.pid
}

# ap IFACE SSID CHANNEL KEY-LINES...: a hostapd for one radio on br0
ap() {
	local ifc=$1 ssid=$2 chan=$3
	shift 3
	mkdir -p /run/hostapd
	{
		printf '%s\n' "interface=$ifc" bridge=br0 driver=nl80211 ctrl_interface=/run/hostapd \
			"ssid=$ssid" hw_mode=g "channel=$chan" wpa=2 rsn_pairwise=CCMP
		printf '%s\n' "$@"
	} >"/tmp/hostapd-$ifc.conf"
	hostapd -B -P "/run/hostapd-$ifc.pid" "/tmp/hostapd-$ifc.conf" &&
		wait_for 15 eval "hostapd_cli -p /run/hostapd -i $ifc status | grep -qx state=ENABLED"
}

# The station knows both networks; the SAE one starts disabled. scan_freq
# keeps the scan to the AP's channel: a full scan takes ~10 s under TCG.
station() {
	mkdir -p $WPA_CTL
	cat >/tmp/wpa.conf <<-EOF
		ctrl_interface=$WPA_CTL
		network={
			ssid="orvane-psk"
			key_mgmt=WPA-PSK
			psk="$PASS"
			scan_freq=2412
		}
		network={
			ssid="orvane-sae"
			key_mgmt=SAE
			sae_password="$PASS"
			ieee80211w=2
			scan_freq=2437
			disabled=1
		}
	EOF
	in_sta wpa_supplicant -B -D nl80211 -i wlan2 -c /tmp/wpa.conf -P /run/wpa.pid -f /tmp/wpa.log
}

# connected_to SSID KEY_MGMT: the station is connected there with this AKM
connected_to() {
	wpa status >/tmp/wpa.status &&
		grep -qx wpa_state=COMPLETED /tmp/wpa.status && grep -qx "ssid=$1" /tmp/wpa.status &&
		grep -qx "key_mgmt=$2" /tmp/wpa.status && grep -qx pairwise_cipher=CCMP /tmp/wpa.status
}

phy_of() { cat /sys/class/net/"$1"/phy80211/name; }

check "three simulated radios" eval '[ "$(ls /sys/class/ieee80211 | wc -l)" = 3 ]'
check "bridge br0 with a wired host and DHCP" lan
check "WPA2-PSK access point on wlan0 is enabled" ap wlan0 orvane-psk 1 \
	wpa_key_mgmt=WPA-PSK "wpa_passphrase=$PASS"
check "WPA3-SAE access point on wlan1 is enabled" ap wlan1 orvane-sae 6 \
	wpa_key_mgmt=SAE "sae_password=$PASS" ieee80211w=2
check "the station's radio moves into namespace sta" eval '
	ip netns add sta && iw phy "$(phy_of wlan2)" set netns name sta &&
	in_sta ip link set wlan2 up && ! ip link show wlan2 2>/dev/null'
check "wpa_supplicant starts in sta" station
check "the station associates with WPA2-PSK/CCMP" wait_for 30 connected_to orvane-psk WPA2-PSK
check "hostapd lists the station as authorized" eval \
	'hostapd_cli -p /run/hostapd -i wlan0 all_sta | grep -q AUTHORIZED'
check "the station gets a DHCP lease over the air" eval \
	'in_sta udhcpc -i wlan2 -f -q -n -t 5 -T 1 -s /usr/lib/vmtest/udhcpc.script | grep -q "LEASE wlan2 ip=192.168.1.1[0-9][0-9] "'
check "the station pings the wired host across the bridge" in_sta ping -c 1 -W 3 192.168.1.10
check "the station roams to the SAE network" eval 'wpa select_network 1 | grep -qx OK'
check "the station associates with SAE/CCMP" wait_for 30 connected_to orvane-sae SAE
check "the station pings the wired host across the bridge via wlan1" in_sta ping -c 1 -W 3 192.168.1.10
