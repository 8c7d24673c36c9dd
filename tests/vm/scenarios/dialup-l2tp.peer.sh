#!/bin/sh
# The ISP of dialup-l2tp: xl2tpd as LNS on 10.0.0.1 (CHAP, sessions
# 10.67.0.10-19 from 10.67.0.1), DNS for isp.test on 10.0.0.1 (lns.isp.test
# is the server) and DHCP 10.0.0.100-150 on the access network at the far
# end of the router's eth0.
# vm: modules ppp_generic ppp_async l2tp_ppp
. /usr/lib/vmtest/isp.sh

check "ISP: access network 10.0.0.1/24 on eth0, the account in the secrets files" isp_up
check "ISP: DNS for isp.test on 10.0.0.1" isp_dns
check "ISP: DHCP on the access network" isp_dns eth0 10.0.0.100,10.0.0.150
check "ISP: xl2tpd as LNS on 10.0.0.1:1701" isp_lns
check "ISP: the router ends its checks" isp_wait_router 100
note "isp: the LNS's pppd gave $(isp_log | grep -c 'pppd.*remote IP address 10\.67\.0\.') sessions an address:" \
	"$(isp_log | sed -n 's/.*pppd.*remote IP address \(10\.67\.0\.[0-9]*\).*/\1/p' | tr '\n' ' ')"
isp_console
