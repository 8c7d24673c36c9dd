#!/bin/sh
# The ISP of dialup-vdsl on the far end of the router's eth0: a VDSL line's
# two VLANs, IPTV on VLAN 8 (DHCP 10.8.0.100-150 from 10.8.0.1) and the
# PPPoE session on VLAN 7 (pool 10.64.0.10-); on the untagged access network
# 10.0.0.1/24 the dual-access ISP: DHCP 10.0.0.100-150 and a second
# pppoe-server (pool 10.65.0.10-). DNS for isp.test on 10.0.0.1.
# vm: modules 8021q ppp_generic ppp_async pppoe
. /usr/lib/vmtest/isp.sh

check "ISP: access network 10.0.0.1/24 on eth0, the account in the secrets files" isp_up
check "ISP: VLAN 7 (PPPoE) and VLAN 8 (IPTV 10.8.0.1/24) on eth0" eval \
	'isp_vlan 7 10.7.0.1/24 && isp_vlan 8 10.8.0.1/24'
check "ISP: DNS for isp.test on 10.0.0.1" isp_dns
check "ISP: IPTV DHCP on eth0.8" isp_dns eth0.8 10.8.0.100,10.8.0.150
check "ISP: DHCP on the access network" isp_dns eth0 10.0.0.100,10.0.0.150
check "ISP: pppoe-server on VLAN 7 and on the access network" eval \
	'isp_pppoe eth0.7 10.64.0.1 10.64.0.10 && isp_pppoe eth0 10.65.0.1 10.65.0.10'
check "ISP: the router ends its checks" isp_wait_router 100
note "isp: IPTV lease $(isp_leased eth0.8), access lease $(isp_leased eth0);" \
	"$(isp_log | grep -c 'Session [0-9]* created .* on eth0\.7') sessions on VLAN 7," \
	"$(isp_log | grep -c 'Session [0-9]* created .* on eth0 ') on the access network"
isp_console
