#!/bin/bash
# Checks hostapd configuration files with the real hostapd (Debian's 2.10):
# each file must get through hostapd's whole reading and consistency check,
# which ends at the missing nl80211 family ("nl80211: 'nl80211' generic
# netlink not found"), with no "errors found in configuration file". Prints
# "ok" when every file passes.
#   hostapd_parse.sh FILES...   check the files (MAC list files they name must exist)
#   hostapd_parse.sh --selftest  prove the strip list and the refused values below
# 2.10 does not know some keys and one key-management word our files carry:
# those (and only those) are taken out of a copy first, and the self-test
# proves each of them is still unknown. Outside the sandbox hostapd runs in a
# network namespace of its own, where no radio can be reached.
set -uo pipefail

# The list lives in hostapd-2.10.sed, which the VM scenarios' hostapd adapter
# applies as well; the self-test below reads the keys and the word from it.
STRIP_SED=$(cd "$(dirname "$0")" && pwd)/hostapd-2.10.sed
IFS='|' read -ra STRIP_KEYS <<<"$(sed -nE 's/^\/\^\(([^)]*)\)=\/d$/\1/p' "$STRIP_SED")"
STRIP_WORD=$(sed -nE 's/^\/\^wpa_key_mgmt=.*\]\)([A-Z0-9-]+)\(.*/\1/p' "$STRIP_SED")
if [ "${#STRIP_KEYS[@]}" -lt 1 ] || [ -z "$STRIP_WORD" ]; then
	echo "hostapd_parse: cannot read the strip list from $STRIP_SED" >&2
	exit 2
fi

# The package's own binary: a scenario's recording stand-in may come first in PATH.
HOSTAPD=${HOSTAPD:-/usr/sbin/hostapd}
if [ ! -x "$HOSTAPD" ]; then
	echo "hostapd_parse: $HOSTAPD is not installed (scripts/deps.sh installs hostapd)" >&2
	exit 2
fi
if [ "${SANDBOX:-}" != 1 ] && [ -z "${HOSTAPD_PARSE_NETNS:-}" ]; then
	[ "$(id -u)" = 0 ] || { echo "hostapd_parse: needs root for a network namespace" >&2; exit 2; }
	HOSTAPD_PARSE_NETNS=1 exec unshare --net "$0" "$@"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hostapd_parse.XXXXXX") || exit 2
trap 'rm -rf "$scratch"' EXIT

# hostapd's verdict on the files as given: 0 when they parse, else 1 with the
# error lines in $scratch/out.
run_hostapd() {
	timeout 20 "$HOSTAPD" -dd "$@" >"$scratch/out" 2>&1
	grep -q "errors found in configuration file" "$scratch/out" && return 1
	grep -q "nl80211: 'nl80211' generic netlink not found" "$scratch/out" || return 1
	return 0
}

# A copy without the keys and word 2.10 does not know, its control socket in
# the scratch directory.
strip_copy() {
	sed -E -f "$STRIP_SED" -e "s|^ctrl_interface=.*|ctrl_interface=$scratch/ctrl|" "$1" >"$2"
}

check_files() {
	local f n=0 failed=0
	for f in "$@"; do
		n=$((n + 1))
		if [ ! -f "$f" ]; then
			echo "FAIL $f: no such file"
			failed=1
			continue
		fi
		strip_copy "$f" "$scratch/$n.conf"
		if ! run_hostapd "$scratch/$n.conf"; then
			echo "FAIL $f:"
			grep -iE "line [0-9]+|error|invalid|failed" "$scratch/out" | grep -v "nl80211" | head -5 | sed 's/^/  /'
			failed=1
		fi
	done
	return $failed
}

base() {
	printf 'driver=nl80211\nctrl_interface=%s/ctrl\ninterface=wlan0\nhw_mode=g\nchannel=6\n' "$scratch"
}

# Contexts for the refused values: each is a valid configuration without the line.
ctx_open() { printf 'ssid=check\n'; }
ctx_psk() { printf 'ssid=check\nwpa=2\nwpa_key_mgmt=WPA-PSK\nwpa_pairwise=CCMP\n'; }
ctx_sae() { printf 'ssid=check\nwpa=2\nwpa_key_mgmt=SAE\nieee80211w=2\nwpa_pairwise=CCMP\n'; }
ctx_ft() {
	printf 'ssid=check\nwpa=2\nwpa_key_mgmt=WPA-PSK FT-PSK\nwpa_pairwise=CCMP\nwpa_passphrase=12345678\n'
	printf 'ft_psk_generate_local=1\n'
}
ctx_eap() {
	printf 'ssid=check\nieee8021x=1\nwpa=2\nwpa_key_mgmt=WPA-EAP\nwpa_pairwise=CCMP\nown_ip_addr=127.0.0.1\n'
}
ctx_wep() { printf 'ssid=check\nwep_key0=1234567890\n'; }

long() { head -c "$1" /dev/zero | tr '\0' "$2"; }

