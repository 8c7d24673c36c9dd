#!/bin/sh
# The router's own boot from empty flash: our init stand-in is PID 1 and runs
# devinit, sysinit, check_bootfails, post_sysinit and init_start.
#   boot 1     empty disks: mounts, nodes, crash log, VLANs, MAC, scheduler,
#              clock, factory settings, banner, host name
#   boot 2     kept disks: flash file system and its .startup script, no
#              reset, console level, SIGHUP reload
#   boots 3-7  each stopped after check_bootfails (initstop): the counter
#              rises to 4, the fifth failed boot resets keeping the address
#   boot 8     the counter stays 6 ("hopeless")
#   boot 9     board 58129 completes: counter 0, address and radios as reset
#
# This file is also the boot's preinit: run as PID 1 it prepares what the
# router's boot loader and image would (flash partitions, the settings disk,
# hotplug script, tool wrappers) and hands PID 1 to /sbin/init.
# vm: modules mtdoops tcp_westwood
# vm: disk boot 256K raw
# vm: disk oops 256K raw
# vm: disk factory 256K raw
# vm: disk orvane 1M jffs2
# vm: disk nvram 1M jffs2
# vm: nic lan
# vm: append mtdoops.mtddev=oops block2mtd.block2mtd=/dev/vda,65536,boot block2mtd.block2mtd=/dev/vdb,65536,oops block2mtd.block2mtd=/dev/vdc,65536,factory block2mtd.block2mtd=/dev/vdd,65536,orvane block2mtd.block2mtd=/dev/vde,65536,nvram
# vm: init /usr/lib/vmtest/scenario.sh
# vm: boots 9
# vm: timeout 180

BOOTLOG=/run/boot
FACTORY_MAC=02:12:34:56:78:9A

