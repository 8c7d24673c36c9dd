#!/bin/bash
# Builds the initramfs the test VM boots: three concatenated cpio archives
# that the kernel unpacks in order (later entries replace earlier ones).
#   base      Debian's tools, their libraries and plugins, busybox, kmod and
#             the router's kernel modules; heavy, cached by the hash of its
#             inputs (this script, the kernel version, the package versions)
#   tree      our install tree plus the libraries its programs link; cached
#             by the hash of the tree's content
#   scenario  /init, the check library, one scenario and any modules it
#             declares that the base lacks; a few kB, made on every call
# Also unpacks the uncompressed vmlinux next to the cached kernel: booted
# through its PVH entry it skips decompression, which halves a TCG boot.
#
# Usage: mkimage.sh --out FILE [--tree DIR] [--scenario FILE]
#                   [--modules "NAME..."] [--build-dir DIR]
# Prints the path of the image on stdout.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

# Programs copied from the host with everything ldd says they link.
TOOLS="ip bridge tc ss
 xtables-legacy-multi iptables-legacy iptables-legacy-restore iptables-legacy-save
 ip6tables-legacy ip6tables-legacy-restore ip6tables-legacy-save
 dnsmasq hostapd hostapd_cli wpa_supplicant wpa_cli iw iwconfig
 pppd pppoe pppoe-server pppoe-discovery
 flash_erase flashcp nandwrite mtd_debug conntrack socat ping kmod dash"

# Programs from the packages install-deps.sh unpacks into VM_PKGROOT, from
# its /usr/sbin; NAME:PATH puts one elsewhere. Debian's pptpd leaves
# /usr/sbin/pptpd to our main routine of that name (the tree's /sbin is
# /usr/sbin here): it is run by its path.
UNPACKED_TOOLS="radvd dhcp6c dhcp6s dhcp6ctl
 pptpd:/usr/lib/pptpd/pptpd pptpctrl bcrelay pptp xl2tpd xl2tpd-control"
# ... and the plugins their daemons load
UNPACKED_PLUGINS="usr/lib/pptpd/*.so"

# Kernel modules by name (dependencies follow from modules.dep) ...
MODULES="virtio_pci virtio_net virtio_blk virtio_console 9p 9pnet_virtio
 bridge br_netfilter 8021q veth dummy macvlan ifb tun loop bonding
 cfg80211 mac80211 mac80211_hwsim
 ppp_generic ppp_async ppp_synctty pppox pppoe ppp_deflate bsd_comp ppp_mppe
 sit ipip ip6_tunnel ip_gre ip6_gre
 mtd mtdram mtdblock block2mtd jffs2"
