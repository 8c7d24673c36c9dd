# The settings store across processes: the nvram tool and its statuses, a
# broken or full store, many writers at once, listings under a writer, the
# order of a commit's syncs and a commit killed at any moment.
. "$SANDBOX_DIR/lib.sh"

# Everything below changes /tmp and mounts over it: never outside the sandbox.
[ "${SANDBOX:-}" = 1 ] || { echo "store.sandbox.sh: runs only inside the sandbox" >&2; exit 125; }

# A sanitizer build starts each process some 15 times slower: fewer rounds there.
asan=0
ldd /sbin/nvram 2>/dev/null | grep -q libasan && asan=1

# The nvram tool's answers.
nvram set a=1 'b=two words' c= 'd=x=y'
expect_eq "get" 1 "$(nvram get a)"
expect_eq "get keeps blanks" "two words" "$(nvram get b)"
expect_eq "value with =" "x=y" "$(nvram get d)"
nvram get nosuch >/tmp/out; expect_eq "get unset: status" 1 $?
nvram get missing set later=b 2>/tmp/err; expect_eq "get unset, then set: status" 1 $?
expect_eq "get unset, then set: the set ran" b "$(nvram get later)"
expect_eq "get unset: nothing on stderr" "" "$(cat /tmp/err)"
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

# A store that cannot be opened or read is a failure (status 3 and a message),
# never an unset key or an empty listing.
broken_store() { # NAME SETUP
	local name=$1 setup=$2 words
	rm -rf /tmp/nvram
	eval "$setup"
	for words in "get a" "show" "set x=1" "unset a" "get a set y=2"; do
		# shellcheck disable=SC2086
		nvram $words >/tmp/out 2>/tmp/err
		expect_eq "$name: nvram $words: status" 3 $?
		expect_match "$name: nvram $words: message" '^nvram: .*\(settings store /tmp/nvram\)' "$(cat /tmp/err)"
		expect_eq "$name: nvram $words: nothing on stdout" "" "$(cat /tmp/out)"
	done
	rm -rf /tmp/nvram
}
cases broken_store <<'TABLE'
run-time path is a file | echo x >/tmp/nvram
data file is garbage    | mkdir /tmp/nvram; head -c 8192 /dev/urandom >/tmp/nvram/data.mdb
TABLE
nvram set back=1
expect_eq "store rebuilt once the path is free" 1 "$(nvram get back)"

# A full /tmp: the store cannot be created, or cannot grow. Both say why and
# fail; what is stored can still be read.
mount -t tmpfs -o size=256k tmpfs /tmp
dd if=/dev/zero of=/tmp/fill bs=4k 2>/dev/null
nvram set a=1 2>/run/err.full
expect_eq "full /tmp, no store yet: status" 3 $?
expect_match "full /tmp, no store yet: message" "^nvram: cannot set a: No space left on device" "$(cat /run/err.full)"
expect_eq "full /tmp, no store yet: no half-built store left" "fill nvram.lock" "$(cd /tmp && echo *)"
rm /tmp/fill
nvram set a=1
dd if=/dev/zero of=/tmp/fill bs=4k 2>/dev/null
nvram set "big=$(head -c 100000 /dev/zero | tr '\0' x)" 2>/run/err.full
expect_eq "full /tmp, store cannot grow: status" 3 $?
expect_match "full /tmp, store cannot grow: message" "^nvram: cannot set big: No space left on device" \
	"$(cat /run/err.full)"
expect_eq "full /tmp: reads still work" 1 "$(nvram get a)"
umount /tmp
rm -rf /tmp/nvram /tmp/nvram.lock

# Listings are one snapshot: writers that set and unset a 30 KB key as fast
# as they can never make show drop the other keys (they sort before and after
# it) or fail.
others=()
for i in $(seq 10 34); do others+=("a$i=v" "z$i=v"); done
nvram set "${others[@]}"
big30=$(head -c 30000 /dev/zero | tr '\0' y)
churn=()
for i in $(seq 1 20); do churn+=(set "big=$big30" unset big); done
writers=()
for w in 1 2; do
	(while :; do nvram "${churn[@]}"; done) &
	writers+=($!)
