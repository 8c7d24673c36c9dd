# Device initialisation of every board in the user-namespace sandbox: mounts,
# directory modes, hotplug, scheduler and crash log, then per board the MAC
# from the flash fixture, drivers, switch commands and settings, LEDs, VLANs.
. "$SANDBOX_DIR/lib.sh"
export STANDIN_LOG=/run/standins.log PATH=/run/bin:$PATH
mkdir -p /run/bin
for p in insmod swconfig vconfig; do ln -sf "$SANDBOX_DIR/standin" /run/bin/$p; done
ip link add eth0 type veth peer name eth0p

# The flash: board MACs at byte 4 of mtdblock/2 and 5, byte 40 of mtdblock/2.
cat > /etc/hotplug2.startup <<'SH'
#!/bin/sh
mkdir -p /dev/mtdblock
truncate -s 64 /dev/mtdblock/2
printf '\002\021\042\063\104\125' | dd of=/dev/mtdblock/2 bs=1 seek=4 conv=notrunc 2>/dev/null
printf '\002\252\273\314\335\356' | dd of=/dev/mtdblock/2 bs=1 seek=40 conv=notrunc 2>/dev/null
truncate -s 64 /dev/mtdblock/5
printf '\377\377\377\377\377\377' | dd of=/dev/mtdblock/5 bs=1 seek=4 conv=notrunc 2>/dev/null
echo hotplug-ran > /run/hotplug.ran
SH
chmod 755 /etc/hotplug2.startup

# ---- devinit ----------------------------------------------------------------
nvram set svqos_aqd=pie >/dev/null; nvram set tcp_congestion_control=bbr >/dev/null
nvram set mtdoops=1 >/dev/null; nvram set 'mtdoops_dev=mtd3 oops_count=9' >/dev/null
nvram commit >/dev/null
# A fake net.core so the scheduler lands where it can be read back.
mkdir -p /run/procnet/core && : > /run/procnet/core/default_qdisc
mount --bind /run/procnet /proc/sys/net
umask 077
service devinit start 2> /run/devinit.err
umask 022
expect_eq "devinit stderr" $'starting hotplug\ndone' "$(cat /run/devinit.err)"
mounts=$(awk '{print $3, $2}' /proc/mounts)
for m in "ramfs /tmp" "tmpfs /dev" "devpts /dev/pts" "sysfs /sys"; do
	expect_match "mounted $m" "(^|$'\n')$m($'\n'|$)" "$mounts"
done
check "/dev is 512K" grep -q ' /dev tmpfs .*size=512k' /proc/mounts
modes() { stat -c '%a %n' "$@"; }
expect_eq "directory modes despite umask 077" \
	"700 /tmp/www
700 /tmp/nvram
777 /tmp/var
777 /tmp/services
777 /tmp/eap_identities
1777 /var/lock
777 /var/lock/subsys
777 /var/log
777 /var/run
777 /var/tmp" "$(modes /tmp/www /tmp/nvram /tmp/var /tmp/services /tmp/eap_identities /var/lock /var/lock/subsys /var/log /var/run /var/tmp)"
check "hotplug ran" test -f /run/hotplug.ran
expect_eq "bbr overrides pie" "fq_codel" "$(cat /run/procnet/core/default_qdisc)"
expect_called "pie scheduler loaded" insmod sch_pie
# A device name with a blank would add module parameters.
expect_not_called "mtdoops_dev with a blank refused" insmod_mtdoops
check_fails "no mtdoops load" grep -q mtdoops /run/standins.log

# ---- sysinit per board -------------------------------------------------------
mkleds() {
	! mountpoint -q /sys/class/leds || umount /sys/class/leds
	rm -rf /run/leds && mkdir -p /run/leds
	local c p
	for c in white orange; do for p in wan lan1 lan2 lan3 lan4; do
		mkdir -p /run/leds/$c:$p
		for a in brightness trigger port_mask mode speed_mask; do : > /run/leds/$c:$p/$a; done
	done; done
	mkdir -p /run/leds/white:wlan2g /run/leds/white:wlan5g
	: > /run/leds/white:wlan2g/trigger; : > /run/leds/white:wlan5g/trigger
	mount --bind /run/leds /sys/class/leds
}
mkleds
MT76ALL="mt76 mt76-connac-lib mt7615-common mt7615e mt76x02-lib mt76x2-common mt76x2e mt76x0-common mt76x0e mt7603e"
RT="rt2x00lib rt2x00mmio rt2x00soc rt2x00pci rt2800lib rt2800mmio rt2800soc"

