#!/bin/bash
# Boots the test VM on one scenario and exits with its verdict: 0 when
# every check passed and the scenario reported its end, 1 otherwise
# (a failed check, a missing end line, a timeout).
#
# Usage: run.sh [options] SCENARIO      (a name in scenarios/ or a path)
#   --tree DIR         our install tree (DESTDIR of cmake --install)
#   --interactive      a shell on the console instead of running the scenario
#   --timeout SECS     bound of one boot (default 120; interactive 3600)
#   --append ARGS      extra kernel command line
#   --modules "M..."   modules /init loads before the scenario
#   --radios N         mac80211_hwsim radios
#   --nic NAME         a NIC joined by a tap to host network namespace NAME
#   --disk FILE[:SIZE] an extra raw virtio disk, kept; made sparse if missing
#   --init PATH        hand PID 1 to PATH, the scenario running beside it
#   --boots N          boot the same disks N times
#   --mem MB           guest memory (default 384)
#   --accel auto|kvm|tcg
#   --run-dir DIR      where logs go (default BUILD/runs/NAME)
#   --build-dir DIR    the cache (default build/vm at the repo top)
#
# A scenario declares what it needs in comment lines "# vm: KEY ARGS":
#   modules M...       disk NAME SIZE [raw|jffs2]    nic NAME [host|vm]
#   radios N           append ARGS    init PATH      boots N
#   timeout SECS       mem MB
# Beside scenarios/NAME.sh, an optional NAME.host.sh runs on the host
# (bash, in the run's private namespaces) while the VM is up, and an
# optional NAME.peer.sh is the scenario of a second VM whose "nic X vm"
# NICs are joined to this VM's over a socket on the private loopback.
#
# Everything runs inside unshare --mount --net --pid --fork --mount-proc
# with a private /run, so namespaces, taps and processes vanish with it.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

TREE="" INTERACTIVE=0 TIMEOUT="" APPEND="" MODULES="" RADIOS=0 INIT="" BOOTS=""
# The uncompressed image sits in memory twice while the kernel unpacks it
# (about 70 MB each); 256 MB no longer hold both.
MEM_DEFAULT=384
MEM=$MEM_DEFAULT ACCEL=auto RUN="" NAME="" SCENARIO=""
NICS=()     # NAME:host or NAME:vm, in VM NIC order (eth0, eth1, ...)
DISKS=()    # FILE:SERIAL, in VM disk order (vda, vdb, ...)
NEW_DISKS=() # NAME:SIZE:FORMAT declared by the scenario, made fresh per run
CLI_DISKS=() CLI_NICS=()

usage() { sed -n '2,/^set -euo/{/^set/d;s/^# \{0,1\}//;p}' "$0"; exit "${1:-0}"; }

parse_args() {
	while [ $# -gt 0 ]; do
		case $1 in
		--tree) TREE=$(realpath "$2"); shift ;;
		--interactive) INTERACTIVE=1 ;;
		--timeout) TIMEOUT=$2; shift ;;
		--append) APPEND+=" $2"; shift ;;
		--modules) MODULES+=" $2"; shift ;;
		--radios) RADIOS=$2; shift ;;
		--nic) CLI_NICS+=("$2:host"); shift ;;
		--disk) CLI_DISKS+=("$2"); shift ;;
		--init) INIT=$2; shift ;;
		--boots) BOOTS=$2; shift ;;
		--mem) MEM=$2; shift ;;
		--accel) ACCEL=$2; shift ;;
		--run-dir) RUN=$(realpath -m "$2"); shift ;;
		--build-dir) set_build_dir "$2"; shift ;;
		-h | --help) usage ;;
		-*) die "unknown option $1 (see --help)" ;;
		*) [ -z "$SCENARIO" ] || die "one scenario at a time"; SCENARIO=$1 ;;
		esac
		shift
	done
	[ -n "$SCENARIO" ] || usage 1
	case $SCENARIO in
	*/* | *.sh) ;;
	*) SCENARIO=$VM_DIR/scenarios/$SCENARIO.sh ;;
	esac
	[ -f "$SCENARIO" ] || die "no scenario $SCENARIO"
	SCENARIO=$(realpath "$SCENARIO")
	NAME=$(basename "$SCENARIO" .sh)
}

# header FILE: "KEY ARGS" for each "# vm:" line of a scenario.
header() { sed -n 's/^# vm:[[:space:]]*//p' "$1"; }