selftest() {
	local failed=0 k line ctx rest
	# Every stripped key and the stripped word are still unknown.
	for k in "${STRIP_KEYS[@]}"; do
		{ base; ctx_open; echo "$k=1"; } >"$scratch/t.conf"
		run_hostapd "$scratch/t.conf"
		if ! grep -q "unknown configuration item '$k'" "$scratch/out"; then
			echo "FAIL strip list: this hostapd knows $k; take it off the list"
			failed=1
		fi
	done
	{ base; ctx_eap; echo "auth_server_addr=127.0.0.1"; echo "auth_server_shared_secret=s"
	  echo "wpa_key_mgmt=$STRIP_WORD"; } >"$scratch/t.conf"
	run_hostapd "$scratch/t.conf"
	if ! grep -q "invalid key_mgmt '$STRIP_WORD'" "$scratch/out"; then
		echo "FAIL strip list: this hostapd knows $STRIP_WORD; take it off the list"
		failed=1
	fi
	# Every value the writer refuses, as a raw line in a context that parses
	# without it: hostapd refuses it too, or (marked accepted) takes it although
	# the network could not work with it (no server reached, no key a station
	# can use), which is why the writer refuses it all the same.
	local eap_ok='auth_server_addr=127.0.0.1\nauth_server_port=1812\nauth_server_shared_secret=s'
	local verdict got
	while IFS='|' read -r verdict ctx line; do
		[ -n "$ctx" ] || continue
		rest=$(printf '%b' "$line")
		{ base; "ctx_$ctx"; printf '%s\n' "$rest"; } >"$scratch/t.conf"
		got=refused
		run_hostapd "$scratch/t.conf" && got=accepted
		if [ "$got" != "$verdict" ]; then
			echo "FAIL hostapd now $got (not $verdict): $ctx | $line"
			failed=1
		fi
	done <<EOF
refused|open|ssid=
refused|open|ssid=$(long 33 a)
refused|open|dtim_period=0
refused|open|dtim_period=256
refused|open|max_num_sta=2008
refused|open|beacon_int=9
refused|open|beacon_int=65536
refused|psk|eapol_version=0\nwpa_passphrase=12345678
refused|psk|eapol_version=3\nwpa_passphrase=12345678
refused|psk|wpa_passphrase=1234567
refused|psk|wpa_passphrase=$(long 64 p)
refused|psk|wpa_psk=$(long 63 a)g
accepted|psk|wpa_passphrase=tab\tinside
accepted|sae|sae_password=
refused|ft|nas_identifier=\nmobility_domain=a1b2
refused|ft|nas_identifier=$(long 49 n)\nmobility_domain=a1b2
refused|ft|nas_identifier=ap\nmobility_domain=a1b
refused|ft|nas_identifier=ap\nmobility_domain=a1bz
refused|eap|auth_server_addr=radius.example\nauth_server_port=1812\nauth_server_shared_secret=s
accepted|eap|auth_server_addr=127.0.0.1\nauth_server_port=0\nauth_server_shared_secret=s
accepted|eap|auth_server_addr=127.0.0.1\nauth_server_port=65536\nauth_server_shared_secret=s
refused|eap|auth_server_addr=127.0.0.1\nauth_server_port=1812\nauth_server_shared_secret=
refused|eap|$eap_ok\nacct_server_addr=acct.example\nacct_server_port=1813\nacct_server_shared_secret=s
accepted|eap|$eap_ok\nacct_server_addr=127.0.0.1\nacct_server_port=0\nacct_server_shared_secret=s
refused|eap|$eap_ok\nacct_server_addr=127.0.0.1\nacct_server_port=1813\nacct_server_shared_secret=
refused|eap|own_ip_addr=\n$eap_ok
refused|eap|radius_client_addr=lan\n$eap_ok
refused|wep|wep_key1=123456789
accepted|wep|wep_key1="abcdef"
refused|wep|wep_default_key=4
accepted|wep|wep_default_key=1
accepted|open|ignore_broadcast_ssid=0\nctrl_interface_group=0
EOF
	for ctx in open psk sae ft eap wep; do
		case $ctx in
		psk) rest="wpa_passphrase=12345678" ;;
		sae) rest="sae_password=s" ;;
		ft) rest=$'nas_identifier=ap\nmobility_domain=a1b2' ;;
		eap) rest=$(printf '%b' "$eap_ok") ;;
		wep) rest="wep_default_key=0" ;;
		*) rest="" ;;
		esac
		{ base; "ctx_$ctx"; printf '%s\n' "$rest"; } >"$scratch/t.conf"
		if ! run_hostapd "$scratch/t.conf"; then
			echo "FAIL context $ctx does not parse:"
			grep -iE "line [0-9]+|error|invalid" "$scratch/out" | head -3 | sed 's/^/  /'
			failed=1
		fi
	done
	return $failed
}

if [ "${1:-}" = --selftest ]; then
	selftest || exit 1
	echo ok
	exit 0
fi
[ $# -gt 0 ] || { echo "usage: hostapd_parse.sh FILES... | --selftest" >&2; exit 2; }
check_files "$@" || exit 1
echo ok
