# "service configurewifi start" on the two_radios fixture writes the hostapd
# files of the golden cases, secret-mode, and the real hostapd parses them.
[ "${SANDBOX:-}" = 1 ] || exit 125
. "$SANDBOX_DIR/lib.sh"
. /src/tests/lan/net_fixture.sh
standins iw iwconfig hostapd wpa_supplicant wlanconfig modprobe insmod

fx=/src/tests/wireless/fixtures
export ORVANE_RADIOS=$fx/two_radios.radios
grep -v '^#' "$fx/two_radios.settings" | while IFS= read -r kv; do nvram set "$kv" >/dev/null; done
service configurewifi start >/tmp/configurewifi.out 2>&1

for r in wlan0 wlan1; do
	check "/tmp/${r}_hostap.conf is the golden file" cmp "$fx/two_radios.$r.conf" "/tmp/${r}_hostap.conf"
	expect_eq "/tmp/${r}_hostap.conf mode" 600 "$(stat -c %a "/tmp/${r}_hostap.conf")"
done
expect_eq "hostapd parses the files" ok "$(/src/tests/wireless/hostapd_parse.sh /tmp/wlan*_hostap.conf 2>&1)"
check "one hostapd for both files" grep -q "^hostapd .*/tmp/wlan1_hostap.conf.*/tmp/wlan0_hostap.conf\|^hostapd .*/tmp/wlan0_hostap.conf.*/tmp/wlan1_hostap.conf" "$STANDIN_LOG"
finish
