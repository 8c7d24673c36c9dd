#!/bin/sh
# The ISP of dialup-pppoe: pppoe-server on the far end of the router's eth0
# (sessions 10.64.0.10-17 from 10.64.0.1) and the provider's DNS on
# 10.0.0.1, which each session is given.
# vm: modules ppp_generic ppp_async pppoe
. /usr/lib/vmtest/isp.sh

check "ISP: access network 10.0.0.1/24 on eth0, the account in the secrets files" isp_up
check "ISP: DNS for isp.test on 10.0.0.1" isp_dns
check "ISP: pppoe-server on eth0" isp_pppoe eth0 10.64.0.1 10.64.0.10
check "ISP: the router ends its checks" isp_wait_router 90
note "isp: $(isp_log | grep -c 'pppoe-server.*Session [0-9]* created') PPPoE sessions created," \
	"$(isp_log | grep -c 'pppoe-server.*Session [0-9]* closed') closed"
isp_console
