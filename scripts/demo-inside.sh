# Runs inside the sandbox: a short tour of the controller.
set -u
say() { printf '\n\033[1m$ %s\033[0m\n' "$*"; "$@"; }

echo "== the settings store starts from the factory defaults (empty persistent image)"
say nvram set lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 router_name=orvane
say nvram commit
say nvram show
say nvram get lan_ipaddr

echo; echo "== usage and service listing (first lines)"
service | head -16
echo "   ... $(service | wc -l) lines in all"

echo; echo "== change detection: syslog depends on syslogd_enable syslogd_rem_ip klogd_enable"
export ORVANE_DEBUG=2,3
cp /bin/sleep /tmp/syslogd
say service syslog start
/tmp/syslogd 600 &
say service syslog start
echo "(skipped: settings unchanged and syslogd runs)"
say nvram set syslogd_rem_ip=192.168.1.10
say service syslog start
say service syslog start -f
say service syslog stop
unset ORVANE_DEBUG

echo; echo "== a main routine through a link of its name, and the firmware's service commands"
say ls -l /sbin/getmask /sbin/startservice_f
say startservice_f lan
say service nosuch start
echo "exit status: $?"
say service shutdown
echo "exit status: $?"
