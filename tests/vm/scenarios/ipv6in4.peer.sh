#!/bin/sh
# The tunnel broker at the far end of ipv6in4's eth0: 10.0.0.1, a sit
# tunnel to the router's WAN address 10.0.0.2 with its end 2001:db8:1::1,
# 2001:db8:ff::1 on its loopback and a route for the router's LAN prefix
# 2001:db8:2::/64 into the tunnel. When its checks ran it tells the router
# on port 9000.
# vm: modules sit

check "eth0 up with 10.0.0.1/24" eval 'ip link set eth0 up && ip addr add 10.0.0.1/24 dev eth0'
check "sit tunnel to 10.0.0.2: 2001:db8:1::1/64, 2001:db8:ff::1, route to 2001:db8:2::/64" eval '
	ip tunnel add tun mode sit ttl 64 local 10.0.0.1 remote 10.0.0.2 && ip link set tun up &&
	ip -6 addr add 2001:db8:1::1/64 dev tun && ip -6 addr add 2001:db8:ff::1/128 dev lo &&
	ip -6 route add 2001:db8:2::/64 dev tun'
# the router may not have its LAN prefix yet when this VM gets here: ask again
check "the router's LAN prefix 2001:db8:2:: answers through the tunnel" wait_for 40 ping -c 1 -W 1 2001:db8:2::
# one connection: the router's question, then this VM may end
socat TCP-LISTEN:9000,bind=10.0.0.1,reuseaddr SYSTEM:'echo peer-done' &
check "the router collects the peer's verdict" wait_for 60 eval "! kill -0 $! 2>/dev/null"
