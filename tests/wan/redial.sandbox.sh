# The redial supervisor /sbin/redial <period>: it backgrounds itself under
# the name redial and redials by type when two checks in a row find the
# session gone; a demand link or a busy web action keeps it idle.
. /src/tests/wan/wan_fixture.sh
standins pppd bpalogin iptables route
mkdir -p /tmp/ppp

base() {
	nvram set wan_proto=pppoe wan_ifname=vlan2 ppp_demand=0 action_service= ppp_username=u ppp_passwd=p \
		hb_server_ip=10.0.0.1 > /dev/null
	pkill -x redial
	gone redial
	pkill -x pppd
	pkill -x bpalogin
	rm -f /tmp/ppp/link
	handlers > /dev/null
}
# The redial handlers the supervisor ran within SECONDS.
redialled_within() {
	local i out
	for i in $(seq $(($1 * 10))); do
		out=$(grep -oE '^handler start_(wan|l2tp|heartbeat)_redial' /tmp/trace 2> /dev/null | cut -d' ' -f2 | sort -u)
		[ -n "$out" ] && break
		sleep 0.1
	done
	echo "$out"
}

redial_case() {
	local what=$1 proto=$2 settings=$3 session=$4 want=$5
	base
	nvram set "wan_proto=$proto" $settings > /dev/null
	case $session in
	pppd+link) daemon pppd; echo ppp0 > /tmp/ppp/link ;;
	pppd) daemon pppd ;;
	link) echo ppp0 > /tmp/ppp/link ;;
	bpalogin) daemon bpalogin ;;
	esac
	local rc=0
	/sbin/redial 1 > /dev/null 2>&1 || rc=$?
	expect_eq "$what: returns at once" 0 "$rc"
	expect_eq "$what: runs as redial" yes "$(running redial)"
	local window=4
	[ -z "$want" ] && window=3
	expect_eq "$what: redial" "$want" "$(redialled_within $window)"
}
cases redial_case <<'CASES'
pppoe, session up           | pppoe     |                      | pppd+link |
pppoe, no link file         | pppoe     |                      | pppd      | start_wan_redial
pppoe, no pppd              | pppoe     |                      | link      | start_wan_redial
pppoe on demand             | pppoe     | ppp_demand=1         |           |
web action busy             | pppoe     | action_service=apply |           |
connect request not busy    | pppoe     | action_service=start_pppoe |     | start_wan_redial
l2tp gone                   | l2tp      |                      |           | start_l2tp_redial
heartbeat client runs       | heartbeat |                      | bpalogin  |
heartbeat client gone       | heartbeat |                      | link      | start_heartbeat_redial
CASES

# One miss is not enough: the session back between the first check (at 2 s,
# gone) and the second (at 4 s).
base
/sbin/redial 2 > /dev/null 2>&1
sleep 3
daemon pppd
echo ppp0 > /tmp/ppp/link
expect_eq "a session back before the second check: no redial" "" "$(redialled_within 4)"
base

# start_redial: the link, the supervisor started with the period, logged.
nvram set ppp_redialperiod=7 > /dev/null
logged > /dev/null
service redial start > /dev/null 2>&1
expect_eq "start_redial: link" /sbin/redial "$(readlink /tmp/ppp/redial)"
expect_eq "start_redial: running with the period" "/tmp/ppp/redial 7" "$(ps -o args= -C redial | head -n 1)"
expect_match "start_redial: logged" "ppp_redial: daemon successfully started" "$(logged ppp_redial)"
service redial start > /dev/null 2>&1
expect_eq "start_redial twice: one supervisor" 1 "$(pgrep -cx redial)"
service redial stop > /dev/null 2>&1
expect_eq "stop_redial" no "$(running redial)"
finish