done
# A listing read in two transactions fails only when a writer lands between
# them, microseconds apart: about one show in a hundred here.
shows=1000
[ $asan = 0 ] || shows=200
short=0
for i in $(seq 1 $shows); do
	out=$(nvram show 2>/dev/null)
	st=$?
	[ $st = 0 ] || { short=$((short + 1)); echo "show $i: status $st"; continue; }
	n=$(printf '%s\n' "$out" | grep -cE '^[az][0-9]+=v$')
	[ "$n" = 50 ] || { short=$((short + 1)); echo "show $i: $n of 50 keys"; }
done
kill "${writers[@]}"
wait "${writers[@]}" 2>/dev/null
expect_eq "$shows shows under writers of a 30 KB key list every other key" 0 $short
nvram unset big

# Commit durability: the temporary image is synced before it is renamed onto
# the image, and the directory is synced after the rename.
check "strace is installed" command -v strace
strace -f -o /tmp/commit.trace -e trace=openat,fsync,fdatasync,rename,renameat,renameat2 nvram commit
order=$(awk '
	/openat\(/ && /= [0-9]+$/ { if (match($0, /"[^"]*"/)) path[$NF] = substr($0, RSTART + 1, RLENGTH - 2) }
	/f(data)?sync\([0-9]+\)/ {
		match($0, /sync\([0-9]+/); p = path[substr($0, RSTART + 5, RLENGTH - 5)]
		if (p ~ /^\/nvram\/nvram\.img\./) print "sync-temp"; else if (p == "/nvram") print "sync-dir"
	}
	/rename(at2?)?\(/ && /"\/nvram\/nvram\.img\.[^"]*", .*"\/nvram\/nvram\.img"/ && / = 0$/ { print "rename" }
' /tmp/commit.trace | tr '\n' ' ')
expect_eq "commit: temporary image synced, renamed, directory synced" "sync-temp rename sync-dir " "$order"

# Eight writers, 1,000 sets each: own keys and shared keys. Every completed
# set must be visible, shared keys hold one writer's whole value.
sets=1000
[ $asan = 0 ] || sets=150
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
# Kills land anywhere in a whole commit's run time (measured here, so a slow
# sanitizer build is hit in its write too, not only in its start-up).
t0=$(date +%s%N)
nvram commit
span=$((($(date +%s%N) - t0) / 1000))
[ $span -lt 999999 ] || span=999999
rounds=40
committed=0
bad=0
killed=0
for g in $(seq 1 $rounds); do
	args=()
	for i in $(seq 1 300); do args+=("k$i=gen$g-$big"); done
	nvram set "${args[@]}" gen=$g
	nvram commit & pid=$!
	sleep "$(printf '0.%06d' $((RANDOM * span / 32768)))"
	kill -9 $pid 2>/dev/null || true
	if wait $pid 2>/dev/null; then committed=$g; else killed=$((killed + 1)); fi
	rm -rf /tmp/nvram   # reboot: the run-time store is rebuilt from the image
	got=$(nvram get gen)
	# Lost settings read as an empty generation: that fails the round too.
	case $got in
	'' | *[!0-9]*) bad=1; echo "round $g: gen '$got': the settings are lost"; continue ;;
	esac
	if [ "$got" -lt "$committed" ] || [ "$got" -gt "$g" ]; then bad=1; echo "round $g: gen $got"; fi
	whole=$(nvram show 2>/dev/null | grep -c "^k[0-9]*=gen$got-" || true)
	[ "$whole" = 300 ] || { bad=1; echo "round $g: $whole of 300 keys of generation $got"; }
	# carry on from what survived
	[ "$got" = "$g" ] && committed=$g
done
echo "# $killed of $rounds commits were killed before they finished"
expect_eq "killed commits leave the old or the new image" 0 $bad
check "some commits were really killed" test "$killed" -gt 0
expect_eq "no temporary files left once a commit succeeds" "" \
	"$(nvram commit; ls -A /nvram | grep -v -e "^nvram.img$" -e "^.commit.lock$" || true)"
finish