board() {
	local code=$1 settings=$2 mac=$3 v1=$4 v2=$5 wan=$6 lans=$7 mods=$8 name="board $1${2:+ ($2)}"
	echo "console=ttyS0 board=$code" > /run/cmdline
	mountpoint -q /proc/cmdline || mount --bind /run/cmdline /proc/cmdline
	rm -rf /tmp/nvram/* /nvram/*
	local kv
	for kv in $settings; do nvram set "$kv" >/dev/null; done
	: > /run/standins.log
	service sysinit start 2> /run/sysinit.err
	expect_eq "$name: message" "configure mac address to ${mac% *}" "$(grep configure /run/sysinit.err)"
	expect_eq "$name: eth0 MAC" "${mac#* }" "$(tr a-f A-F < /sys/class/net/eth0/address)"
	expect_eq "$name: et0macaddr_safe" "${mac#* }" "$(nvram get et0macaddr_safe)"
	local want_mods="mt7621_wdt raeth rt2880_wdt thermal_sys hwmon compat mac80211${mods:+ $mods}"
	[[ $settings == *disable_watchdog=1* ]] && want_mods=${want_mods#mt7621_wdt }
	expect_eq "$name: modules" "$want_mods" "$(standin_calls insmod | cut -d' ' -f2 | tr '\n' ' ' | sed 's/ $//')"
	if [ "$v1" = - ]; then
		expect_not_called "$name: no switch setup" swconfig
		expect_eq "$name: no port settings" "" "$(nvram get sw_wan; nvram get sw_cpuport; nvram get sw_lan1)"
	else
		expect_eq "$name: swconfig" "$(standin_line swconfig dev eth0 set reset 1
standin_line swconfig dev eth0 set enable_vlan 1
standin_line swconfig dev eth0 vlan 1 set ports "$v1"
standin_line swconfig dev eth0 vlan 2 set ports "$v2"
standin_line swconfig dev eth0 set apply)" "$(standin_calls swconfig)"
		expect_eq "$name: port settings" "6 $wan $lans" \
			"$(echo $(nvram get sw_cpuport) $(nvram get sw_wan) $(nvram get sw_lan1) $(nvram get sw_lan2) $(nvram get sw_lan3) $(nvram get sw_lan4))"
	fi
	expect_eq "$name: vconfig" "$(standin_line vconfig set_name_type VLAN_PLUS_VID_NO_PAD
standin_line vconfig add eth0 1
standin_line vconfig add eth0 2)" "$(standin_calls vconfig)"
	expect_eq "$name: wl0_ifname" ra0 "$(nvram get wl0_ifname)"
	check "$name: eth0 up" ip -o link show eth0 up
}

# code | settings | mac shown, mac set | vlan1 | vlan2 | wan | lan1-4 | wireless modules
cases board <<EOF
1093900 |                  | FF:FF:FF:FF:FF:FF 00:11:22:33:44:55 | 0 1 2 3 6t | 4 6t | 4 | 3 2 1 0 | $MT76ALL
1097998 | no_mt76=1        | FF:FF:FF:FF:FF:FF 00:11:22:33:44:55 | 0 1 2 3 6t | 4 6t | 4 | 3 2 1 0 |
1102094 |                  | FF:FF:FF:FF:FF:FF 00:11:22:33:44:55 | 0 1 2 3 6t | 4 6t | 4 | 3 2 1 0 | $MT76ALL
1057039 | disable_watchdog=1 | 02:11:22:33:44:55 02:11:22:33:44:55 | 0 1 2 3 6t | 4 6t | 4 | 3 2 1 0 | $MT76ALL
58391   | no_mt76=1        | 02:11:22:33:44:55 02:11:22:33:44:55 | 1 2 3 4 6t | 0 6t | 0 | 1 2 3 4 | mt76 mt76x02-lib mt76x2-common mt76x2e
57105   |                  | 02:11:22:33:44:55 02:11:22:33:44:55 | -          | -    |   |         | $RT
58129   |                  | 02:AA:BB:CC:DD:EE 02:AA:BB:CC:DD:EE | -          | -    |   |         | $RT mt76 mt76x02-lib mt76x0-common mt76x0e
7       | port5vlans=9     | 02:11:22:33:44:55 02:11:22:33:44:55 | 0 1 2 3 6t | 5 6t | 5 | 0 1 2 3 | $RT rt2800pci mt76 mt76x02-lib mt76x2-common mt76x2e
EOF

# The last board kept its preset port5vlans; the others got their defaults.
expect_eq "preset port5vlans kept" "2 1 1 1 1 9" \
	"$(echo $(for i in 0 1 2 3 4 5; do nvram get port${i}vlans; done))"
# Board 1093900's port LEDs.
echo "board=1093900" > /run/cmdline
mkleds
service sysinit start 2>/dev/null
leds=$(cd /run/leds && for d in white:wan orange:lan4 white:lan1; do echo "$d $(cat $d/brightness) $(cat $d/trigger) $(cat $d/port_mask) $(cat $d/mode) $(cat $d/speed_mask)"; done)
expect_eq "port LEDs" "white:wan 0 switch0 0x10 link 0x8
orange:lan4 0 switch0 0x1 link 0x4
white:lan1 0 switch0 0x8 link 0x8" "$leds"
expect_eq "radio LEDs" "phy0radio phy1radio" "$(cat /run/leds/white:wlan2g/trigger) $(cat /run/leds/white:wlan5g/trigger)"
finish
