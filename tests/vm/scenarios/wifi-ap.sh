#!/bin/sh
# The router's own access points on simulated radios: service configurewifi
# creates the interfaces with iw, writes /tmp/wlan0_hostap.conf and starts
# the one hostapd. Radio 0 carries a WPA2-PSK network on wlan0 and two
# virtual ones: wlan0.1 with WPA3-SAE and wlan0.2 whose passphrase hostapd
# would refuse (5 bytes). The bad section is left out, logged by interface
# and key, and the other two still serve. A client on the third radio, in
# its own namespace, joins with WPA2-PSK, leases an address over the air
# from br0's dnsmasq and pings a wired host; then it joins the SAE network.
# vm: radios 3
# vm: timeout 100

. /usr/lib/vmtest/wifi.sh
PATH=/run/bin:$PATH

settings() {
	nvram set lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 wlan0_regdomain=GERMANY \
		wlan0_mode=ap wlan0_net_mode=mixed wlan0_channel=2412 wlan0_channelbw=20 wlan0_ssid=orvane-psk \
		wlan0_akm=psk2 wlan0_ccmp=1 "wlan0_wpa_psk=$PASS" wlan0_vifs="wlan0.1 wlan0.2" \
		wlan0.1_mode=ap wlan0.1_ssid=orvane-sae wlan0.1_akm=psk3 wlan0.1_ccmp=1 "wlan0.1_sae_key=$PASS" \
		wlan0.2_mode=ap wlan0.2_ssid=orvane-bad wlan0.2_akm=psk2 wlan0.2_ccmp=1 wlan0.2_wpa_psk=short \
		wlan1_net_mode=disabled
}

# The configuration file: the two good sections, not the bad one; 0600
sections() {
	f=/tmp/wlan0_hostap.conf
	grep -qx interface=wlan0 $f && grep -qx bss=wlan0.1 $f && ! grep -q '^bss=wlan0.2$' $f &&
		grep -qx ssid=orvane-psk $f && grep -qx ssid=orvane-sae $f && ! grep -q orvane-bad $f &&
		[ "$(stat -c %a $f)" = 600 ]
}

# the refusal names the interface and the key, never the value
bad_logged() {
	system_log | grep "wlan0\.2" | grep -q wpa_psk && ! system_log | grep -q short
}

# IF SSID: the kernel runs IF as an access point of that SSID (hostapd set
# it up: the radio header's control socket is the first section's only)
bss_serves() {
	iw dev "$1" info >/tmp/iw.info && grep -q "type AP" /tmp/iw.info && grep -q "ssid $2\$" /tmp/iw.info
}
ctl_answers() { hostapd_cli -p /var/run/hostapd -i wlan0 ping 2>/dev/null | grep -qx PONG; }

in_bridge() { [ -e /sys/class/net/br0/brif/wlan0 ] && [ -e /sys/class/net/br0/brif/wlan0.1 ]; }

check "three simulated radios" eval '[ "$(ls /sys/class/ieee80211 | wc -l)" = 3 ]'
check "a system log" syslog_up
check "br0 with a wired host and DHCP" lan_bridge
check "the client's radio moves into namespace sta" station_radio
hostapd_adapter
check "settings for wlan0 (psk2), wlan0.1 (psk3) and wlan0.2 (bad passphrase)" settings
check "service configurewifi start" service configurewifi start
check "the file holds wlan0 and wlan0.1, not wlan0.2; mode 600" sections
check "the bad section is logged by interface and key, its value is not" bad_logged
check "one hostapd" wait_for 10 one_hostapd || {
	system_log | grep -E "hostapd|wifi|wlan" | tail -20 | while read -r l; do note "diag: $l"; done
	timeout 8 hostapd -dd /tmp/wlan0_hostap.conf 2>&1 | grep -iE "error|fail|invalid|line" | head -20 |
		while read -r l; do note "diag: $l"; done
}
check "hostapd answers on /var/run/hostapd/wlan0" wait_for 20 ctl_answers
check "hostapd serves orvane-psk on wlan0" wait_for 20 bss_serves wlan0 orvane-psk
check "hostapd serves orvane-sae on wlan0.1" wait_for 20 bss_serves wlan0.1 orvane-sae
check "wlan0 and wlan0.1 joined br0" in_bridge
note "wifi: /tmp/wlan0_hostap.conf sections: $(grep -E '^(interface|bss|ssid|wpa_key_mgmt)=' /tmp/wlan0_hostap.conf | tr '\n' ' ')"
check "wpa_supplicant starts in sta" station \
	"$(printf '\tssid="orvane-psk"\n\tkey_mgmt=WPA-PSK\n\tpsk="%s"' "$PASS")" \
	"$(printf '\tssid="orvane-sae"\n\tkey_mgmt=SAE\n\tsae_password="%s"\n\tieee80211w=2\n\tdisabled=1' "$PASS")"
check "psk2: the client associates with WPA2-PSK/CCMP" wait_for 40 connected_to orvane-psk WPA2-PSK
note "wifi: the client joined orvane-psk with WPA2-PSK: $(grep -E '^(bssid|freq|key_mgmt)=' /tmp/wpa.status | tr '\n' ' ')"
check "psk2: the client leases an address over the air" air_lease
check "psk2: the client pings the wired host across br0" in_sta ping -c 1 -W 3 192.168.1.10
note "wifi: the client pinged the wired PC 192.168.1.10 through br0: $(in_sta ping -c 1 -W 3 192.168.1.10 | sed -n 's/^\([0-9]* bytes from [^:]*\).*/\1/p')"
check "sae: the client switches to the SAE network" eval 'wpa select_network 1 | grep -qx OK'
check "sae: the client associates with SAE/CCMP" wait_for 40 connected_to orvane-sae SAE
check "sae: the client pings the wired host across br0" in_sta ping -c 1 -W 3 192.168.1.10
note "wifi: the client joined orvane-sae with SAE and pinged the wired PC again"
check "bad-section: hostapd still serves both good networks" eval 'bss_serves wlan0 orvane-psk && bss_serves wlan0.1 orvane-sae && ! ip link show wlan0.2 && one_hostapd'
