# The flash file system service over fake partitions: which partition it
# picks, when it erases, what it reports in jffs_mounted. The host has no
# MTD or JFFS2: partitions are names under /sys/class/mtd, the real jffs2
# mount always fails, and "mounted" is staged by a tmpfs on /jffs whose
# source is the partition's block device.
. /src/tests/core/daemon_env.sh
standins insmod rmmod mtd flash_erase
# mtd records the committed clean_jffs2 at the moment it runs: the request
# must be gone from the persistent image before anything is erased.
mkdir -p "$STANDIN_DIR"
cat > "$STANDIN_DIR/mtd" <<'MTD'
tr '\0' '\n' < /nvram/nvram.img | grep -ao 'clean_jffs2=[0-9]*' > /tmp/mtd.saw
MTD

INSMODS="insmod crc32;insmod lzma_compress;insmod lzma_decompress;insmod lzo_compress;insmod lzo_decompress;insmod jffs2;"

# partitions "N:NAME ...": the fake MTD table.
partitions() {
	local p
	rm -rf /sys/class/mtd/*
	for p in $1; do
		mkdir -p "/sys/class/mtd/mtd${p%%:*}"
		echo "${p#*:}" > "/sys/class/mtd/mtd${p%%:*}/name"
	done
}
# stage N: /jffs shows up in /proc/mounts as /dev/mtdblock/N.
stage() { [ -z "$1" ] || mount -t tmpfs "/dev/mtdblock/$1" /jffs; }
# staged: the devices /proc/mounts shows on /jffs.
staged() { awk '$2 == "/jffs" && $1 ~ /^\/dev\/mtdblock\// {printf "%s ", $1}' /proc/mounts; }
unstage() { while [ -n "$(staged)" ]; do umount -l /jffs; done; }

# start_case ENABLE CLEAN PARTITIONS STAGED MOUNTED CLEAN_AFTER LEFT CALLS
start_case() {
	local enable=$1 clean=$2 parts=$3 stg=$4 mounted=$5 clean_after=$6 left=$7 want=$8 got what
	what="enable $enable clean $clean, [$parts], staged [$stg]"
	partitions "$parts"
	stage "$stg"
	rm -f /tmp/mtd.saw
	nvram set enable_jffs2="$enable" clean_jffs2="$clean" jffs_mounted=1 > /dev/null
	nvram commit
	calls > /dev/null
	service jffs2 start
	got=$(calls | tr '\n' ';')
	got=${got/"$INSMODS"/modules;}
	expect_eq "$what: jffs_mounted $mounted, clean_jffs2 $clean_after, /jffs [$left]" \
		"$mounted $clean_after ${left:+$left }" \
		"$(nvram get jffs_mounted) $(nvram get clean_jffs2) $(staged)"
	expect_eq "$what: commands" "$want" "$got"
	if [ -e /tmp/mtd.saw ]; then
		expect_eq "$what: committed image clean_jffs2=0 when mtd runs" clean_jffs2=0 "$(cat /tmp/mtd.saw)"
	fi
	unstage
}
cases start_case <<'CASES'
# en | cl | partitions           | staged | mounted | clean | /jffs after     | commands
0    | 0  | 3:orvane             | 3      | 0       | 0     |                 |
0    | 1  | 3:orvane             | 3      | 0       | 1     |                 |
1    | 0  | 3:orvane             | 3      | 1       | 0     | /dev/mtdblock/3 | modules;
1    | 0  | 3:orvane             |        | 0       | 0     |                 | modules;
1    | 0  | 3:orvane             | 4      | 0       | 0     | /dev/mtdblock/4 | modules;
1    | 0  | 5:jffs2              | 5      | 1       | 0     | /dev/mtdblock/5 | modules;
1    | 0  | 2:jffs2 3:orvane     | 3      | 1       | 0     | /dev/mtdblock/3 | modules;
1    | 0  | 2:jffs2 3:orvane     | 2      | 0       | 0     | /dev/mtdblock/2 | modules;
1    | 0  | 3:orvane2 4:xjffs2   | 3      | 0       | 0     | /dev/mtdblock/3 | modules;
1    | 0  | 12:orvane            | 12     | 1       | 0     | /dev/mtdblock/12 | modules;
1    | 1  | 3:orvane             | 3      | 0       | 0     |                 | modules;mtd erase orvane;flash_erase /dev/mtd3 0 0;
1    | 1  | 5:jffs2              |        | 0       | 0     |                 | modules;mtd erase orvane;flash_erase /dev/mtd5 0 0;
1    | 1  |                      |        | 0       | 0     |                 | modules;mtd erase orvane;
CASES

# A clean request that cannot be stored as done erases nothing and stays, in
# the store and in the image, until a start can store it.
syslog_sink
# commands: what ran since the last look, the module list as "modules;".
commands() { local got; got=$(calls | tr '\n' ';'); echo "${got/"$INSMODS"/modules;}"; }
partitions 3:orvane
nvram set enable_jffs2=1 clean_jffs2=1 jffs_mounted=1 > /dev/null
nvram commit
mount --bind /nvram /nvram
mount -o remount,bind,ro /nvram
calls > /dev/null
service jffs2 start
expect_eq "commit fails: nothing erased" "modules;" "$(commands)"
expect_eq "commit fails: request kept, not mounted" "1 0" "$(nvram get clean_jffs2) $(nvram get jffs_mounted)"
expect_eq "commit fails: the image still holds the request" clean_jffs2=1 \
	"$(tr '\0' '\n' < /nvram/nvram.img | grep -ao 'clean_jffs2=[0-9]*')"
expect_match "commit fails: logged" "jffs2: clean request left for a later boot, nothing erased" "$(logged jffs2)"
umount /nvram
service jffs2 start
expect_eq "commit works again: the request is acted on" "modules;mtd erase orvane;flash_erase /dev/mtd3 0 0;" \
	"$(commands)"
expect_eq "commit works again: request cleared" "0" "$(nvram get clean_jffs2)"

# A second start finds its device already there and does not mount again.
partitions 3:orvane
stage 3
nvram set enable_jffs2=1 clean_jffs2=0
service jffs2 start
service jffs2 start
expect_eq "second start: one mount, still reported" "1 /dev/mtdblock/3 " "$(nvram get jffs_mounted) $(staged)"
unstage

# stop_case PARTITIONS: unmounts and unloads only on a board with a flash
# partition of one of the three names.
stop_case() {
	local parts=$1 mounted=$2 left=$3 want=$4 what
	what="stop with [$parts]"
	partitions "$parts"
	stage 3
	nvram set jffs_mounted=1
	calls > /dev/null
	service jffs2 stop
	expect_eq "$what: jffs_mounted $mounted, /jffs [$left]" "$mounted ${left:+$left }" \
		"$(nvram get jffs_mounted) $(staged)"
	expect_eq "$what: commands" "$want" "$(calls | tr '\n' ';')"
	unstage
}
cases stop_case <<'CASES'
# partitions     | mounted after | /jffs after     | commands
3:orvane         | 0             |                 | rmmod jffs2;
4:jffs2          | 0             |                 | rmmod jffs2;
1:rootfs_data    | 0             |                 | rmmod jffs2;
1:kernel 2:other | 1             | /dev/mtdblock/3 |
                 | 1             | /dev/mtdblock/3 |
CASES
finish
