#!/bin/sh
# Two VMs on one link: this one and the VM of vm-pair.peer.sh, joined by
# qemu's socket backend on the run's private loopback. The peer connects
# and greets; this VM answers, so both directions are proven.
# vm: nic link vm

check "link address 10.99.0.1 on eth0" eval 'ip link set eth0 up && ip addr add 10.99.0.1/24 dev eth0'
socat TCP-LISTEN:9000,reuseaddr SYSTEM:'echo from-main; cat >/tmp/greeting' &
check "the peer VM's greeting arrives over the link" wait_for 60 grep -qx from-peer /tmp/greeting
