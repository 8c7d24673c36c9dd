#!/bin/bash
# Installs what building and testing need, with apt-get; does nothing when all
# of it is there already. Extra package names may be given as arguments.
set -euo pipefail
want=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev liblmdb-dev libnl-genl-3-dev
      iproute2 busybox-static net-tools iputils-ping dnsmasq-base openssl libcrypt-dev strace bc util-linux procps psmisc time file
      clang-format git ndisc6 hostapd iptables socat conntrack "$@")
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