# read_header FILE: applies a scenario's declarations. List values add to
# the command line's; single values apply where the command line left the
# default.
read_header() {
	local key rest
	while read -r key rest; do
		# shellcheck disable=SC2086
		set -- $rest
		case $key in
		modules) MODULES+=" $*" ;;
		append) APPEND+=" $*" ;;
		disk) [ $# -ge 2 ] || die "$SCENARIO: disk NAME SIZE [raw|jffs2]"
			NEW_DISKS+=("$1:$2:${3:-raw}") ;;
		nic) NICS+=("$1:${2:-host}") ;;
		radios) [ "$RADIOS" != 0 ] || RADIOS=$1 ;;
		boots) [ -n "$BOOTS" ] || BOOTS=$1 ;;
		timeout) [ -n "$TIMEOUT" ] || TIMEOUT=$1 ;;
		mem) [ "$MEM" != "$MEM_DEFAULT" ] || MEM=$1 ;;
		init) [ -n "$INIT" ] || INIT=$1 ;;
		*) die "$SCENARIO: unknown declaration '# vm: $key'" ;;
		esac
	done < <(header "$1")
	NICS+=("${CLI_NICS[@]}")
	[ "$RADIOS" = 0 ] || MODULES+=" mac80211_hwsim"
}

# --- pieces of a run ------------------------------------------------------

# Scenario disks are made fresh for each run and shared by all its boots;
# --disk files are the caller's and are only created when missing.
make_disks() {
	local spec name size fmt img seed
	for spec in "${NEW_DISKS[@]}"; do
		IFS=: read -r name size fmt <<<"$spec"
		img=$RUN/$name.img
		rm -rf "$img" "$RUN/$name.seed"
		case $fmt in
		raw) truncate -s "$size" "$img" ;;
		jffs2)
			# pre-formatted with cleanmarkers: an all-0xFF image makes jffs2
			# erase every block on each mount
			seed=$RUN/$name.seed
			mkdir -p "$seed"
			mkfs.jffs2 -q -r "$seed" -o "$img" -e 64KiB -l --pad="$(numfmt --from=iec "$size")"
			;;
		*) die "disk $name: format $fmt is neither raw nor jffs2" ;;
		esac
		DISKS+=("$img:$name")
	done
	for spec in "${CLI_DISKS[@]}"; do
		img=$(realpath -m "${spec%%:*}")
		[ -e "$img" ] || { [ "$spec" != "${spec#*:}" ] && truncate -s "${spec#*:}" "$img"; } ||
			die "disk $img does not exist (give FILE:SIZE to create it)"
		name=$(basename "$img")
		DISKS+=("$img:${name%.*}")
	done
}

# Prefixes each line with the seconds since the VM started, so logs show
# where boot time goes.
stamp() {
	local t0=${EPOCHREALTIME/./} l d
	while IFS= read -r l; do
		d=$((${EPOCHREALTIME/./} - t0))
		printf '%3d.%02d %s\n' $((d / 1000000)) $((d % 1000000 / 10000)) "${l%$'\r'}"
	done
}

