#!/bin/sh
# A WPA2/WPA3 transition radio: wlan0 offers WPA-PSK and SAE at once
# (akm "psk2 psk3", management frames protected where the client can), and
# a WPA2 guest network on wlan0.1. service configurewifi runs twice: the
# second run tears down what the first made, so the radio ends with exactly
# its two interfaces and one hostapd. A client on the third radio joins
# with SAE and reaches the wired host across br0.
# vm: radios 3
# vm: timeout 100

. /usr/lib/vmtest/wifi.sh
PATH=/run/bin:$PATH

settings() {
	nvram set lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 wlan0_regdomain=GERMANY \
		wlan0_mode=ap wlan0_net_mode=mixed wlan0_channel=2412 wlan0_channelbw=20 wlan0_ssid=orvane-mixed \
		wlan0_akm="psk2 psk3" wlan0_ccmp=1 "wlan0_wpa_psk=$PASS" wlan0_vifs=wlan0.1 \
		wlan0.1_mode=ap wlan0.1_ssid=orvane-guest wlan0.1_akm=psk2 wlan0.1_ccmp=1 "wlan0.1_wpa_psk=$PASS" \
		wlan1_net_mode=disabled
}

# the router's phy0 carries exactly wlan0 and wlan0.1
radio_interfaces() {
	got=$(ls /sys/class/ieee80211/"$(phy_of wlan0)"/device/net 2>/dev/null | sort | tr '\n' ' ')
	echo "phy interfaces: $got"
	[ "$got" = "wlan0 wlan0.1 " ]
}

transition_lines() {
	f=/tmp/wlan0_hostap.conf
	grep -qx 'wpa_key_mgmt=WPA-PSK SAE ' $f && grep -qx ieee80211w=1 $f && grep -qx sae_require_mfp=1 $f
}

check "three simulated radios" eval '[ "$(ls /sys/class/ieee80211 | wc -l)" = 3 ]'
check "a system log" syslog_up
check "br0 with a wired host and DHCP" lan_bridge
check "the client's radio moves into namespace sta" station_radio
hostapd_adapter
check "settings: wlan0 psk2+psk3, wlan0.1 psk2" settings
check "first service configurewifi start" service configurewifi start
check "one hostapd after the first run" wait_for 10 one_hostapd
first=$(pidof hostapd)
check "second service configurewifi start" service configurewifi start
check "one hostapd after the second run, a new one" eval \
	'wait_for 10 one_hostapd && [ "$(pidof hostapd)" != "$first" ]'
check "no leftover interfaces: phy0 has wlan0 and wlan0.1 only" radio_interfaces
check "wlan0 offers WPA-PSK and SAE with optional frame protection" transition_lines
check "wlan0 and wlan0.1 joined br0" eval \
	'[ -e /sys/class/net/br0/brif/wlan0 ] && [ -e /sys/class/net/br0/brif/wlan0.1 ]'
check "wpa_supplicant starts in sta" station \
	"$(printf '\tssid="orvane-mixed"\n\tkey_mgmt=SAE\n\tsae_password="%s"\n\tieee80211w=2' "$PASS")"
check "sae: the client associates with SAE/CCMP on the transition network" wait_for 40 connected_to orvane-mixed SAE
check "the client leases an address over the air" air_lease
check "the client pings the wired host across br0" in_sta ping -c 1 -W 3 192.168.1.10
