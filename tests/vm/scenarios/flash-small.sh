#!/bin/sh
# A flash partition the kernel refuses to mount (two erase blocks, fewer
# than jffs2 needs): the start reports no flash file system and leaves the
# partition's contents as they were; nothing erases it unasked.
# vm: modules block2mtd mtdblock jffs2
# vm: disk flash 128K raw
# vm: append block2mtd.block2mtd=/dev/vda,65536,orvane

dev=$(disk_dev flash)
mtd_n() { sed -n 's/^mtd\([0-9]*\):.*"orvane"$/\1/p' /proc/mtd; }
image_sum() { sync && echo 3 >/proc/sys/vm/drop_caches && sha256sum "$dev" | cut -d' ' -f1; }

check "block2mtd partition \"orvane\"" wait_for 5 eval '[ -n "$(mtd_n)" ]'
n=$(mtd_n)
mkdir -p /nvram /jffs
echo 'mtdblock([0-9]+) 0:0 660 =mtdblock/%1' >/etc/mdev.conf
busybox mdev -s
check "a pattern on the partition" eval "yes orvane | head -c 131072 >$dev && sync"
before=$(image_sum)
check "service jffs2 start" eval 'nvram set enable_jffs2=1 clean_jffs2=0 && service jffs2 start'
check "jffs_mounted is 0" eval '[ "$(nvram get jffs_mounted)" = 0 ]'
check "/jffs holds no flash file system" eval '! grep -q " /jffs " /proc/mounts'
check "the kernel refused it" eval 'dmesg | grep -q "Too few erase blocks (2)"'
check "the partition is unchanged" eval '[ "$(image_sum)" = "$before" ]'
