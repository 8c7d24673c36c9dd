#!/bin/bash
# Installs what the VM tier needs on a Debian 12 host, idempotently:
# the host packages in VM_PACKAGES, and unpacked into the build cache
# (never installed) Debian's kernel package and the VM-only daemons.
# apt-get update runs only when an install or download fails without it.
# Usage: install-deps.sh [--build-dir DIR]
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

updated=0
apt_update_once() {
	[ $updated = 1 ] && return 1
	updated=1
	say "refreshing package lists"
	apt-get update -qq
}

# Runs an apt command; if it fails, refreshes the lists once and retries.
apt_retry() {
	"$@" || { apt_update_once && "$@"; }
}

missing_packages() {
	local p
	for p in $VM_PACKAGES; do
		dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || echo "$p"
	done
}

install_packages() {
	local missing
	missing=$(missing_packages | tr '\n' ' ')
	[ -z "$missing" ] && return 0
	say "installing: $missing"
	# noninteractive: wide-dhcpv6 asks for interfaces through debconf
	apt_retry env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
		--no-install-recommends $missing
}

# Name of the versioned image package linux-image-amd64 points to.
kernel_package() {
	apt-cache show --no-all-versions linux-image-amd64 2>/dev/null |
		sed -n 's/^Depends:.*\(linux-image-[0-9][^ ,]*-amd64\).*/\1/p' | head -1
}

# unpack_debs DEST PKG...: downloads the packages' .debs and unpacks
# them into DEST (replaced).
unpack_debs() {
	local dest=$1 tmp deb
	shift
	tmp=$(mktemp -d "$VM_BUILD/.dl.XXXXXX")
	# apt downloads as its sandbox user when that user can write here
	chown _apt "$tmp" 2>/dev/null || true
	(cd "$tmp" && apt_retry apt-get download -qq "$@")
	rm -rf "$dest"
	for deb in "$tmp"/*.deb; do dpkg-deb -x "$deb" "$dest"; done
	rm -rf "$tmp"
}

# "package:version" of what apt would unpack now; the image's cache key
daemon_versions() {
	# shellcheck disable=SC2086
	apt-cache policy $VM_UNPACKED 2>/dev/null | awk '/^[^ ]/ {p = $1} /Candidate:/ {print p $2}'
}

fetch_daemons() {
	local want have=""
	want=$(daemon_versions)
	[ -f "$VM_PKGROOT/.versions" ] && have=$(cat "$VM_PKGROOT/.versions")
	# up to date, or offline with something unpacked before
	if [ -n "$have" ] && { [ "$want" = "$have" ] || [ -z "$want" ]; }; then return 0; fi
	say "unpacking $VM_UNPACKED into $VM_PKGROOT"
	# shellcheck disable=SC2086
	unpack_debs "$VM_PKGROOT" $VM_UNPACKED
	daemon_versions >"$VM_PKGROOT/.versions"
}

fetch_kernel() {
	local pkg kver dir
	pkg=$(kernel_package)
	if [ -z "$pkg" ]; then
		apt_update_once || true
		pkg=$(kernel_package)
	fi
	if [ -z "$pkg" ]; then
		# offline: an already unpacked kernel is good enough
		kernel_version >/dev/null && return 0
		die "apt knows no linux-image-amd64 package"
	fi
	kver=${pkg#linux-image-}
	dir=$VM_BUILD/kernel/$kver
	if [ ! -f "$dir/.complete" ]; then
		say "unpacking $pkg into $dir"
		unpack_debs "$dir" "$pkg"
		[ -f "$dir/boot/vmlinuz-$kver" ] || die "$pkg holds no boot/vmlinuz-$kver"
		# the package leaves modules.dep to its postinst: make it here
		depmod -b "$dir" "$kver"
		touch "$dir/.complete"
	fi
	ln -sfn "$kver" "$VM_BUILD/kernel/current"
}

main() {
	while [ $# -gt 0 ]; do
		case $1 in
		--build-dir) set_build_dir "$2"; shift 2 ;;
		*) die "unknown option $1" ;;
		esac
	done
	need_root
	mkdir -p "$VM_BUILD/kernel"
	install_packages
	fetch_kernel
	fetch_daemons
	say "ready: kernel $(kernel_version), cache $VM_BUILD"
}

main "$@"
