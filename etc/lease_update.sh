#!/bin/sh
# dnsmasq's lease script when leases live in the settings store: one setting
# dnsmasq_lease_<ip> = "<expiry> <mac> <ip> <host|*> <clientid|*>" per lease.
# Host names are chosen by the clients: every value is checked and passed as
# one quoted argument, never evaluated.

action="$1"
mac="$2"
ip="$3"
host="$4"

valid_ipv4() {
	case "$1" in
	'' | *[!0-9.]* | .* | *. | *..*) return 1 ;;
	esac
	old_ifs=$IFS
	IFS=.
	# shellcheck disable=SC2086 # split into octets on purpose (digits and dots only)
	set -- $1
	IFS=$old_ifs
	[ $# -eq 4 ] || return 1
	for octet in "$@"; do
		[ ${#octet} -le 3 ] && [ "$octet" -le 255 ] || return 1
	done
	return 0
}

case "$action" in
init)
	nvram show 2>/dev/null | sed -n 's/^dnsmasq_lease_[^=]*=//p'
	exit 0
	;;
add | old | del) ;;
*) exit 0 ;;
esac

# DHCPv6 leases are not kept.
[ -n "${DNSMASQ_IAID:-}" ] && exit 0
valid_ipv4 "$ip" || exit 0
key="dnsmasq_lease_$ip"

if [ "$action" = del ]; then
	nvram unset "$key" >/dev/null 2>&1
	exit 0
fi

case "$mac" in
'' | *[!0-9A-Fa-f:-]*) exit 0 ;;
esac
case "$host" in
'' | -* | *[!A-Za-z0-9._-]*) host='*' ;;
esac
[ ${#host} -le 63 ] || host='*'
clid="${DNSMASQ_CLIENT_ID:-}"
case "$clid" in
'' | *[!0-9A-Fa-f:]*) clid='*' ;;
esac
expiry="${DNSMASQ_LEASE_EXPIRES:-0}"
case "$expiry" in
'' | *[!0-9]*) expiry=0 ;;
esac

nvram set "$key=$expiry $mac $ip $host $clid" >/dev/null 2>&1
exit 0
