# The boot sequences in the user-namespace sandbox: post_sysinit (settings,
# kernel parameters, host name, login banner), the order of init_start and
# init_stop, the crash report of a step, and the init stand-in.
. "$SANDBOX_DIR/lib.sh"
export STANDIN_LOG=/run/standins.log PATH=/run/bin:$PATH STANDIN_DIR=/run/standins.d
mkdir -p /run/bin /run/standins.d
for p in startservices stopservices startservice_f udhcpc; do ln -sf "$SANDBOX_DIR/standin" /run/bin/$p; done
# No CPU rating run: it takes seconds.
nvram set cpu_rating=1 >/dev/null

# ---- post_sysinit -----------------------------------------------------------
# The board name: the DMI product name where the machine has one.
board=unknown
if [ -f /sys/class/dmi/id/product_name ]; then
	echo "Test Board" > /run/model
	mount --bind /run/model /sys/class/dmi/id/product_name && board="Test Board"
fi
nvram set router_name=myrouter >/dev/null
nvram set wan_domain=example.net >/dev/null
nvram set http_username=admin >/dev/null
service post_sysinit start 2>/run/post.err
# The settings lacked nothing that marks a reset, so the name stays.
expect_eq "host name" myrouter "$(hostname)"
expect_eq "domain name" example.net "$(cat /proc/sys/kernel/domainname)"
# The build's factory login (admin/admin unless configured otherwise).
salt=$(nvram get http_passwd | cut -d'$' -f3)
expect_eq "factory password hash" "$(openssl passwd -1 -salt "$salt" admin)" "$(nvram get http_passwd)"
expect_eq "factory user hash" "$(openssl passwd -1 -salt "$salt" admin)" "$(nvram get http_username)"
expect_eq "banner" "Orvane v3.0-r62324 std (c) 2025 the Orvane developers
Release: 10/13/25
Board: $board" "$(cat /tmp/loginprompt)"
expect_eq "banner mode" 644 "$(stat -c %a /tmp/loginprompt)"
expect_eq "dirty writeback" 1500 "$(cat /proc/sys/vm/dirty_writeback_centisecs)"
expect_eq "dirty writeback stored" 1500 "$(nvram get vm.dirty_writeback_centisecs)"
expect_eq "forwarding" 1 "$(cat /proc/sys/net/ipv4/ip_forward)"
expect_eq "congestion control stored" westwood "$(nvram get tcp_congestion_control)"
expect_eq "version" "13 0 0" "$(echo $(nvram get nvram_ver) $(nvram get ntp_done) $(nvram get sysup))"

# Names the kernel must not take.
hostname_case() {
	local name=$1 want=$2
	nvram set "router_name=$(printf "$name")" >/dev/null
	service hostname start
	expect_eq "host name from '$1'" "$want" "$(hostname)"
}
cases hostname_case <<'EOF'
a\nb          | orvane
              | orvane
r1            | r1
EOF
nvram set "router_name=$(head -c 64 /dev/zero | tr '\0' a)" >/dev/null
service hostname start
expect_eq "64-byte name refused" orvane "$(hostname)"
nvram set "wan_domain=bad$(printf '\r')x" >/dev/null
nvram set router_name=r2 >/dev/null
service hostname start
expect_eq "bad domain skipped" example.net "$(cat /proc/sys/kernel/domainname)"

# The web interface's style must be an installed one; the repair is committed.
mkdir -p /www/style/pwc /www/style/elegant /www/style/blue
style_case() {
	rm -f /nvram/nvram.img
	nvram set "router_style=$1" >/dev/null
	service restore_defaults start
	expect_eq "style '$1'" "$2" "$(nvram get router_style)"
	sleep 0.2
	if [ "$3" = commit ]; then check "style '$1' committed" test -f /nvram/nvram.img
	else check_fails "style '$1' not committed" test -f /nvram/nvram.img; fi
}
cases style_case <<'EOF'
elegant | elegant | none
gone    | blue    | commit
pwc     | pwc     | none
EOF