preinit() {
	PATH=$BOOTLOG/bin:/usr/sbin:/usr/bin
	export PATH
	mkdir -p $BOOTLOG/bin /nvram /jffs
	# The image's insmod takes module names as modprobe does; swconfig calls
	# are recorded, then ours keeps the switch state.
	printf '#!/bin/sh\necho "insmod $*" >>%s/calls.log\nexec modprobe "$@"\n' $BOOTLOG >$BOOTLOG/bin/insmod
	printf '#!/bin/sh\necho "swconfig $*" >>%s/calls.log\nexec /sbin/swconfig "$@"\n' $BOOTLOG >$BOOTLOG/bin/swconfig
	chmod 755 $BOOTLOG/bin/*
	# The factory partition carries the board MAC at byte 4 (byte 40 on 58129).
	if [ "$(od -An -tx1 -j4 -N6 /dev/vdc | tr -d ' ')" = 000000000000 ]; then
		printf '\002\022\064\126\170\232' | dd of=/dev/vdc bs=1 seek=4 conv=notrunc 2>/dev/null
		printf '\002\252\273\314\335\356' | dd of=/dev/vdc bs=1 seek=40 conv=notrunc 2>/dev/null
	fi
	modprobe block2mtd
	modprobe mtdblock
	modprobe jffs2
	n=0
	until grep -q '"nvram"' /proc/mtd || [ $n -ge 50 ]; do sleep 0.1; n=$((n + 1)); done
	mount -t jffs2 mtd:nvram /nvram
	rm -rf /var && ln -s /tmp/var /var
	# devinit's fresh /dev gets the flash and disk nodes too.
	. /usr/lib/vmtest/preinit.sh
	devinit_nodes 'mtdblock([0-9]+) 0:0 660 =mtdblock/%1' 'mtd[0-9]+ 0:0 660' 'vd[a-z]+ 0:0 660'
	# Failed boots end after check_bootfails; the last boot is another board.
	case $VMTEST_BOOT in
	[3-8])
		echo "$(cat /proc/cmdline) initstop=check_bootfails" >$BOOTLOG/cmdline
		mount --bind $BOOTLOG/cmdline /proc/cmdline
		;;
	9) echo 58129 >/etc/board ;;
	esac
	exec /sbin/init
}
[ $$ = 1 ] && preinit

PATH=$BOOTLOG/bin:$PATH
setting() { [ "$(nvram get "$1")" = "$2" ]; }
# A first boot's reset erases the counter check_bootfails raised: unset reads 0.
booted() { [ -f /tmp/loginprompt ] && setting sysup 1 && case "$(nvram get boot_fails)" in "" | 0) ;; *) false ;; esac; }
node() { [ "$(stat -c '%F %t %T %a' "$1")" = "$2" ]; }
mounted() { awk '{print $3, $2}' /proc/mounts | grep -qx "$1 $2"; }
calls() { cat $BOOTLOG/calls.log 2>/dev/null; }

full_boot() {
	check "boot completed (sysup 1, boot_fails reads 0)" wait_for 150 booted || return 1
	check "clock started at 1970" eval '[ "$(date +%Y)" = 1970 ]'
	for m in "proc /proc" "sysfs /sys" "debugfs /sys/kernel/debug" "ramfs /tmp" "tmpfs /dev" "devpts /dev/pts"; do
		check "mounted: $m" mounted $m
	done
	check "/dev/null character 1,3 0666" node /dev/null "character special file 1 3 666"
	check "/dev/console character 5,1 0644" node /dev/console "character special file 5 1 644"
	check "/dev/nvram character 229,0 0644" node /dev/nvram "character special file e5 0 644"
	check "/dev/watchdog character 10,130 0644" node /dev/watchdog "character special file a 82 644"
	check "/dev/mmc2 block 126,3 0660" node /dev/mmc2 "block special file 7e 3 660"
	check "/dev/gpio character 252,0 0644" node /dev/gpio "character special file fc 0 644"
	check "directories: /tmp/www 0700, /var/log 0777" eval '[ "$(stat -c %a /tmp/www /var/log | tr "\n" " ")" = "700 777 " ]'
	check "flash nodes from hotplug: /dev/mtdblock/2" test -b /dev/mtdblock/2
	check "crash log on the oops partition (index 1)" eval 'calls | grep -qx "insmod mtdoops mtddev=1"'
	check "default scheduler sfq" eval '[ "$(cat /proc/sys/net/core/default_qdisc)" = sfq ]'
	check "eth0 has the factory MAC" eval "[ \"\$(cat /sys/class/net/eth0/address)\" = \"$(echo $FACTORY_MAC | tr A-F a-f)\" ]"
	# A first boot's reset erases what sysinit stored; the next sysinit writes it again.
	if [ "$VMTEST_BOOT" = 1 ]; then
		check "et0macaddr_safe erased by the first boot's reset" eval '[ -z "$(nvram get et0macaddr_safe)" ]'
	else
		check "et0macaddr_safe" setting et0macaddr_safe $FACTORY_MAC
	fi
	check "vlan1 and vlan2 on eth0" eval 'ip -d link show vlan1 | grep -q "vlan protocol 802.1Q id 1" && ip -d link show vlan2 | grep -q "id 2"'
	check "switch set up for the default board" eval 'calls | grep -qx "swconfig dev eth0 vlan 2 set ports 5 6t"'
	check "congestion control westwood" eval '[ "$(cat /proc/sys/net/ipv4/tcp_congestion_control)" = westwood ]'
	check "host name orvane" eval '[ "$(hostname)" = orvane ]'
	check "banner" eval '[ "$(head -1 /tmp/loginprompt)" = "Orvane v3.0-r62324 std (c) 2025 the Orvane developers" ] && grep -qx "Release: 10/13/25" /tmp/loginprompt'
	for kv in router_name=orvane nvram_ver=13 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 lan_proto=dhcp \
		dhcp_start=192.168.1.100 wan_proto=dhcp filter=on lan_ifname=br0 wan_ifname=vlan2 os_version=62324; do
		check "factory setting $kv" setting "${kv%%=*}" "${kv#*=}"
	done
	check "login stored as MD5-crypt hashes" eval 'nvram get http_passwd | grep -Eq "^[\$]1[\$].{8}[\$].{22}\$"'
	note "http_passwd $(nvram get http_passwd)"
}

# Settings as the persistent image holds them (the counter is committed
# asynchronously).
committed() { tr '\0' '\n' </nvram/nvram.img 2>/dev/null | grep -qx "$1"; }
failed_boot() {
	check "boot_fails $1 committed" wait_for 30 committed "boot_fails=$1"
	check "the boot ended after check_bootfails" eval '[ ! -e /tmp/loginprompt ]'
}

case $VMTEST_BOOT in
1 | 2) full_boot ;;
3) failed_boot 1 ;;
4) failed_boot 2 ;;
5) failed_boot 3 ;;
6) failed_boot 4 ;;
7)
	# The reset commits, then init reboots: checked here before it does, and
	# on the next boot.
	check "fifth failed boot: store reset, boot_fails 6" wait_for 30 committed boot_fails=6
	sleep 1
	;;
8)
	check "hopeless: boot_fails stays 6" eval 'sleep 2; setting boot_fails 6 && committed boot_fails=6'
	check "boot_last_fail 6" setting boot_last_fail 6
	check "own settings erased" eval '[ -z "$(nvram get keep_me)" ]'
	check "factory table loaded by the reset" setting router_name orvane
	check "LAN address kept" eval 'setting lan_ipaddr 10.1.2.3 && setting lan_netmask 255.255.0.0'
	check "radios disabled" eval 'setting wl0_net_mode disabled && setting wlan3_net_mode disabled && setting wl3_net_mode disabled'
	;;
9)
	check "boot completed (sysup 1, boot_fails 0)" wait_for 150 eval 'setting sysup 1 && setting boot_fails 0'
	check "the reset survived restore_defaults: address kept" setting lan_ipaddr 10.1.2.3
	check "radios still disabled" setting wl0_net_mode disabled
	check "board 58129: MAC from byte 40" eval '[ "$(cat /sys/class/net/eth0/address)" = 02:aa:bb:cc:dd:ee ]'
	check "board 58129: no switch setup" eval '! calls | grep -q "^swconfig"'
	check "board 58129: mt76x0e loaded after the rt2800 drivers" eval 'calls | grep -A4 "insmod rt2800soc" | grep -q "insmod mt76x0e"'
	check "vlan1 and vlan2 still made" eval 'ip link show vlan1 && ip link show vlan2'
	;;
esac

if [ "$VMTEST_BOOT" = 1 ]; then
	check "console level unchanged without console_loglevel" eval '[ "$(cut -f1 /proc/sys/kernel/printk)" != 5 ]'
	# For the next boot: the flash file system with a startup script, a console level.
	check "a .startup script put on the flash" eval 'mount -t jffs2 /dev/mtdblock/3 /mnt && mkdir -p /mnt/etc/config &&
		printf "#!/bin/sh\necho ran >/tmp/jffs-startup.ran\n" >/mnt/etc/config/t.startup && chmod 755 /mnt/etc/config/t.startup && umount /mnt'
	check "enable_jffs2 and console_loglevel committed" eval 'nvram set enable_jffs2=1 && nvram set console_loglevel=5 && nvram set keep_me=1 && nvram commit'
elif [ "$VMTEST_BOOT" = 2 ]; then
	check "no reset: own setting kept" setting keep_me 1
	check "console level 5" eval '[ "$(cut -f1 /proc/sys/kernel/printk)" = 5 ]'
	check "/jffs mounted from the flash" mounted jffs2 /jffs
	check "the /jffs .startup script ran" wait_for 20 test -f /tmp/jffs-startup.ran
	: >$BOOTLOG/calls.log
	check "SIGHUP reload runs init_stop, init_restart, init_start" eval 'nvram set sysup=0 && kill -HUP 1'
	check "reload completed" wait_for 90 setting sysup 1
	# For the failed boots: an address of our own to keep.
	check "keep-address request committed" eval 'nvram set lan_ipaddr=10.1.2.3 && nvram set lan_netmask=255.255.0.0 &&
		nvram set boot_fail_keepip=1 && nvram commit'
fi
sync
