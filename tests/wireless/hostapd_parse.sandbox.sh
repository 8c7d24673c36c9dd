# The real hostapd on every golden access-point file, and the parse harness's
# proof of its strip list and of the values the writer refuses.
[ "${SANDBOX:-}" = 1 ] || exit 125
. "$SANDBOX_DIR/lib.sh"

parse=/src/tests/wireless/hostapd_parse.sh
check "strip list still unknown, refused values refused" "$parse" --selftest

# The MAC list files the goldens name (the writer creates them beside the file).
for f in $(sed -n 's/^\(deny\|accept\)_mac_file=//p' /src/tests/wireless/fixtures/*.conf | sort -u); do
	: >"$f"
done
for conf in /src/tests/wireless/fixtures/*.conf; do
	expect_eq "hostapd parses $(basename "$conf")" ok "$("$parse" "$conf" 2>&1)"
done
# A golden with a line hostapd refuses is caught.
sed 's/^dtim_period=.*/dtim_period=0/' /src/tests/wireless/fixtures/mixed_2g.conf >/tmp/bad.conf
check_fails "a refused line fails the check" "$parse" /tmp/bad.conf
finish