# qemu_args ROLE IMAGE BOOT MODE: the command line of one VM. ROLE 0 is the
# scenario's VM, 1 its peer; MACs and socket ports follow from it.
qemu_args() {
	local role=$1 image=$2 boot=$3 mode=$4 dir=$RUN/vm$1 i=0 spec name kind d
	local append="console=ttyS0 panic=-1 quiet orvane.boot=$boot orvane.mode=$mode $APPEND"
	[ -n "$INIT" ] && [ "$role" = 0 ] && append+=" orvane.init=$INIT"
	[ "$RADIOS" != 0 ] && append+=" mac80211_hwsim.radios=$RADIOS"
	QEMU=(qemu-system-x86_64 -m "$MEM" -smp 1 -nographic -no-reboot -nic none
		-kernel "$(kernel_dir)/vmlinux" -initrd "$image" -append "$append"
		-serial mon:stdio -chardev "pipe,id=ctl,path=$dir/ctl" -serial chardev:ctl)
	case $VM_ACCEL in
	kvm) QEMU+=(-accel kvm -cpu host) ;;
	*) QEMU+=(-accel tcg) ;;
	esac
	if [ "$role" = 0 ]; then
		for spec in "${DISKS[@]}"; do
			QEMU+=(-drive "file=${spec%:*},if=none,format=raw,id=d$i"
				-device "virtio-blk-pci,drive=d$i,serial=${spec##*:}")
			i=$((i + 1))
		done
	fi
	i=0
	for spec in "${NICS[@]}"; do
		name=${spec%:*} kind=${spec##*:}
		case $kind in
		host) [ "$role" = 0 ] && d="tap,ifname=tap-$name,script=no,downscript=no" || d="" ;;
		vm) [ "$role" = 0 ] && d="socket,listen=127.0.0.1:$((20000 + i))" ||
			d="socket,connect=127.0.0.1:$((20000 + i))" ;;
		*) die "nic $name: kind $kind is neither host nor vm" ;;
		esac
		if [ -n "$d" ]; then
			QEMU+=(-netdev "$d,id=n$i" -device "virtio-net-pci,netdev=n$i,mac=$(printf '52:54:00:%02x:%02x:01' "$role" "$i")")
		fi
		i=$((i + 1))
	done
}

make_namespaces() {
	local spec name
	mount -t tmpfs tmpfs /run
	mkdir -p /run/netns
	ip link set lo up
	for spec in "${NICS[@]}"; do
		[ "${spec##*:}" = host ] || continue
		name=${spec%:*}
		ip netns add "$name"
		ip -n "$name" link set lo up
	done
}

host_nics() {
	local spec
	for spec in "${NICS[@]}"; do
		[ "${spec##*:}" = host ] && echo "${spec%:*}"
	done
	return 0
}

# The host half runs in its own process group, so that it can be ended
# together with the daemons a .host.sh left behind.
start_host_half() {
	local boot=$1
	# shellcheck disable=SC2046
	setsid "$VM_DIR/lib/host-half.sh" "$boot" "$TIMEOUT" "$SCENARIO" "$RUN" $(host_nics) \
		>"$RUN/host-$boot.log" 2>&1 &
	HOST_PID=$!
}

# open_ctl ROLE BOOT: the VM's control line (its ttyS1) as two fifos;
# what the VM writes there is copied to results-BOOT.log. Sets READER_PID.
open_ctl() {
	local dir=$RUN/vm$1
	mkdir -p "$dir"
	rm -f "$dir/ctl.in" "$dir/ctl.out"
	mkfifo "$dir/ctl.in" "$dir/ctl.out"
	cat "$dir/ctl.out" >"$dir/results-$2.log" &
	READER_PID=$!
}

# relay_marks BOOT: the host half appends its marks to marks-BOOT.log;
# they go down the control line only once the VM says its reader is open
# (CTL-OPEN): a serial port drops what arrives before the guest reads it.
# Sets RELAY_PID.
relay_marks() {
	local dir=$RUN/vm0 boot=$1
	: >"$dir/marks-$boot.log"
	(
		for _ in $(seq $((TIMEOUT * 10))); do
			grep -qx CTL-OPEN "$dir/results-$boot.log" 2>/dev/null && break
			sleep 0.1
		done
		exec tail -n +1 -f "$dir/marks-$boot.log" 1<>"$dir/ctl.in"
	) &
	RELAY_PID=$!
}

# wait_pid PID SECS [TARGET]: waits for a child, then ends TARGET (the
# child itself, or -PGID for its whole process group).
wait_pid() {
	local _
	for _ in $(seq $(($2 * 10))); do
		kill -0 "$1" 2>/dev/null || break
		sleep 0.1
	done
	kill -- "${3:-$1}" 2>/dev/null || true
	wait "$1" 2>/dev/null || true
}

