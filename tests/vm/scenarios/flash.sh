#!/bin/sh
# The flash file system service on a real MTD partition: a block2mtd
# "orvane" over a blank raw disk. Boot 1 asks for a clean partition: it is
# erased, mounted empty and a file written. Boot 2 on the same disks keeps
# the file and erases nothing; a second start does not mount twice; with
# enable_jffs2 0 /jffs goes. The settings image lives on its own disk, as
# the router's settings partition outlives a reboot.
# vm: modules block2mtd mtdblock jffs2
# vm: disk nvram 1M raw
# vm: disk flash 2M raw
# vm: append block2mtd.block2mtd=/dev/vdb,65536,orvane
# vm: boots 2

nvdisk=$(disk_dev nvram)
calls=/tmp/flash-calls.log

# Recording wrappers first in PATH: the firmware's mtd tool (not in Debian:
# "mtd erase NAME" finds the partition and erases it) and flash_erase.
setup() {
	mkdir -p /tmp/bin /nvram /jffs
	cat >/tmp/bin/mtd <<-'EOF'
		#!/bin/sh
		echo "mtd $*" >>/tmp/flash-calls.log
		tr '\0' '\n' </nvram/nvram.img | grep -ao 'clean_jffs2=[0-9]*' >/tmp/mtd-saw
		[ "$1" = erase ] || exit 1
		n=$(sed -n "s/^mtd\([0-9]*\):.*\"$2\"\$/\1/p" /proc/mtd)
		[ -n "$n" ] && exec flash_erase "/dev/mtd$n" 0 0
		exit 1
	EOF
	cat >/tmp/bin/flash_erase <<-'EOF'
		#!/bin/sh
		echo "flash_erase $*" >>/tmp/flash-calls.log
		exec /usr/sbin/flash_erase "$@"
	EOF
	chmod 755 /tmp/bin/mtd /tmp/bin/flash_erase
	: >"$calls"
	# The firmware's device names: /dev/mtdblock/N.
	echo 'mtdblock([0-9]+) 0:0 660 =mtdblock/%1' >/etc/mdev.conf
	busybox mdev -s
}
PATH=/tmp/bin:$PATH
export PATH

mtd_n() { sed -n 's/^mtd\([0-9]*\):.*"orvane"$/\1/p' /proc/mtd; }
jffs_mounts() { awk '$2 == "/jffs" {print $1, $3}' /proc/mounts; }
setting() { [ "$(nvram get "$1")" = "$2" ]; }

check "wrappers and device names" setup
check "block2mtd partition \"orvane\"" wait_for 5 eval '[ -n "$(mtd_n)" ]'
n=$(mtd_n)
check "/dev/mtdblock/$n exists" wait_for 5 test -b "/dev/mtdblock/$n"

if [ "$VMTEST_BOOT" = 1 ]; then
	check "clean request committed" eval 'nvram set enable_jffs2=1 clean_jffs2=1 && nvram commit'
	check "service jffs2 start" service jffs2 start
	check "erased through mtd and flash_erase" eval \
		"[ \"\$(cat $calls)\" = \"mtd erase orvane
flash_erase /dev/mtd$n 0 0
flash_erase /dev/mtd$n 0 0\" ]"
	check "the request was committed as done before the erase" grep -qx clean_jffs2=0 /tmp/mtd-saw
	check "clean_jffs2 is 0" setting clean_jffs2 0
	check "jffs_mounted is 1" setting jffs_mounted 1
	check "/jffs is the flash as jffs2" eval "[ \"\$(jffs_mounts)\" = \"/dev/mtdblock/$n jffs2\" ]"
	check "the erased flash mounts empty" eval '[ -z "$(ls -A /jffs)" ]'
	check "a file written to /jffs" eval 'echo kept >/jffs/persist && sync'
	check "service jffs2 stop unmounts" eval 'service jffs2 stop && [ -z "$(jffs_mounts)" ]'
	check "jffs_mounted is 0 after the stop" setting jffs_mounted 0
	check "settings saved to their disk" busybox tar -cf "$nvdisk" -C /nvram .
else
	check "settings back from their disk" busybox tar -xf "$nvdisk" -C /nvram
	check "enable_jffs2 1 and clean_jffs2 0 after the reboot" eval 'setting enable_jffs2 1 && setting clean_jffs2 0'
	check "service jffs2 start" service jffs2 start
	check "jffs_mounted is 1" setting jffs_mounted 1
	check "the file of boot 1 is kept" grep -qx kept /jffs/persist
	check "nothing erased on the second boot" eval "[ ! -s $calls ]"
	check "a second start mounts nothing more" eval \
		"service jffs2 start && [ \"\$(jffs_mounts)\" = \"/dev/mtdblock/$n jffs2\" ] && setting jffs_mounted 1"
	check "enable_jffs2 0: /jffs unmounted" eval \
		'nvram set enable_jffs2=0 && service jffs2 start && [ -z "$(jffs_mounts)" ]'
	check "jffs_mounted is 0" setting jffs_mounted 0
fi
