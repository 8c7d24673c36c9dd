# User script hooks over fixture directories: which scripts run, in which
# order, with which arguments, for boot (modules_wait), WAN up, shutdown and
# USB events; the scripts written from settings.
. "$SANDBOX_DIR/lib.sh"
log=/tmp/hooks.log
export ORVANE_DEBUG=0 ORVANE_DEBUG_LOG=/tmp/trace

# Every fixture script logs its path and its arguments, one per [].
script() {
	local path=$1 mode=$2
	mkdir -p "${path%/*}"
	printf '#!/bin/sh\n{ printf %%s "$0"; for a; do printf " [%%s]" "$a"; done; echo; } >> %s\n' "$log" > "$path"
	chmod "$mode" "$path"
}
fixture() {
	local path mode
	while read -r path mode; do
		[[ -z $path || $path == \#* ]] || script "$path" "$mode"
	done
}
fixture <<'FIXTURE'
# init scripts: /jffs's cannot be run, /mmc has none
/etc/init.d/rcS                 755
/opt/etc/init.d/rcS             755
/jffs/etc/init.d/rcS            644
# .startup, across the seven directories (/tmp/etc/config is missing)
/etc/config/b.startup           755
/etc/config/a.startup           755
/etc/config/A.startup           755
/etc/config/noexec.startup      644
/etc/config/c.startup.off       755
/jffs/etc/config/a.startup      755
/mmc/etc/config/z.startup       755
/usr/local/etc/config/m.startup 755
/sd/etc/config/s.startup        755
/opt/etc/init.d/o.startup       755
# start scripts of /opt/etc/init.d
/opt/etc/init.d/S50y            755
/opt/etc/init.d/S05x            755
/opt/etc/init.d/S10noexec       644
/opt/etc/init.d/S1short         755
/opt/etc/init.d/S100long        755
# kill scripts, and a name that only ends like the pattern
/etc/config/K10x                755
/etc/config/K1x                 755
/jffs/etc/config/K20b           755
/jffs/etc/config/K05noexec      644
/sd/etc/config/oldK**           755
/opt/etc/init.d/K10kill         700
# WAN up
/etc/config/fw.wanup            755
/sd/etc/config/fw.wanup         755
FIXTURE

nvram set rc_custom="echo custom" rc_startup=$'echo "$0" >> /tmp/hooks.log\r\n'
service modules_wait start
expect_file "modules_wait runs init scripts, .startup, rc_startup, S** in order" \
	/src/tests/core/hooks_modules_wait.expected "$log"
expect_eq "rc_custom written as it is, not run" "echo custom" "$(cat /tmp/.rc_custom)"
expect_eq "rc_custom 0700" 700 "$(stat -c %a /tmp/.rc_custom)"
expect_eq "rc_startup: interpreter line added, CR dropped" \
	"$(printf '#!/bin/sh\necho "$0" >> /tmp/hooks.log\n')" "$(cat /tmp/.rc_startup)"

: > "$log"
service wanup start
expect_eq "wanup: .wanup of every directory" "/etc/config/fw.wanup
/sd/etc/config/fw.wanup" "$(cat "$log")"

# Shutdown: diag LED on, K** with the owner-execute bit, then rc_shutdown.
mkdir -p /sys/class/leds/board:diag
echo 0 > /sys/class/leds/board:diag/brightness
echo 255 > /sys/class/leds/board:diag/max_brightness
: > /sys/class/leds/board:diag/trigger
: > "$log"
nvram set rc_shutdown=$'#!/bin/sh\necho "$0 own" >> /tmp/hooks.log'
service run_rc_shutdown start
shutdown_order="/etc/config/K10x
/jffs/etc/config/K20b
/sd/etc/config/oldK**
/opt/etc/init.d/K10kill"
expect_eq "run_rc_shutdown: K** in order, then rc_shutdown with its own #!" "$shutdown_order
/tmp/.rc_shutdown own" "$(cat "$log")"
expect_eq "diag LED switched on" 255 "$(cat /sys/class/leds/board:diag/brightness)"
: > "$log"
nvram set rc_shutdown=
service run_rc_shutdown start
expect_eq "an emptied rc_shutdown leaves the old script, which runs" "$shutdown_order
/tmp/.rc_shutdown own" "$(cat "$log")"

# USB: the two settings as two arguments, whatever they hold; both cleared.
: > "$log"
nvram set rc_usb=$'echo "$0 [$1] [$2]" >> /tmp/hooks.log' usb_reason=add "usb_dev=sd a;reboot"
service run_rc_usb start
expect_eq "run_rc_usb passes usb_reason and usb_dev" "/tmp/.rc_usb [add] [sd a;reboot]" "$(cat "$log")"
expect_eq "usb_reason and usb_dev cleared" "::" "$(nvram get usb_reason):$(nvram get usb_dev):"
rm /tmp/.rc_usb
nvram set rc_usb= usb_reason=remove usb_dev=sdb
service run_rc_usb start
expect_eq "cleared even with no script" "::" "$(nvram get usb_reason):$(nvram get usb_dev):"

# /tmp is writable by everyone: what others own or may change there is not
# run, whatever its name.
script /tmp/etc/config/ok.wanup 755
script /tmp/etc/config/shared.wanup 775
ln -s /etc/config/fw.wanup /tmp/etc/config/link.wanup
: > "$log"
service wanup start
expect_eq "/tmp/etc/config: only our own unshared script runs" "/etc/config/fw.wanup
/tmp/etc/config/ok.wanup
/sd/etc/config/fw.wanup" "$(cat "$log")"
chown 65534 /tmp/etc/config
: > "$log"
service wanup start
expect_eq "a directory of another user: nothing of it runs" "/etc/config/fw.wanup
/sd/etc/config/fw.wanup" "$(cat "$log")"
mv /tmp/etc /tmp/etc.real
chown 0 /tmp/etc.real/config
ln -s /tmp/etc.real /tmp/etc
: > "$log"
service wanup start
expect_eq "a link on the way: nothing behind it runs" "/etc/config/fw.wanup
/sd/etc/config/fw.wanup" "$(cat "$log")"
expect_match "and that is logged" "^hooks: /tmp/etc/config/ok.wanup ignored: a directory on its way others may change" \
	"$(cat /tmp/trace)"
script /tmp/.rc_shutdown 755
chown 65534 /tmp/.rc_shutdown
: > "$log"
service run_rc_shutdown start
expect_eq "a planted /tmp/.rc_shutdown of another user does not run" "$shutdown_order" "$(cat "$log")"

# A link planted where a settings script goes is replaced, not followed.
echo keep > /tmp/victim
ln -sf /tmp/victim /tmp/.rc_startup
: > "$log"
nvram set rc_startup="echo planted"
service run_rc_startup start > /dev/null
expect_eq "planted link: target untouched" keep "$(cat /tmp/victim)"
check "planted link: replaced by a file" test -f /tmp/.rc_startup -a ! -L /tmp/.rc_startup
expect_eq "planted link: the script, 0700" "700 #!/bin/sh
echo planted" "$(stat -c %a /tmp/.rc_startup) $(cat /tmp/.rc_startup)"
finish