# start_vm ROLE IMAGE BOOT: one VM in the background, its console (with
# the host's seconds since start) in RUN/vmROLE/console-BOOT.log.
start_vm() {
	local role=$1 image=$2 boot=$3 dir=$RUN/vm$1
	open_ctl "$role" "$boot"
	READERS+=("$READER_PID")
	qemu_args "$role" "$image" "$boot" run
	{
		local rc=0
		timeout --kill-after=5 "$TIMEOUT" "${QEMU[@]}" </dev/null 2>&1 || rc=$?
		echo "QEMU-EXIT rc=$rc"
	} | stamp >"$dir/console-$boot.log" &
	VM_PIDS+=($!)
}

# boot_once BOOT: the VM (and its peer) with the host half beside them.
boot_once() {
	local boot=$1 pid
	VM_PIDS=() READERS=()
	start_vm 0 "$RUN/vm0/image.cpio" "$boot"
	if [ -f "$RUN/vm1/image.cpio" ]; then
		wait_for_listeners
		start_vm 1 "$RUN/vm1/image.cpio" "$boot"
	fi
	relay_marks "$boot"
	start_host_half "$boot"
	for pid in "${VM_PIDS[@]}"; do wait "$pid" || true; done
	for pid in "${READERS[@]}"; do wait_pid "$pid" 2; done
	wait_pid "$RELAY_PID" 0
	# a host half still checking gets a moment; then its group ends, with
	# the daemons it started, before the next boot needs their ports
	wait_pid "$HOST_PID" 5 -"$HOST_PID"
}

# The peer connects to the sockets the first VM listens on (qemu gives
# up on a refused connect): wait until they are all there.
wait_for_listeners() {
	local i=0 spec _
	for spec in "${NICS[@]}"; do
		if [ "${spec##*:}" = vm ]; then
			for _ in $(seq 100); do
				ss -ltn | grep -qF " 127.0.0.1:$((20000 + i)) " && break
				sleep 0.1
			done
		fi
		i=$((i + 1))
	done
}

interactive() {
	open_ctl 0 1
	relay_marks 1
	qemu_args 0 "$RUN/vm0/image.cpio" 1 shell
	start_host_half 1
	say "console log: $RUN/vm0/console-1.log (quit qemu with Ctrl-A x)"
	timeout --foreground "$TIMEOUT" "${QEMU[@]}" | tee "$RUN/vm0/console-1.log"
}

# --- the verdict ----------------------------------------------------------

# judge SIDE FILE END: prints one side's check lines; returns 1 on a failed
# check, no check at all, or an END line that is missing or non-zero.
judge() {
	local side=$1 file=$2 end=$3 bad=0
	touch "$file"
	grep -E '^(CHECK |  \| |NOTE )' "$file" | sed "s/^/  $side  /" || true
	grep -q '^CHECK FAIL' "$file" && bad=1
	grep -q '^CHECK ' "$file" || { echo "  $side  no check ran"; bad=1; }
	if ! grep -q "^$end rc=0\$" "$file"; then
		echo "  $side  $end: $(grep -m1 "^$end" "$file" || echo missing)"
		bad=1
	fi
	return $bad
}

# stamp_of FILE WORD: host seconds at the first console line with WORD.
stamp_of() { sed -n "s/^ *\([0-9.]*\) .*$2.*/\1/p" "$1" | head -1; }

verdict() {
	local boot=$1 bad=0 role side console
	for role in 0 1; do
		console=$RUN/vm$role/console-$boot.log
		[ -f "$console" ] || continue
		side=$([ $role = 0 ] && echo vm || echo peer)
		judge "$side" "$RUN/vm$role/results-$boot.log" SCENARIO-END || bad=1
		if grep -qE 'QEMU-EXIT rc=(124|137)' "$console"; then
			echo "  $side  timed out after $TIMEOUT s"
			bad=1
		fi
		echo "  $side  boot $boot: init after $(stamp_of "$console" VM-BOOTED) s," \
			"off after $(stamp_of "$console" QEMU-EXIT) s; console $console"
	done
	if [ -f "${SCENARIO%.sh}.host.sh" ] || ! grep -q '^HOST-END rc=0' "$RUN/host-$boot.log"; then
		judge host "$RUN/host-$boot.log" HOST-END || bad=1
	fi
	return $bad
}

