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

echo; echo "== the switch: a port-by-VLAN matrix (WAN port 4 in VLAN 2; LAN 3 2 1 0 in VLAN 1; CPU port 6 tagged in both)"
nvram set vlans=1 wan_ifname=vlan2 sw_cpuport=6 sw_wan=4 sw_lan1=3 sw_lan2=2 sw_lan3=1 sw_lan4=0 portvlan_count=16 \
	portvlanlist="0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15" port0vlans=2 port1vlans=1 port2vlans=1 \
	port3vlans=1 port4vlans=1 port5vlans="1 2 16000"
say service setup_vlans start
say swconfig dev switch0 vlan 1 get ports
say swconfig dev switch0 vlan 2 get ports
say swconfig dev switch0 get enable_vlan
echo "CPU side, as recorded:"
grep -E '^(vconfig add|ifconfig vlan)' "$STANDIN_LOG"

echo; echo "== a main routine through a link of its name, and the firmware's service commands"
say ls -l /sbin/getmask /sbin/startservice_f
say startservice_f lan
say service nosuch start
echo "exit status: $?"
say service shutdown
echo "exit status: $?"