# ... and whole groups by path: every qdisc, classifier and action, the
# xtables/conntrack/NAT modules, and the crypto that Wi-Fi (CCMP, SAE, BIP)
# asks for on demand.
MODULE_GLOBS="net/sched/*.ko net/netfilter/*.ko net/ipv4/netfilter/*.ko
 net/ipv6/netfilter/*.ko net/bridge/netfilter/*.ko crypto/*.ko lib/crypto/*.ko"
MODULE_SKIP='^(nft_|nf_tables|nf_flow_table)'

# Host packages whose files the base holds; their versions key the cache.
BASE_PACKAGES="$VM_PACKAGES libc6"

# --- copying files into a staging root ---------------------------------

# The image is merged-/usr like the host: /bin, /sbin, /lib and /lib64 are
# links into /usr, so store every file under its /usr name. (A directory
# entry named sbin in a later archive would replace the link: the kernel
# unpacker removes an entry of another type.)
canon() {
	case $1 in
	/bin | /sbin | /lib | /lib64 | /bin/* | /sbin/* | /lib/* | /lib64/*) echo "/usr$1" ;;
	*) echo "$1" ;;
	esac
}

# add_path ROOT PATH: copies PATH, following a chain of symlinks and
# recreating each link, so absolute Debian links (/usr/sbin/ip -> /bin/ip)
# resolve inside the image as on the host.
add_path() {
	local root=$1 p=$2 d t
	d=$root$(canon "$p")
	[ -e "$d" ] || [ -L "$d" ] && return 0
	[ -d "${d%/*}" ] || mkdir -p "${d%/*}"
	if [ -L "$p" ]; then
		cp -P "$p" "$d"
		t=$(readlink "$p")
		case $t in /*) ;; *) t=${p%/*}/$t ;; esac
		add_path "$root" "$t"
	else
		cp -p "$p" "$d"
	fi
}

# add_libs ROOT FILE...: the shared libraries (and the loader) that
# dynamic ELF files need; nothing for static programs and scripts. One ldd
# call for all: it is slow.
add_libs() {
	local root=$1 out f
	shift
	out=$(ldd "$@" 2>/dev/null) || true
	if grep -q 'not found' <<<"$out"; then
		die "unresolved libraries: $(grep -E '^[^[:space:]]|not found' <<<"$out" | tr -s '\n\t' '  ')"
	fi
	for f in $(awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// && $1 !~ /:$/ {print $1}' <<<"$out" |
		LC_ALL=C sort -u); do
		[ -n "${SKIP_FILES:-}" ] && grep -qxF "$(canon "$f")" "$SKIP_FILES" && continue
		add_path "$root" "$f"
	done
}

add_elf() {
	local root=$1 f
	shift
	for f; do add_path "$root" "$f"; done
	add_libs "$root" "$@"
}

find_tool() {
	PATH=/usr/sbin:/usr/bin:/sbin:/bin command -v "$1" ||
		die "$1 is not installed on this host (run tests/vm/install-deps.sh)"
}

# add_modules ROOT KDIR KVER HAVE NAME...: copies the named modules and
# their dependencies from the unpacked kernel, skipping the paths listed in
# the file HAVE; appends what it copied to ROOT/.modules.
add_modules() {
	local root=$1 kdir=$2 kver=$3 have=$4 out rels
	shift 4
	out=$(modprobe -d "$kdir" -S "$kver" -D -a "$@" 2>&1) || true
	if grep -q 'not found' <<<"$out"; then
		die "modules missing from kernel $kver: $(grep 'not found' <<<"$out" | head -3)"
	fi
	rels=$(awk -v k="$kdir/" '$1 == "insmod" {
			p = $2; if (index(p, k) == 1) p = substr(p, length(k) + 1); sub(/^\.\//, "", p); print p
		}' <<<"$out" |
		LC_ALL=C sort -u | grep -vxFf "$have") || return 0
	# shellcheck disable=SC2086
	(cd "$kdir" && cp --parents $rels "$root/usr/")
	echo "$rels" >>"$root/.modules"
}

# Uncompressed: inflating ~60 MB under TCG costs a second of every boot.
pack() {
	local dir=$1 out=$2
	(cd "$dir" && find . -mindepth 1 ! -name .modules | LC_ALL=C sort |
		cpio -o -H newc --quiet -R 0:0) >"$out.tmp"
	mv "$out.tmp" "$out"
}

# --- the kernel ---------------------------------------------------------

# vmlinuz is a bzImage whose payload is xz: cut it out at the xz magic.
extract_vmlinux() {
	local kd=$1 kver=$2 z off
	[ -s "$kd/vmlinux" ] && return 0
	z=$kd/boot/vmlinuz-$kver
	off=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$z" | head -1 | cut -d: -f1)
	[ -n "$off" ] || die "no xz payload in $z"
	tail -c +$((off + 1)) "$z" | xz -dc 2>/dev/null >"$kd/vmlinux.tmp" || true
	[ "$(head -c 4 "$kd/vmlinux.tmp" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] ||
		die "could not unpack vmlinux from $z"
	mv "$kd/vmlinux.tmp" "$kd/vmlinux"
}

# --- the base archive ---------------------------------------------------

stage_layout() {
	local r=$1
	mkdir -p "$r"/usr/{bin,sbin,lib,lib64} "$r"/{proc,sys,dev,tmp,run,etc,var,jffs,mnt,root}
	ln -s usr/bin "$r/bin"
	ln -s usr/sbin "$r/sbin"
	ln -s usr/lib "$r/lib"
	ln -s usr/lib64 "$r/lib64"
	ln -s /run "$r/var/run"
	ln -s /tmp "$r/var/tmp"
	mkdir -p "$r/var/lib/misc" "$r/var/log"
	printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/false\n' >"$r/etc/passwd"
	printf 'root:x:0:\nnogroup:x:65534:\n' >"$r/etc/group"
	printf 'passwd: files\ngroup: files\nhosts: files dns\n' >"$r/etc/nsswitch.conf"
	printf '127.0.0.1 localhost\n::1 localhost\n' >"$r/etc/hosts"
	# As on the router: the PPP daemons' files (options, secrets, the ip-up
	# and ip-down links pppd runs) live where the controller writes them.
	ln -s /tmp/ppp "$r/etc/ppp"
	ln -s /tmp/xl2tpd "$r/etc/xl2tpd"
}

stage_tools() {
	local r=$1 t d f tools=()
	for t in $TOOLS; do
		f=$(find_tool "$t")
		tools+=("$f")
	done
	# with the dlopen()ed plugins that ldd cannot see
	add_elf "$r" "${tools[@]}" /usr/lib/x86_64-linux-gnu/xtables/*.so /usr/lib/pppd/*/*.so
	for t in $UNPACKED_TOOLS; do
		case $t in
		*:*) d=${t#*:} t=${t%%:*} ;;
		*) d=/usr/sbin/$t ;;
		esac
		f=$VM_PKGROOT/usr/sbin/$t
		[ -x "$f" ] || die "$f is missing (run tests/vm/install-deps.sh)"
		install -D -m 755 "$f" "$r$d"
		add_libs "$r" "$f"
	done
	for t in $UNPACKED_PLUGINS; do
		for f in "$VM_PKGROOT"/$t; do
			[ -f "$f" ] || die "$VM_PKGROOT/$t is missing (run tests/vm/install-deps.sh)"
			install -D -m 644 "$f" "$r/${f#"$VM_PKGROOT"/}"
			add_libs "$r" "$f"
		done
	done
	# The router's options name the PPPoE plugin by this path.
	f=$(cd /usr/lib/pppd && ls -d */rp-pppoe.so | head -1)
	[ -n "$f" ] || die "pppd's rp-pppoe.so is not installed (run tests/vm/install-deps.sh)"
	ln -s "pppd/$f" "$r/usr/lib/rp-pppoe.so"
	# Debian's pppd moves aside for the scenario archive's adapter, which
	# takes both names (PATH and the absolute path xl2tpd and pptpd run).
	mkdir -p "$r/usr/lib/vmtest/ppp"
	mv "$r/usr/sbin/pppd" "$r/usr/lib/vmtest/ppp/pppd"
	# data the tools read: protocol names, iproute2 tables, the regulatory
	# database cfg80211 loads as firmware
	for f in /etc/protocols /etc/services /etc/ethertypes /etc/iproute2 \
		/lib/firmware/regulatory.db /lib/firmware/regulatory.db.p7s; do
		[ -e "$f" ] && mkdir -p "$r$(dirname "$(canon "$f")")" && cp -rL "$f" "$r$(canon "$f")"
	done
	# the plain iptables names run the legacy backend, as on the router
	for t in iptables iptables-restore iptables-save ip6tables ip6tables-restore ip6tables-save; do
		ln -sf xtables-legacy-multi "$r/usr/sbin/$t"
	done
	# the kernel runs /sbin/modprobe to autoload modules (nat tables, jffs2,
	# link types, crypto); busybox's modprobe cannot read modules.dep.bin
	for t in modprobe insmod rmmod lsmod modinfo depmod; do ln -sf /usr/bin/kmod "$r/usr/sbin/$t"; done
	# /bin/sh is dash: Debian's static busybox ash runs its own applets even
	# when PATH has the real ip, tc or modprobe
	ln -s dash "$r/usr/bin/sh"
	# busybox for every other command, unless a real tool already has the name
	f=$(find_tool busybox)
	cp "$f" "$r/usr/bin/busybox"
	for f in $(busybox --list-full); do
		t=${f##*/}
		[ -e "$r/usr/bin/$t" ] || [ -e "$r/usr/sbin/$t" ] || [ -L "$r/usr/sbin/$t" ] ||
			ln -s /usr/bin/busybox "$r$(canon "/$f")"
	done
}

