# The IPv6 scenarios' common part: the namespace fixture and the real radvd
# and WIDE DHCPv6 daemons, which stay off the host (their packages start them)
# and come from the copies tests/vm/install-deps.sh unpacks.
. "$SANDBOX_DIR/lib.sh"
. /src/tests/lan/net_fixture.sh

PKG=/src/build/vm/pkgroot/usr/sbin
for d in radvd dhcp6s dhcp6c; do
	[ -x "$PKG/$d" ] || { echo "FATAL: $PKG/$d missing: run tests/vm/install-deps.sh" >&2; exit 1; }
done
