# The settings store across processes: the nvram tool, many writers at once,
# and a commit killed at any moment.
. "$SANDBOX_DIR/lib.sh"

# The nvram tool's answers.
nvram set a=1 'b=two words' c= 'd=x=y'
expect_eq "get" 1 "$(nvram get a)"
expect_eq "get keeps blanks" "two words" "$(nvram get b)"
expect_eq "value with =" "x=y" "$(nvram get d)"
nvram get nosuch >/tmp/out; expect_eq "get unset: status" 1 $?
nvram set novalue 2>/tmp/err; expect_eq "set without =: status" 2 $?
nvram set '=v' 2>/tmp/err; expect_eq "empty key: status" 2 $?
expect_eq "empty key: message" 'nvram: invalid name "": empty key' "$(cat /tmp/err)"
nvram set 'a b=v' 2>/tmp/err; expect_eq "blank in key: status" 2 $?
nvram frob 2>/dev/null; expect_eq "unknown command: status" 2 $?
nvram 2>/dev/null; expect_eq "no command: status" 2 $?
expect_eq "rejected keys stored nothing" "" "$(nvram show 2>/dev/null | grep -E '^(a b|)=' || true)"
nvram unset a
expect_eq "unset" "" "$(nvram get a || true)"
printf 'line1\nline2\n' > /tmp/v
nvram set "cert=$(cat /tmp/v)"
expect_eq "multi-line value" "$(printf 'line1\nline2')" "$(nvram get cert)"

# Eight writers, 1,000 sets each: own keys and shared keys. Every completed
# set must be visible, shared keys hold one writer's whole value. A sanitizer
# build starts each process some 15 times slower: fewer sets there.
sets=1000
ldd /sbin/nvram 2>/dev/null | grep -q libasan && sets=150
for w in 1 2 3 4 5 6 7 8; do
	( for i in $(seq 1 $sets); do nvram set "w${w}_$i=v$w-$i" "shared$((i % 5))=w$w-$i-end"; done ) &
done
wait
lost=0
nvram show 2>/dev/null > /tmp/all
for w in 1 2 3 4 5 6 7 8; do
	n=$(grep -c "^w${w}_[0-9]*=v$w-[0-9]*$" /tmp/all)
	[ "$n" = $sets ] || { echo "writer $w: $n of $sets"; lost=1; }
done
expect_eq "8 x $sets concurrent sets, none lost" 0 $lost
expect_eq "shared keys whole" 5 "$(grep -cE '^shared[0-4]=w[1-8]-[0-9]+-end$' /tmp/all)"

# kill -9 during commit: after a reboot the store is the last committed image
# or the one being written, never a mix.
rm -rf /tmp/nvram /nvram/nvram.img   # start from an empty store
big=$(head -c 3000 /dev/zero | tr '\0' x)
args=()
for i in $(seq 1 300); do args+=("k$i=gen0-$big"); done
nvram set "${args[@]}" gen=0
nvram commit
committed=0
bad=0
killed=0
for g in $(seq 1 25); do
	args=()
	for i in $(seq 1 300); do args+=("k$i=gen$g-$big"); done
	nvram set "${args[@]}" gen=$g
	nvram commit & pid=$!
	sleep "0.00$((RANDOM % 10))"
	kill -9 $pid 2>/dev/null || true
	if wait $pid 2>/dev/null; then committed=$g; else killed=$((killed + 1)); fi
	rm -rf /tmp/nvram   # reboot: the run-time store is rebuilt from the image
	got=$(nvram get gen)
	if [ "$got" -lt "$committed" ] || [ "$got" -gt "$g" ]; then bad=1; echo "round $g: gen $got"; fi
	mixed=$(nvram show 2>/dev/null | grep '^k[0-9]*=' | grep -vc "^k[0-9]*=gen$got-" || true)
	[ "$mixed" = 0 ] || { bad=1; echo "round $g: $mixed keys of another generation"; }
	# carry on from what survived
	[ "$got" = "$g" ] && committed=$g
done
echo "# $killed of 25 commits were killed before they finished"
expect_eq "killed commits leave the old or the new image" 0 $bad
check "some commits were really killed" test "$killed" -gt 0
expect_eq "no temporary files left once a commit succeeds" "" \
	"$(nvram commit; ls -A /nvram | grep -v -e "^nvram.img$" -e "^.commit.lock$" || true)"
finish