stage_modules() {
	local r=$1 kd=$2 kver=$3 m g f names
	m=$kd/lib/modules/$kver
	names=$MODULES
	for g in $MODULE_GLOBS; do
		for f in "$m"/kernel/$g; do
			f=${f##*/}
			f=${f%.ko}
			[[ $f =~ $MODULE_SKIP ]] || names="$names $f"
		done
	done
	: >"$r/.modules"
	# shellcheck disable=SC2086
	add_modules "$r" "$kd" "$kver" /dev/null $names
	# Indexes for the whole kernel, so a scenario overlay may add a module
	# the base lacks and modprobe still finds it.
	cp "$m"/modules.* "$r/usr/lib/modules/$kver/"
}

build_base() {
	local out=$1 kd=$2 kver=$3 r
	r=$(mktemp -d "$VM_BUILD/.stage.XXXXXX")
	stage_layout "$r"
	stage_tools "$r"
	stage_modules "$r" "$kd" "$kver"
	cp "$r/.modules" "${out%.cpio}.modules"
	(cd "$r" && find . -mindepth 1 ! -type d | sed 's|^\.||') >"${out%.cpio}.files"
	pack "$r" "$out"
	rm -rf "$r"
}

# --- the install tree ---------------------------------------------------

# Tree paths go to their merged-/usr names; dynamic programs bring the
# libraries they link, unless the base (file list BASE_FILES) has them.
# /usr/lib/vmtest/tree.list records what came from the tree, so scenarios
# can check it.
build_tree() {
	local out=$1 tree=$2 base_files=$3 r rel d f
	r=$(mktemp -d "$VM_BUILD/.stage.XXXXXX")
	mkdir -p "$r/usr/lib/vmtest"
	while IFS= read -r rel; do
		d=$r$(canon "/$rel")
		if [ -d "$tree/$rel" ] && [ ! -L "$tree/$rel" ]; then
			mkdir -p "$d"
			continue
		fi
		mkdir -p "$(dirname "$d")"
		cp -P "$tree/$rel" "$d"
		canon "/$rel" >>"$r/usr/lib/vmtest/tree.list"
		if [ -f "$tree/$rel" ] && [ ! -L "$tree/$rel" ]; then
			SKIP_FILES=$base_files add_libs "$r" "$tree/$rel"
		fi
	done < <(cd "$tree" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
	pack "$r" "$out"
	rm -rf "$r"
}

# --- the scenario archive -----------------------------------------------

build_scenario() {
	local out=$1 scenario=$2 modules=$3 base_list=$4 kd=$5 kver=$6 r
	r=$(mktemp -d "$VM_BUILD/.stage.XXXXXX")
	mkdir -p "$r/usr/lib/vmtest" "$r/usr/bin"
	install -m 755 "$VM_DIR/image/init" "$r/init"
	install -m 755 "$VM_DIR/image/run-scenario" "$r/usr/bin/run-scenario"
	install -m 644 "$VM_DIR/lib/check.sh" "$r/usr/lib/vmtest/check.sh"
	install -m 644 "$VM_DIR/lib/isp.sh" "$r/usr/lib/vmtest/isp.sh"
	install -m 644 "$VM_DIR/lib/dialup.sh" "$r/usr/lib/vmtest/dialup.sh"
	install -m 644 "$VM_DIR/lib/preinit.sh" "$r/usr/lib/vmtest/preinit.sh"
	install -m 755 "$VM_DIR/lib/udhcpc.script" "$r/usr/lib/vmtest/udhcpc.script"
	mkdir -p "$r/usr/sbin"
	install -m 755 "$VM_DIR/image/pppd" "$r/usr/sbin/pppd"
	install -m 644 "$VM_DIR/lib/wifi.sh" "$r/usr/lib/vmtest/wifi.sh"
	install -m 644 "$REPO_TOP/tests/wireless/hostapd-2.10.sed" "$r/usr/lib/vmtest/hostapd-2.10.sed"
	if [ -n "$scenario" ]; then
		install -m 755 "$scenario" "$r/usr/lib/vmtest/scenario.sh"
		printf 'VM_SCENARIO=%s\n' "$(basename "$scenario" .sh)" >"$r/usr/lib/vmtest/scenario.env"
	fi
	printf 'VM_MODULES="%s"\n' "$modules" >>"$r/usr/lib/vmtest/scenario.env"
	# shellcheck disable=SC2086
	[ -n "$modules" ] && add_modules "$r" "$kd" "$kver" "$base_list" $modules
	pack "$r" "$out"
	rm -rf "$r"
}

# --- cache keys -----------------------------------------------------------

package_versions() {
	# shellcheck disable=SC2086
	dpkg-query -W -f='${Package}=${Version}\n' "$@" 2>/dev/null | LC_ALL=C sort
}

tree_digest() {
	(cd "$1" && find . -mindepth 1 -printf '%p %y %m %l\n' | LC_ALL=C sort &&
		find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum)
}

key() { sha256sum | cut -c1-16; }

# Keeps only the newest cached archive of a kind.
prune() {
	local keep=$1 f
	for f in "$VM_BUILD"/"$2"-*; do
		case $f in "${keep%.cpio}"*) ;; *) rm -f "$f" ;; esac
	done
}

