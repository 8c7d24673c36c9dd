#!/bin/sh
# The ISP of dialup-pptp: pptpd on 10.0.0.1 (MS-CHAPv2, MPPE-128 required,
# sessions 10.66.0.10-19 from 10.66.0.1), DNS for isp.test on 10.0.0.1
# (vpn.isp.test is the server) and DHCP 10.0.0.100-150 on the access
# network at the far end of the router's eth0.
# vm: modules ppp_generic ppp_async ppp_mppe
. /usr/lib/vmtest/isp.sh

check "ISP: access network 10.0.0.1/24 on eth0, the account in the secrets files" isp_up
check "ISP: DNS for isp.test on 10.0.0.1" isp_dns
check "ISP: DHCP on the access network" isp_dns eth0 10.0.0.100,10.0.0.150
check "ISP: pptpd on 10.0.0.1:1723" isp_pptpd
check "ISP: the router ends its checks" isp_wait_router 100
check "ISP: its pppd ran MPPE 128-bit stateless with the router" eval \
	'isp_log | grep -q "pppd.*MPPE 128-bit stateless compression enabled"'
note "isp: $(isp_log | grep -c 'control connection started') PPTP control connections, calls from" \
	"$(isp_log | sed -n 's/.*CTRL: Client \([0-9.]*\) control connection started.*/\1/p' | sort -u | tr '\n' ' ')"
isp_console
