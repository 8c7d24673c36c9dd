#!/bin/sh
# The second VM of vm-pair: greets the first over the shared link.

check "link address 10.99.0.2 on eth0" eval 'ip link set eth0 up && ip addr add 10.99.0.2/24 dev eth0'
check "the first VM answers over the link" wait_for 60 eval \
	'echo from-peer | socat -T 3 - TCP:10.99.0.1:9000,connect-timeout=2 | grep -qx from-main'
