# Host-side helpers shared by the VM tier's scripts (sourced by bash).
# Owns: where the tier keeps its build cache, which kernel it boots,
# the package list, and how a script reports and dies.

VM_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
REPO_TOP=$(cd "$VM_DIR/../.." && pwd)
# Everything the tier builds or downloads lives here; ORVANE_VM_BUILD moves it.
VM_BUILD=${ORVANE_VM_BUILD:-$REPO_TOP/build/vm}

# Host packages whose binaries go into the image or run on the host side
# of a scenario. libfl2 is what the unpacked DHCPv6 daemons link, libwrap0
# what pptpd links, libpcap0.8 what xl2tpd links.
VM_PACKAGES="qemu-system-x86 busybox-static dash kmod cpio xz-utils util-linux
 iproute2 iptables dnsmasq-base hostapd wpasupplicant iw wireless-regdb wireless-tools
 ppp pppoe mtd-utils socat iputils-ping conntrack libfl2 libwrap0 libpcap0.8"
# Daemons only the VM runs, unpacked into $VM_BUILD/pkgroot instead of
# installed: their packages start them on the host (wide-dhcpv6 defaults
# to INTERFACES="eth0", pptpd and xl2tpd start as services). The kernel is
# unpacked too, so /boot stays as is.
VM_UNPACKED="radvd wide-dhcpv6-client wide-dhcpv6-server pptpd bcrelay pptp-linux xl2tpd"
VM_PKGROOT=$VM_BUILD/pkgroot

say() { printf '%s: %s\n' "${0##*/}" "$*" >&2; }
die() { say "error: $*"; exit 1; }

need_root() { [ "$(id -u)" = 0 ] || die "must run as root (namespaces, taps, apt)"; }

# The kernel unpacked by install-deps.sh: $VM_BUILD/kernel/current -> <version>.
kernel_dir() { readlink -f "$VM_BUILD/kernel/current" 2>/dev/null; }
kernel_version() { local d; d=$(kernel_dir) && [ -d "$d" ] && basename "$d"; }

# Options given on the command line win over ORVANE_VM_BUILD; scripts call
# this after parsing --build-dir.
set_build_dir() { VM_BUILD=$(realpath -m "$1"); export ORVANE_VM_BUILD=$VM_BUILD; }