# A factory reset on request: the table alone, committed.
nvram set foo=bar >/dev/null
service defaults start 2>/run/defaults.err
expect_eq "defaults message" "restore nvram to defaults" "$(cat /run/defaults.err)"
expect_eq "defaults: own setting gone, table there" " orvane 192.168.1.1" "$(nvram get foo; echo " $(nvram get router_name) $(nvram get lan_ipaddr)")"
check "defaults committed" eval 'tr "\0" "\n" < /nvram/nvram.img | grep -qx router_name=orvane'
check_fails "the committed image has no own settings" eval 'tr "\0" "\n" < /nvram/nvram.img | grep -q ^foo='
nvram set cpu_rating=1 >/dev/null

# ---- init_start and init_stop order -------------------------------------------
: > /run/standins.log
ORVANE_DEBUG="1 3" ORVANE_DEBUG_LOG=/run/start.trace service init_start start
steps=$(sed -n 's/.*step \(.*\)$/\1/p; s/.*run \(startservices\|startservice_f modules_wait\)$/\1/p' /run/start.trace | tr '\n' ' ')
expect_eq "init_start order" "start_jffs2 start_syslog start_ipv6 start_resetbutton start_setup_vlans start_bridging start_ubus start_lan start_setup_vlans start_stabridge start_vlantagging start_bridgesif start_usteer startservices start_wan_boot start_ttraff start_radio_on start_radio_timer start_chilli start_wifidog start_httpd stop_resetbutton start_resetbutton startservice_f modules_wait " "$steps"
expect_eq "sysup" 1 "$(nvram get sysup)"
nvram set radiooff_button=1 >/dev/null; nvram set radiooff_boot_off=1 >/dev/null
ORVANE_DEBUG=3 ORVANE_DEBUG_LOG=/run/start2.trace service init_start start
check "radios off at boot" grep -q 'step start_radio_off' /run/start2.trace
check_fails "radios not on" grep -q 'step start_radio_on' /run/start2.trace

ORVANE_DEBUG="1 3" ORVANE_DEBUG_LOG=/run/stop.trace service init_stop start
steps=$(sed -n 's/.*step \(.*\)$/\1/p' /run/stop.trace | tr '\n' ' ')
expect_called "stopservices run" stopservices
expect_eq "init_stop order" "killall udhcpc stopservices stop_radio_timer stop_ttraff stop_wan stop_stabridge stop_bridging stop_bridgesif stop_vlantagging stop_usteer stop_ubus stop_lan stop_resetbutton stop_ipv6 start_run_rc_shutdown " "$steps"

# A crash while startservices runs names the step before it.
echo 'kill -SEGV $PPID' > /run/standins.d/startservices
rm -f /tmp/crash.log
service init_start start 2>/dev/null
expect_match "crash report names the step" '"start_usteer"' "$(cat /tmp/crash.log 2>/dev/null)"
rm /run/standins.d/startservices

# ---- the init stand-in ----------------------------------------------------------
# Every step a recording service; initstop ends the boot after check_bootfails.
mkdir -p /run/fake
cat > /run/fake/service <<'SH'
#!/bin/sh
echo "$1 $2" >> /run/init.steps
[ "$1" = check_bootfails ] && (sleep 0.3; echo child-done >> /run/init.steps) &
exit 0
SH
chmod 755 /run/fake/service
echo "console=ttyS0 initstop=check_bootfails" > /run/cmdline
mount --bind /run/cmdline /proc/cmdline
PATH=/run/fake:$PATH timeout 20 /sbin/init 2>/run/init.err
expect_eq "init stops after check_bootfails, children waited for" "devinit start
sysinit start
check_bootfails start
child-done" "$(cat /run/init.steps)"
umount /proc/cmdline

# A full boot, then SIGHUP reloads and SIGTERM stops (not PID 1 here: it exits).
rm -f /run/init.steps
PATH=/run/fake:$PATH /sbin/init 2>/run/init.err &
initpid=$!
for i in $(seq 50); do grep -q 'boot done' /run/init.err && break; sleep 0.1; done
kill -HUP $initpid
for i in $(seq 50); do [ "$(grep -c start /run/init.steps)" -ge 8 ] && break; sleep 0.1; done
kill -TERM $initpid
wait $initpid
expect_eq "boot, reload, stop" "devinit start
sysinit start
check_bootfails start
post_sysinit start
init_start start
init_stop start
init_restart start
init_start start
init_stop start" "$(grep -v child /run/init.steps)"
finish
