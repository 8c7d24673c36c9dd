# Radio configuration through the real executable with fixture radios: the iw,
# iwconfig, ifconfig, hostapd and wpa_supplicant calls of every interface
# mode in their order, the debugfs knobs, the markers, the hostapd list and
# the settings written back; then teardown and the legacy supervision.
[ "${SANDBOX:-}" = 1 ] || exit 125
. "$SANDBOX_DIR/lib.sh"
. /src/tests/lan/net_fixture.sh

wireless_standins
standins ifconfig startservice
here=/src/tests/wireless/radio_cases
export ORVANE_DEBUG=0 ORVANE_DEBUG_LOG=/tmp/debug.log

# fresh_store: an empty settings store, nothing recorded yet.
fresh_store() {
	rm -rf /tmp/nvram /tmp/nvram.lock /nvram/nvram.img /tmp/wlan*_configured /tmp/*_hostap.conf
	: >"$STANDIN_LOG"
	: >/tmp/debug.log
}

# settings FILE: name=value lines (blank and '#' lines skipped) into the store.
settings() {
	grep -Ev '^[[:space:]]*(#|$)' "$1" | tr '\n' '\0' | xargs -0 nvram set >/dev/null
}

# radio_calls: the radio commands recorded, in order, without the antenna probe.
radio_calls() {
	standin_calls | grep -E '^(iw|iwconfig|ifconfig|hostapd|wpa_supplicant|wlanconfig|startservice) '
}

# debugfs: a writable stand-in of the phys' debug knobs.
mount -t tmpfs radio-debugfs /sys/kernel/debug
for phy in phy0 phy1 phy2; do
	mkdir -p /sys/kernel/debug/ieee80211/$phy/ath9k /sys/kernel/debug/ieee80211/$phy/mt76
	for f in ath9k/chanbw ath9k/ani mt76/chanbw mt76/turboqam turboqam airtime_flags; do
		echo x >/sys/kernel/debug/ieee80211/$phy/$f
	done
done
knob() { cat "/sys/kernel/debug/ieee80211/$1"; }
mkdir -p /var/run

# ---- every mode ------------------------------------------------------------------
for name in access_points stations adhoc; do
	fresh_store
	radios "$here/$name.radios"
	settings "$here/$name.settings"
	service configurewifi start 2>/tmp/err
	expect_eq "$name: commands in order" "$(cat "$here/$name.calls")" "$(radio_calls)"
	if [ -n "${RADIO_CASES_SAVE:-}" ]; then radio_calls >"$RADIO_CASES_SAVE/$name.calls"; fi
	for i in 0 1 2; do
		check "$name: marker of radio $i" test -f /tmp/wlan${i}_configured
	done
	case $name in
	access_points)
		expect_eq "antennas above the hardware's are written back" "3 3" \
			"$(nvram get wlan0_txantenna) $(nvram get wlan0_rxantenna)"
		expect_eq "stored address of a radio without one" 02:00:00:00:00:01 "$(nvram get wlan0_hwaddr)"
		expect_eq "ath9k channel width register (40 MHz gives 20)" 20 "$(knob phy2/ath9k/chanbw)"
		expect_eq "turbo QAM off on ath9k" 0 "$(knob phy2/turboqam)"
		expect_eq "airtime fairness of the ath9k radio" 3 "$(knob phy2/airtime_flags)"
		expect_eq "a switched-off radio keeps its register" x "$(knob phy0/mt76/chanbw)"
		expect_eq "turbo QAM on the mt76 radio" "1 1" "$(knob phy0/mt76/turboqam) $(knob phy0/turboqam)"
		expect_eq "interference mitigation is no integer: left alone" x "$(knob phy2/ath9k/ani)"
		check "the bad mitigation value is logged" grep -q "wlan0_intmit is no integer" /tmp/debug.log
		check "the bad interface name is logged" grep -q "skipping an invalid interface name in vifs" \
			/tmp/debug.log
		check "no shell ran a setting" eval '! grep -q reboot "$STANDIN_LOG"'
		check "a WDS link without an address is left down and logged" grep -q "wds0.1 has no usable address" \
			/tmp/debug.log
		;;
	adhoc)
		expect_eq "secondary bridge br1 with its address" 10.8.0.1/24 "$(addr4 br1)"
		expect_eq "br1 spanning tree as its bridges entry (none: off)" 0 "$(cat /sys/class/net/br1/bridge/stp_state)"
		;;
	stations)
		expect_eq "mt76 width register: 5 MHz stays 5" 5 "$(knob phy0/mt76/chanbw)"
		expect_eq "ath9k width register: empty gives 2" 2 "$(knob phy1/ath9k/chanbw)"
		expect_eq "ath9k width register: 80 MHz gives 20" 20 "$(knob phy2/ath9k/chanbw)"
		expect_eq "valid mitigation written" 2 "$(knob phy1/ath9k/ani)"
		expect_eq "no stored antennas: the hardware's, both created" "3 3" \
			"$(nvram get wlan1_txantenna) $(nvram get wlan1_rxantenna)"
		;;
	esac
done

# ---- the two_radios access points: whole files, twice ------------------------------------
fx=/src/tests/wireless/fixtures
for run in 1 2; do
	fresh_store
	radios "$fx/two_radios.radios"
	settings "$fx/two_radios.settings"
	service configurewifi start 2>/dev/null
	expect_file "two radios, run $run: /tmp/wlan0_hostap.conf" "$fx/two_radios.wlan0.conf" /tmp/wlan0_hostap.conf
	expect_file "two radios, run $run: /tmp/wlan1_hostap.conf" "$fx/two_radios.wlan1.conf" /tmp/wlan1_hostap.conf
	expect_eq "two radios, run $run: secret file modes" "600 600" \
		"$(stat -c %a /tmp/wlan0_hostap.conf) $(stat -c %a /tmp/wlan1_hostap.conf)"
	expect_eq "two radios, run $run: one hostapd for both radios" \
		"$(standin_line hostapd -B -P /var/run/global_hostapd.pid /tmp/wlan1_hostap.conf /tmp/wlan0_hostap.conf)" \
		"$(standin_calls hostapd)"
done
# The real hostapd, not the stand-in, reads the files.
expect_eq "hostapd parses what the radios wrote" ok \
	"$(PATH=/usr/sbin:/usr/bin:/sbin:/bin /src/tests/wireless/hostapd_parse.sh /tmp/wlan*_hostap.conf 2>&1)"

# ---- no mac80211 radio -------------------------------------------------------------
fresh_store
radios "$here/legacy.radios"
nvram set wlan0_mode=ap >/dev/null
touch /tmp/wlan0_configured
service configurewifi start 2>/dev/null
expect_not_called "no mac80211 radio: no regulatory domain" iw
expect_not_called "no mac80211 radio: no hostapd" hostapd
check "legacy radio: marker removed before its configuration" test ! -e /tmp/wlan0_configured

# ---- teardown ------------------------------------------------------------------------
fresh_store
radios "$here/access_points.radios"
touch /tmp/wlan0_hostap.conf /tmp/wlan0_wpa_supplicant.conf /tmp/wlan0_configured /var/run/ath_old
service deconfigurewifi start 2>/dev/null
expect_eq "teardown: every interface of each phy out, down and deleted" "$(cat "$here/teardown.calls")" \
	"$(radio_calls)"
if [ -n "${RADIO_CASES_SAVE:-}" ]; then radio_calls >"$RADIO_CASES_SAVE/teardown.calls"; fi
for f in /tmp/wlan0_hostap.conf /tmp/wlan0_wpa_supplicant.conf /tmp/wlan0_configured /var/run/ath_old; do
	check "teardown removes $f" test ! -e "$f"
done

# ---- legacy supervision: a dead station rebuilds everything ------------------------------
fresh_store
radios "$here/legacy.radios"
nvram set wlan0_mode=sta wan_proto=disabled >/dev/null
echo 99999 >/var/run/wlan0_wpa_supplicant.pid
touch /tmp/wlan0_configured
service checkhostapd start 2>/dev/null
check "dead station daemon: logged" grep -q "daemon on wlan0 with pid 99999 died, restarting" /tmp/debug.log
check "dead station daemon: the radio was taken down" test ! -e /tmp/wlan0_configured
nvram set wlan0_mode=ap >/dev/null
: >/tmp/debug.log
rm -f /var/run/wlan0_hostapd.pid
service checkhostapd start 2>/dev/null
expect_not_called "check without a pid file: nothing started" hostapd
service restarthostapd_ifneeded start 2>/dev/null
expect_called "if needed without a pid file: hostapd of the interface" hostapd -B -P /var/run/wlan0_hostapd.pid \
	/tmp/wlan0_hostap.conf
check "forced message with pid 0" grep -q "daemon on wlan0 with pid 0 is forced to be restarted" /tmp/debug.log
finish