main() {
	local out="" tree="" scenario="" modules="" kd kver base scen t0 tree_img=()
	while [ $# -gt 0 ]; do
		case $1 in
		--out) out=$(realpath -m "$2"); shift 2 ;;
		--tree) tree=$(realpath "$2"); shift 2 ;;
		--scenario) scenario=$(realpath "$2"); shift 2 ;;
		--modules) modules=$2; shift 2 ;;
		--build-dir) set_build_dir "$2"; shift 2 ;;
		*) die "unknown option $1" ;;
		esac
	done
	[ -n "$out" ] || die "--out FILE is required"
	[ -z "$tree" ] || [ -d "$tree" ] || die "install tree $tree is not a directory"
	kver=$(kernel_version) || die "no kernel in $VM_BUILD/kernel (run tests/vm/install-deps.sh)"
	kd=$(kernel_dir)
	mkdir -p "$VM_BUILD"

	# parallel runs share the cache: one builder at a time
	exec 9>"$VM_BUILD/.mkimage.lock"
	flock 9
	extract_vmlinux "$kd" "$kver"
	# shellcheck disable=SC2086
	base=$VM_BUILD/base-$({ cat "$0"; echo "$kver"; package_versions $BASE_PACKAGES
		cat "$VM_PKGROOT/.versions" 2>/dev/null; } | key).cpio
	if [ ! -s "$base" ]; then
		t0=$SECONDS
		say "building base image (kernel $kver)"
		build_base "$base" "$kd" "$kver"
		say "base image $(du -h "$base" | cut -f1) in $((SECONDS - t0)) s"
		prune "$base" base
	fi
	if [ -n "$tree" ]; then
		tree_img=("$VM_BUILD/tree-$({ echo "$base"; tree_digest "$tree"; package_versions; } | key).cpio")
		[ -s "${tree_img[0]}" ] || { build_tree "${tree_img[0]}" "$tree" "${base%.cpio}.files"; prune "${tree_img[0]}" tree; }
	fi
	flock -u 9

	mkdir -p "$(dirname "$out")"
	scen=$out.scenario
	build_scenario "$scen" "$scenario" "$modules" "${base%.cpio}.modules" "$kd" "$kver"
	cat "$base" "${tree_img[@]}" "$scen" >"$out"
	rm -f "$scen"
	echo "$out"
}

main "$@"
