# The dispatcher as callers see it: exit statuses, standard output and error,
# and which handlers ran (from the handler trace), for every kind of invocation.
. "$SANDBOX_DIR/lib.sh"
export ORVANE_DEBUG=2,3 ORVANE_DEBUG_LOG=/tmp/trace

# run WORDS...: runs them, leaving out/err/status/handlers for the checks.
run() {
	: > /tmp/trace
	"$@" > /tmp/out 2> /tmp/err
	status=$?
	handlers=$(sed -n 's/^handler //p' /tmp/trace | tr '\n' ';')
}

# invocation | status | stderr | handlers called (";"-terminated); ipup
# without pppd's IFNAME refuses the event (22)
cases=(
	"service|255||"
	"service lan|255||"
	"service nosuch start|255|method nosuch not found|"
	"service lan frobnicate|255||"
	"service heartbeat start|255||"
	"service heartbeat restart|255||"
	"service lan start|0||start_lan;"
	"service lan start -f|0||start_lan;"
	"service lan stop|0||stop_lan;"
	"service lan restart|0||stop_lan;start_lan;"
	"service dnsmasq restart|0||restart_dnsmasq;"
	"service dnsmasq restart cold|0||stop_dnsmasq;start_dnsmasq;"
	"service dnsmasq restart cold extra|0||stop_dnsmasq;start_dnsmasq;"
	"service ipup main a b|22||ipup_main argc=3 argv: ipup a b;"
	"service ipup main|22||ipup_main argc=1 argv: ipup;"
	"service ipup start|255||"
	"service getmask main 255.255.255.0|0||getmask_main argc=2 argv: getmask 255.255.255.0;"
	"/sbin/ipup x|22||ipup_main argc=2 argv: /sbin/ipup x;"
	"/tmp/links/ip-up ppp0|22||ipup_main argc=2 argv: ipup ppp0;"
	"/tmp/links/lan|255|cannot find method lan|"
)
mkdir -p /tmp/links
ln -sf /sbin/service /tmp/links/lan
ln -sf /sbin/rc /tmp/links/ip-up
for c in "${cases[@]}"; do
	IFS='|' read -r words want_status want_err want_handlers <<< "$c"
	run $words
	expect_eq "$words: status" "$want_status" "$status"
	expect_eq "$words: stderr" "$want_err" "$(cat /tmp/err)"
	expect_eq "$words: handlers" "$want_handlers" "$handlers"
done

# Usage and listing, byte for byte; the first line names the path as invoked.
run service
sed 's|^PROG|service|' /src/tests/core/usage.txt > /tmp/usage.want
expect_file "usage listing" /tmp/usage.want /tmp/out
run /sbin/service lan
expect_eq "usage names the invoked path" "/sbin/service servicename start|stop|restart|shutdown|main args... [-f]" \
	"$(head -1 /tmp/out)"
run service nosuch start
expect_eq "unknown service traces action and name" 1 "$(grep -c '^function start_nosuch not found$' /tmp/trace)"

# Shutdown: every stop in table order, the LAN side and the log last.
for words in "service shutdown" "service shutdown now"; do
	run $words
	expect_eq "$words: status" 0 "$status"
	# The WAN's stop runs its own stops (stop_openvpnserverwan ... stop_redial)
	# by name: those nested lines are not the dispatcher's.
	stops=$(sed '/^handler stop_wan$/,/^handler stop_redial$/{/^handler stop_wan$/!d}' /tmp/trace |
		sed -n 's/^handler stop_//p')
	expect_eq "$words: last six" "wan vlantagging bridgesif bridging syslog lan" \
		"$(echo $stops | tr ' ' '\n' | tail -6 | tr '\n' ' ' | sed 's/ $//')"
	expect_eq "$words: each stop once" "$(echo "$stops" | sort | uniq -d)" ""
	expect_eq "$words: first stop" "chilli" "$(echo "$stops" | head -1)" # bridgesif, bridging come last
	expect_eq "$words: every stop handler" 83 "$(echo "$stops" | wc -l)"
done
finish
