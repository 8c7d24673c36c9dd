# The firewall's rule files through the kernel's own check: every golden file
# in tests/firewall/fixtures (and each file given as an argument) goes through
# iptables-legacy-restore --test in this namespace, its lines of extensions the
# host kernel lacks commented out; any other rejection fails, with the line.
# First the checker proves itself on small files: a sound one passes, one
# broken line among sound ones is caught at its number, and an absent
# extension left in is caught too.
. "$SANDBOX_DIR/lib.sh"
. /src/tests/lan/net_fixture.sh
firewall_tools

# accepted NAME FILE: the check passes FILE.
accepted() {
	local out
	if out=$(ipt_test "$2"); then pass "$1"; else fail "$1" "$out"; fi
}

# rejected NAME LINE FILE: the check refuses FILE and names line LINE.
rejected() {
	local out
	if out=$(ipt_test "$3"); then fail "$1" "passed, expected a rejection at line $2"; return; fi
	expect_match "$1" "^Error occurred at line: $2$" "$out"
}

# A rule file in the router's shape: the three tables, user chains, mainline
# matches and targets, and lines of the extensions the host lacks.
cat > /tmp/sound.ipt <<'IPT'
*mangle
:PREROUTING ACCEPT [0:0]
:OUTPUT ACCEPT [0:0]
-A FORWARD -p tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu
COMMIT
*nat
:PREROUTING ACCEPT [0:0]
:POSTROUTING ACCEPT [0:0]
:OUTPUT ACCEPT [0:0]

:upnp - [0:0]
-A PREROUTING -p icmp -d 10.0.0.10 -j DNAT --to-destination 192.168.1.1
-A PREROUTING -p tcp -m tcp -d 10.0.0.10 --dport 8080 -j DNAT --to-destination 192.168.1.50:80
-A PREROUTING -j upnp
-A PREROUTING -d 10.0.0.10 -j TRIGGER --trigger-type dnat
-A POSTROUTING -s 192.168.1.1/24 -o vlan2 -j SNAT --to-source 10.0.0.10
-A POSTROUTING -o br0 -s 192.168.1.1/24 -d 192.168.1.1/24 -j MASQUERADE
COMMIT
*filter
:INPUT ACCEPT [0:0]
:FORWARD ACCEPT [0:0]
:OUTPUT ACCEPT [0:0]
:SECURITY - [0:0]
:tarpit - [0:0]
:trigger_out - [0:0]
-A INPUT -m state --state RELATED,ESTABLISHED -j ACCEPT
-A INPUT -i vlan2 -m psd --psd-weight-threshold 15 --psd-hi-ports-weight 3 -j DROP
-A INPUT -j SECURITY
-A INPUT -j tarpit
-A FORWARD -i vlan2 -o br0 -j TRIGGER --trigger-type in
-A FORWARD -i br0 -j trigger_out
-A FORWARD -i vlan2 -p tcp -m tcp -d 192.168.1.50 --dport 80 -j ACCEPT
-A tarpit -p tcp -j TARPIT
-A tarpit -j DROP
COMMIT
IPT
accepted "checker: a sound file in the router's shape passes" /tmp/sound.ipt
expect_eq "checker: its 4 lines of absent extensions are commented out" 4 \
	"$(ipt_present /tmp/sound.ipt | grep -c '^# absent: ')"
# Line 32 of the file is the port forward's FORWARD rule.
sed '32s/--dport 80/--dport 70000/' /tmp/sound.ipt > /tmp/port.ipt
rejected "checker: port 70000 in a FORWARD rule is caught at its line" 32 /tmp/port.ipt
sed '13s/--to-destination 192.168.1.50:80/--to-destination 192.168.1.50:80 -j ACCEPT/' /tmp/sound.ipt > /tmp/dup.ipt
rejected "checker: a second target in a nat rule is caught at its line" 13 /tmp/dup.ipt
sed '32s/-j ACCEPT$/-j lan2wan/' /tmp/sound.ipt > /tmp/chain.ipt
rejected "checker: a jump to an undeclared chain is caught at its line" 32 /tmp/chain.ipt
# The kernel really lacks them: left in, each is refused.
check_fails "checker: uncommented, the TRIGGER line is refused by the kernel" \
	iptables-legacy-restore --test /tmp/sound.ipt
expect_eq "checker: the file itself is left as it is" 0 "$(grep -c '^# absent' /tmp/sound.ipt)"

# The golden files of the rule builder, then the caller's files.
shopt -s nullglob
files=(/src/tests/firewall/fixtures/*.ipt "$@")
fixtures=(/src/tests/firewall/fixtures/*.ipt)
check "golden rule files present in tests/firewall/fixtures" test "${#fixtures[@]}" -gt 0
for f in "${files[@]}"; do
	if [ ! -s "$f" ]; then
		fail "${f#/src/tests/firewall/} passes iptables-legacy-restore --test" "missing or empty: $f"
		continue
	fi
	accepted "${f#/src/tests/firewall/} passes iptables-legacy-restore --test ($(ipt_present "$f" |
		grep -c '^# absent: ') absent-extension lines left out)" "$f"
done
finish