# --- main -----------------------------------------------------------------

build_images() {
	local peer=${SCENARIO%.sh}.peer.sh modules
	"$VM_DIR/mkimage.sh" --out "$RUN/vm0/image.cpio" --scenario "$SCENARIO" \
		--modules "$MODULES" ${TREE:+--tree "$TREE"} >/dev/null
	[ -f "$peer" ] || return 0
	# a peer declares only its modules: its NICs mirror this VM's "vm" NICs
	modules=$(header "$peer" | sed -n 's/^modules[[:space:]]//p' | tr '\n' ' ')
	"$VM_DIR/mkimage.sh" --out "$RUN/vm1/image.cpio" --scenario "$peer" \
		--modules "$modules" ${TREE:+--tree "$TREE"} >/dev/null
}

# The accelerator: KVM only where the CPU offers vmx/svm and a probe boot
# shows it works (a nested paravirtual /dev/kvm opens fine and then hangs
# the guest). The outcome is kept per host kernel, CPU and qemu.
pick_accel() {
	local cache
	case $ACCEL in kvm | tcg) VM_ACCEL=$ACCEL; return ;; esac
	VM_ACCEL=tcg
	[ -w /dev/kvm ] && grep -qwE 'vmx|svm' /proc/cpuinfo || return 0
	cache=$VM_BUILD/accel-$({ uname -r; grep -m1 'model name' /proc/cpuinfo
		qemu-system-x86_64 --version; } | sha256sum | cut -c1-12)
	# parallel runs wait for one probe instead of each making their own
	exec 8>"$cache.lock"
	flock 8
	if [ ! -s "$cache" ]; then
		VM_ACCEL=kvm
		open_ctl 0 probe
		qemu_args 0 "$RUN/vm0/image.cpio" 1 probe
		if timeout 30 "${QEMU[@]}" </dev/null 2>&1 | grep -q PROBE-OK; then
			echo kvm
		else
			echo tcg
		fi >"$cache"
		wait_pid "$READER_PID" 2
	fi
	VM_ACCEL=$(cat "$cache")
	exec 8>&-
}

inner() {
	local boot status=0
	RUN=${RUN:-$VM_BUILD/runs/$NAME}
	# what an earlier run left; only our own names, --run-dir may be shared
	rm -rf "$RUN"/vm0 "$RUN"/vm1 "$RUN"/host-tmp "$RUN"/host-*.log
	mkdir -p "$RUN/vm0" "$RUN/vm1" "$RUN/host-tmp"
	[ -n "$TIMEOUT" ] || { [ $INTERACTIVE = 1 ] && TIMEOUT=3600 || TIMEOUT=120; }
	[ -n "$BOOTS" ] || BOOTS=1
	make_disks
	build_images
	pick_accel
	make_namespaces
	say "$NAME: accel $VM_ACCEL, run dir $RUN"
	if [ $INTERACTIVE = 1 ]; then
		interactive
		return 0
	fi
	for boot in $(seq "$BOOTS"); do
		boot_once "$boot"
		verdict "$boot" || status=1
	done
	[ $status = 0 ] && echo "PASS $NAME" || echo "FAIL $NAME (logs in $RUN)"
	return $status
}

main() {
	parse_args "$@"
	read_header "$SCENARIO"
	need_root
	command -v qemu-system-x86_64 >/dev/null || die "qemu-system-x86_64 missing (run tests/vm/install-deps.sh)"
	kernel_version >/dev/null || die "no kernel in $VM_BUILD/kernel (run tests/vm/install-deps.sh)"
	if [ "${VMTEST_INNER:-}" != 1 ]; then
		exec unshare --mount --net --pid --fork --mount-proc env VMTEST_INNER=1 "$0" "$@"
	fi
	inner
}

main "$@"
