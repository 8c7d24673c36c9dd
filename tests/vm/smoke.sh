#!/bin/bash
# The VM tier's smoke run: installs what it needs, builds the image once,
# runs the smoke scenarios side by side (one TCG VM keeps about one core
# busy) and prints every check, a summary and "vm-smoke: N passed, N failed".
# A host that cannot run VMs fails loudly, unless ORVANE_SKIP_VM=1 allows
# the tier to be skipped (still loudly).
#
# Usage: smoke.sh --tree DIR [--no-install] [--jobs N] [--build-dir DIR] [SCENARIO...]
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

SCENARIOS=(boot modules wifi lan-dhcp vm-pair flash flash-small wan switch-vlans factory ipv6in4 lan-dns wifi-ap wifi-ap2 fw-nat
	dialup-pppoe dialup-vdsl dialup-pptp dialup-l2tp)

banner() { printf '%s\n' "========================================================================" "$@" \
	"========================================================================"; }

# cannot_run REASON: the tier cannot run here; fails or, if allowed, skips.
cannot_run() {
	if [ "${ORVANE_SKIP_VM:-}" = 1 ]; then
		banner "VM TIER SKIPPED: $1" "(ORVANE_SKIP_VM=1; nothing of tests/vm was run)"
		echo "vm-smoke: 0 passed, 0 failed, ${#SCENARIOS[@]} skipped"
		exit 0
	fi
	banner "VM TIER CANNOT RUN: $1" "Fix the host, or set ORVANE_SKIP_VM=1 to skip the tier on purpose."
	exit 1
}

prerequisites() {
	local t
	[ "$(id -u)" = 0 ] || cannot_run "must run as root (namespaces, taps)"
	if [ "$INSTALL" = 1 ]; then
		"$VM_DIR/install-deps.sh" || cannot_run "installing the packages or the kernel failed"
	fi
	for t in qemu-system-x86_64 busybox mkfs.jffs2 unshare socat dnsmasq; do
		command -v "$t" >/dev/null || cannot_run "$t is not installed (run tests/vm/install-deps.sh)"
	done
	kernel_version >/dev/null || cannot_run "no kernel unpacked in $VM_BUILD/kernel (run tests/vm/install-deps.sh)"
}

# run_all: at most JOBS scenarios at once; each one's output goes to its
# own file and is printed whole afterwards, in list order.
run_all() {
	local name
	for name in "${SCENARIOS[@]}"; do
		while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do reap; done
		"$VM_DIR/run.sh" --tree "$TREE" "$name" >"$OUT/$name.out" 2>&1 &
		PIDS[$name]=$!
		STARTED[$name]=$SECONDS
	done
	while [ -n "$(jobs -rp)" ]; do reap; done
}

# reap: waits for one scenario and records its status and wall time.
reap() {
	local pid rc=0 name
	wait -n -p pid || rc=$?
	[ -n "${pid:-}" ] || return 0
	for name in "${!PIDS[@]}"; do
		[ "${PIDS[$name]}" = "$pid" ] || continue
		RC[$name]=$rc
		SECS[$name]=$((SECONDS - STARTED[$name]))
	done
}

main() {
	local t0 t name passed=0 failed=0
	TREE="" INSTALL=1 JOBS=$(nproc)
	declare -gA PIDS=() STARTED=() SECS=() RC=()
	while [ $# -gt 0 ]; do
		case $1 in
		--tree) TREE=$2; shift 2 ;;
		--no-install) INSTALL=0; shift ;;
		--jobs) JOBS=$2; shift 2 ;;
		--build-dir) set_build_dir "$2"; shift 2 ;;
		-*) die "unknown option $1" ;;
		*) SCENARIOS=("$@"); break ;;
		esac
	done
	[ -n "$TREE" ] || die "usage: smoke.sh --tree DIR [--no-install] [--jobs N] [SCENARIO...]"
	[ -d "$TREE" ] || die "install tree $TREE is not a directory"
	TREE=$(realpath "$TREE")
	t0=$SECONDS
	prerequisites
	OUT=$VM_BUILD/smoke
	rm -rf "$OUT"
	mkdir -p "$OUT"

	t=$SECONDS
	"$VM_DIR/mkimage.sh" --tree "$TREE" --out "$OUT/warm.cpio" >/dev/null
	rm -f "$OUT/warm.cpio"
	say "image ready in $((SECONDS - t)) s; ${#SCENARIOS[@]} scenarios, $JOBS at a time"

	run_all
	for name in "${SCENARIOS[@]}"; do
		echo "--- $name"
		cat "$OUT/$name.out"
	done
	echo "--- summary"
	for name in "${SCENARIOS[@]}"; do
		if [ "${RC[$name]}" = 0 ]; then
			passed=$((passed + 1))
			printf '  PASS  %-12s %4d s\n' "$name" "${SECS[$name]}"
		else
			failed=$((failed + 1))
			printf '  FAIL  %-12s %4d s  (%s)\n' "$name" "${SECS[$name]}" "$OUT/$name.out"
		fi
	done
	echo "  whole smoke run: $((SECONDS - t0)) s"
	echo "vm-smoke: $passed passed, $failed failed"
	[ "$failed" = 0 ]
}

main "$@"
