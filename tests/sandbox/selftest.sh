#!/bin/bash
# selftest.sh [--userns | --all]: proves the sandbox isolates what it claims.
# Default: the root variant; --userns: the user-namespace variant; --all: both.
# Runs as root on the host; the inner scenarios are this file again, run in
# the sandbox with --inside NAME. Nothing here changes the host, even with a
# broken sandbox: an inner scenario first proves it is in namespaces of its
# own and writes only to paths it has seen on fake file systems.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"
SB=$here/sandbox.sh
INNER_SELF=/run/.sandbox/src/selftest.sh

# ------------------------------------------------------------ inside the sandbox

# Current selection of a sysfs choice file such as "always [madvise] never".
selected() { local v; v=$(cat "$1") && v=${v#*[} && printf '%s' "${v%%]*}"; }

# Namespaces and root differ from the host's (HOST_NS_* come from the host).
own_namespaces() {
  local ns host
  for ns in net uts mnt pid ipc; do
    host=HOST_NS_$ns
    [ "$(readlink /proc/self/ns/$ns)" != "${!host}" ] || { echo "the host's $ns namespace"; return 1; }
  done
  [ "$(stat -f -c %T /)" = overlayfs ] || { echo "/ is not the sandbox's overlay"; return 1; }
}

# on_fake PATH TYPE...: PATH is on a file system of one of the TYPEs.
on_fake() {
  local t
  t=$(stat -f -c %T "$1") || return 1
  [[ " ${*:2} " == *" $t "* ]] || { echo "$1 is on $t"; return 1; }
}

require_isolation() {
  local why
  if why=$(own_namespaces); then pass "in namespaces of its own"
  else fail "in namespaces of its own" "$why; no further probes"; finish
  fi
}

empty_writable_dir() {    # table row: PATH
  check "$1 is an empty directory" test -d "$1" -a -z "$(ls -A "$1")"
  check "$1 is a fake" on_fake "$1" tmpfs overlayfs || return 0
  check "$1 is writable" sh -c "touch '$1/.probe' && rm '$1/.probe'"
}

fake_sysctl() {           # table row: NAME HOST_VALUE NEW_VALUE
  local f=/proc/sys/${1//.//}
  expect_eq "$1 starts with the host's value" "$2" "$(cat "$f")"
  check "$1 is in the fake tree" on_fake "$f" tmpfs || return 0
  check "$1 takes a write" sh -c "echo '$3' > $f"
  expect_eq "$1 keeps the written value" "$3" "$(cat "$f")"
}

fake_class() {            # table row: CLASS
  check "/sys/class/$1 is a fake" on_fake "/sys/class/$1" tmpfs || return 0
  check "/sys/class/$1 is empty" test -z "$(ls -A "/sys/class/$1")"
  check "/sys/class/$1 takes fixtures" sh -c \
    "mkdir /sys/class/$1/x0 && echo 1 > /sys/class/$1/x0/value && grep -qx 1 /sys/class/$1/x0/value"
}

inside_common() {
  require_isolation
  expect_eq "only lo in /sys/class/net" lo "$(ls /sys/class/net)"
  check "lo is up" test $(( $(cat /sys/class/net/lo/flags) & 1 )) = 1
  expect_eq "default host name" sandbox "$(hostname)"

  cases empty_writable_dir <<'EOF'
/tmp
/var
/jffs
/nvram
/opt
/mmc
/sd
/etc/config
/usr/local/etc/config
EOF

  expect_eq "/sbin/service is the tree's" "tree-service getmask 1" "$(/sbin/getmask 1)"
  expect_eq "service found first in PATH" /sbin/service "$(command -v service)"
  check "/usr/sbin/service is the same file" cmp /sbin/service /usr/sbin/service

  # ip is a stand-in in this run: the real one is called by its path.
  check "bridge made inside" /usr/sbin/ip link add br0 type bridge
  check "stp_state takes a write" sh -c 'echo 1 > /sys/class/net/br0/bridge/stp_state'
  expect_eq "stp_state reads back" 1 "$(cat /sys/class/net/br0/bridge/stp_state)"
  check "/proc/sys/net is the real, per-namespace one" sh -c \
    'echo 1 > /proc/sys/net/ipv4/ip_forward && test "$(stat -f -c %T /proc/sys/net)" = proc'

  cases fake_sysctl <<EOF
kernel.printk                | $HOST_PRINTK | 1	4	1	7
vm.dirty_writeback_centisecs | $HOST_DIRTY_WB | 1234
kernel.panic                 | $HOST_PANIC  | 42
EOF
  on_fake /proc/sys/vm tmpfs >/dev/null &&
    check "drop_caches lands in the fake" sh -c 'echo 3 > /proc/sys/vm/drop_caches && grep -qx 3 /proc/sys/vm/drop_caches'
  expect_eq "/proc/sys/kernel is a tmpfs" tmpfs "$(stat -f -c %T /proc/sys/kernel)"
  check "host name via /proc is the UTS namespace's" sh -c \
    'hostname probe && test "$(cat /proc/sys/kernel/hostname)" = probe && hostname sandbox'

  cases fake_class <<'EOF'
leds
gpio
mtd
ieee80211
EOF
  local thp=/sys/kernel/mm/transparent_hugepage/enabled
  if [ -e $thp ]; then
    check_fails "global sysfs is read-only" sh -c "echo '$(selected $thp)' > $thp"
  fi

  check "/dev holds no block device" test -z "$(find /dev -type b)"
  check "/dev/console is a plain file" test -f /dev/console
  check "the command is not PID 1" test "$$" -ne 1
  check "only the sandbox's processes are seen" test "$(ls -d /proc/[0-9]* | wc -l)" -lt 20

  # Stand-ins: exact argv, status and behaviour set by the test.
  local -a argv=('a b' "it's" '' 'x"y' $'new\nline' '*' '$HOME' '-n')
  ip "${argv[@]}"
  local -a logged
  eval "logged=($(standin_calls ip | tail -n 1))"
  expect_eq "stand-in logs its name" ip "${logged[0]}"
  expect_eq "stand-in logs the exact argv" "$(declare -p argv | cut -d= -f2-)" \
    "$(argv=("${logged[@]:1}"); declare -p argv | cut -d= -f2-)"
  expect_eq "one line per call" 1 "$(standin_calls ip | wc -l)"
  expect_called "expect_called matches the call" ip "${argv[@]}"
  expect_eq "a stand-in is first in PATH" "$SANDBOX_DIR/standins/ip" "$(command -v ip)"
  check_status "STANDIN_EXIT_name sets the status" 3 env STANDIN_EXIT_brctl=3 brctl show
  mkdir -p "$STANDIN_DIR"
  printf '%s\n' 'echo "brctl says $1"' 'exit 4' > "$STANDIN_DIR/brctl"
  expect_eq "a behaviour file runs with the arguments" "brctl says addbr" "$(brctl addbr br1)"
  check_status "a behaviour file sets the status" 4 brctl addbr br1
  expect_eq "a ready-made stand-in runs" "ready wl" "$(wl status)"
  expect_called "a ready-made stand-in records itself" wl status
  expect_not_called "calls are not invented" nvram

  expect_eq "--env value with spaces" "a b" "$FOO"
  expect_eq "the host's environment stays outside" "" "${SELFTEST_LEAK-}"
  check "--ro-bind fixture is readable" grep -qx fixture /root/fixture
  check_fails "--ro-bind fixture is read-only" sh -c 'echo x > /root/fixture'
  check "--bind result dir is writable" sh -c "echo $SANDBOX_USERNS > /root/out/result"
  check "/etc is writable" sh -c 'echo "10.9.9.9 probe" >> /etc/hosts'
}

inside_root() {
  inside_common
  # Without CAP_SYS_TIME the clock is safe from the root variant too. The
  # probe sets the time it reads: even a broken sandbox would not move it.
  check_fails "setting the clock fails" date -s "@$(date +%s.%N)"
  expect_eq "no CAP_SYS_TIME, CAP_SYS_MODULE, CAP_SYSLOG" 0 \
    "$(( 0x$(awk '/^CapEff/ {print $2}' /proc/self/status) & (1 << 25 | 1 << 16 | 1 << 34) ))"
}

# Started from a host directory under /tmp or /var/tmp (HOST_CWD): the command
# starts in a read-only view of it, and the router's own trees hold nothing,
# least of all that host path.
inside_cwd() {
  require_isolation
  expect_eq "starts in /run/.sandbox/cwd" /run/.sandbox/cwd "$PWD"
  check "sees the working directory's files" test -f marker
  check_fails "the working directory is read-only" touch probe
  expect_eq "/tmp, /var, /jffs, /nvram hold nothing" "" "$(find /tmp /var /jffs /nvram -mindepth 1 2>&1)"
  check "the host path is not inside" test -n "$HOST_CWD" -a ! -e "$HOST_CWD"
}

# Holds a bridge and changed tunables until the host has looked (host_root).
inside_hold() {
  require_isolation
  on_fake /proc/sys/kernel tmpfs && on_fake /proc/sys/vm tmpfs || return
  /usr/sbin/ip link add sbtest0 type bridge &&
    echo 1 > /sys/class/net/sbtest0/bridge/stp_state &&
    echo "1 4 1 7" > /proc/sys/kernel/printk &&
    echo 1234 > /proc/sys/vm/dirty_writeback_centisecs &&
    echo 1 > /proc/sys/net/ipv4/ip_forward &&
    : > /root/sync/ready || return
  local i=0
  while [ ! -e /root/sync/done ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
}

inside_userns() {
  inside_common
  local inside outside count
  read -r inside outside count < /proc/self/uid_map
  expect_eq "root inside is host uid 65534" "0 65534 1" "$inside $outside $count"
  expect_eq "root inside" 0 "$(id -u)"
  check "hostname works in the UTS namespace" sh -c 'hostname x && test "$(uname -n)" = x'
  local out
  out=$(date -s "@$(date +%s.%N)" 2>&1)
  expect_match "setting the clock: EPERM" 'Operation not permitted' "$out"
  out=$(dmesg -n "${HOST_PRINTK%%[!0-9]*}" 2>&1)
  expect_match "console level: EPERM" 'Operation not permitted' "$out"
  check "veth pair" /usr/sbin/ip link add v0 type veth peer name v1
  check "named netns" /usr/sbin/ip netns add peer
  check "tmpfs mount" mount -t tmpfs t /mnt
  expect_eq "host files are root's inside" "0 0" "$(stat -c '%u %g' /etc/hosts)"
}

# ------------------------------------------------------------ on the host

# host_runs CMDLINE: a host process has exactly this command line.
host_runs() {
  local f
  local -a argv
  for f in /proc/[0-9]*/cmdline; do
    { mapfile -d '' argv < "$f"; } 2>/dev/null || continue
    [ "${argv[*]}" = "$1" ] && return 0
  done
  return 1
}

run() {
  "$SB" --tree "$work/tree" --env HOST_NS_net --env HOST_NS_uts --env HOST_NS_mnt \
    --env HOST_NS_pid --env HOST_NS_ipc "$@"
}

guard_cases() {           # table row: NAME SHOULD_FAIL KEY OLD NEW
  local before after rc=0 msg
  before=$(printf 'kernel.printk\t4 4 1 7\nclock-offset\t1000000\ninterface eth0\t1,up\n')
  after=$(printf '%s\n' "$before" | awk -F '\t' -v OFS='\t' -v k="$3" -v v="$5" '
    $1 == k { if (v == "(absent)") next; $2 = v; hit = 1 } { print }
    END { if (!hit && v != "(absent)") print k, v }')
  msg=$(guard_compare "$before" "$after" 2>&1) || rc=$?
  if [ "$2" = yes ]; then
    expect_eq "guard: $1 is caught" 1 "$rc"
    expect_match "guard: $1 is named" "HOST CHANGED: .*${3%% *}" "$msg"
  else
    expect_eq "guard: $1 passes" "0:" "$rc:$msg"
  fi
}

# The library counts failures and fails the run: a scenario of SNIPPET ends
# with SUMMARY and status RC.
lib_cases() {             # table row: NAME SUMMARY RC SNIPPET
  local out rc=0
  out=$(work=$work here=$here bash -c ". \"\$here/lib.sh\"; $4; finish" 2>&1) || rc=$?
  expect_eq "lib: $1" "$2 (status $3)" "$(tail -n 1 <<< "$out") (status $rc)"
}

host_common() {
  local args=(--standin ip,brctl,nvram --standins "$work/ready"
    --env "FOO=a b" --env HOST_PRINTK --env HOST_DIRTY_WB --env HOST_PANIC
    --ro-bind "$work/fixture:/root/fixture" --bind "$work/out:/root/out")
  rm -f "$work/out/result"
  subtests "inside ($1)" run --chdir / "${args[@]}" "${@:3}" -- bash "$INNER_SELF" --inside "$1"
  expect_eq "--bind result reached the host" "$2" "$(cat "$work/out/result" 2>&1)"
  check_fails "the host's /etc/hosts is untouched" grep -q 10.9.9.9 /etc/hosts
  local d
  for d in "$work/cwd" "$varwork/cwd"; do
    # (a subtest's name goes into a sed expression: no slashes)
    subtests "working dir in ${d:1:3} ($1)" in_dir "$d" run "${@:3}" --env HOST_CWD="$d" -- \
      bash "$INNER_SELF" --inside cwd
  done
}

in_dir() { cd "$1" && shift && "$@"; }

host_root() {
  host_common root 0

  # While a sandbox holds a bridge and new tunables, the host shows none of it.
  rm -f "$work/sync/"*
  run --bind "$work/sync:/root/sync" -- bash "$INNER_SELF" --inside hold >/dev/null &
  local pid=$! i=0
  while [ ! -e "$work/sync/ready" ] && [ $i -lt 100 ] && kill -0 $pid 2>/dev/null; do sleep 0.05; i=$((i + 1)); done
  check "the sandbox got its bridge" test -e "$work/sync/ready"
  check_fails "the bridge is not on the host" ip link show sbtest0
  check "no stp_state of it on the host" test ! -e /sys/class/net/sbtest0
  expect_eq "host kernel.printk unchanged" "$HOST_PRINTK" "$(cat /proc/sys/kernel/printk)"
  expect_eq "host dirty_writeback unchanged" "$HOST_DIRTY_WB" "$(cat /proc/sys/vm/dirty_writeback_centisecs)"
  expect_eq "host ip_forward unchanged" "$HOST_FORWARD" "$(cat /proc/sys/net/ipv4/ip_forward)"
  : > "$work/sync/done"
  wait $pid
  expect_eq "that sandbox ended cleanly" 0 $?

  if [ -e /usr/sbin/service ]; then
    check "without a tree the host's service is hidden" "$SB" -- test ! -e /usr/sbin/service
  fi
  # Markers unique to this run: selftests may run side by side.
  local daemon="sleep 987.$$" held="sleep 876.$$"
  "$SB" -- sh -c "$daemon & true"
  check_fails "daemons die with the sandbox" host_runs "$daemon"
  "$SB" -- sleep "876.$$" &
  local i=0 pid=$!
  while ! host_runs "$held" && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
  kill -TERM $pid
  wait $pid
  expect_eq "SIGTERM (a test timeout) ends the sandbox" 143 $?
  # Its processes die with PID 1, a moment after sandbox.sh returns.
  i=0
  while host_runs "$held" && [ $i -lt 40 ]; do sleep 0.05; i=$((i + 1)); done
  check_fails "and every process in it" host_runs "$held"
  expect_eq "stdin reaches the command" hello "$(echo hello | "$SB" -- cat)"
  expect_eq "a closed stdin reads as empty" "" "$("$SB" -- cat <&-)"
  expect_eq "a shell reads commands from stdin" "1 0" \
    "$(printf 'echo $SANDBOX $SANDBOX_USERNS\nexit\n' | "$SB" --shell 2>/dev/null)"

  check_status "exit status 0" 0 "$SB" -- true
  check_status "exit status 7" 7 "$SB" -- sh -c 'exit 7'
  check_status "killed by a signal" 143 "$SB" -- sh -c 'kill -TERM $$'
  check_status "unknown option" 125 "$SB" --bogus -- true
  check_status "missing bind source" 125 "$SB" --bind /nonexistent/x:/x -- true
  check_status "bad stand-in name" 125 "$SB" --standin 'a/b' -- true
  check_status "a bind without INNER under /tmp" 125 "$SB" --ro-bind "$work/fixture" -- true
  check_status "a bind without INNER under /var" 125 "$SB" --bind "$varwork/cwd" -- true
  check_status "missing command" 127 "$SB" -- /nonexistent-command
  if setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$SB"; then
    check_status "refuses to run unprivileged" 125 setpriv --reuid=65534 --regid=65534 --clear-groups "$SB" -- true
  fi

  cases lib_cases <<'EOF'
all checks pass        | 3 passed, 0 failed | 0 | check t true; expect_eq t a a; check_status t 3 sh -c "exit 3"
a failure is counted   | 1 passed, 1 failed | 1 | check t true; check t false
check_fails inverts    | 1 passed, 1 failed | 1 | check_fails t false; check_fails t true
check_status compares  | 0 passed, 1 failed | 1 | check_status t 3 true
expect_file compares   | 1 passed, 2 failed | 1 | echo x > $work/f1; cp $work/f1 $work/f2; echo y > $work/f3; expect_file t $work/f1 $work/f2; expect_file t $work/f1 $work/f3; expect_file t $work/f1 $work/none
expect_match compares  | 1 passed, 1 failed | 1 | expect_match t "^a.c$" abc; expect_match t "^a.c$" abd
subtests adds counts   | 2 passed, 1 failed | 1 | subtests s bash -c ". $here/lib.sh; check a true; check b false; finish"; check c true
subtests needs summary | 0 passed, 1 failed | 1 | subtests s true
no checks at all       | 0 passed, 0 failed | 0 | :
EOF
  cases guard_cases <<'EOF'
# name                 | fails? | key            | old      | new
nothing changed        | no     | kernel.printk  | 4 4 1 7  | 4 4 1 7
clock drift of 1.5 s   | no     | clock-offset   | 1000000  | 1001500
clock set by 3 s       | yes    | clock-offset   | 1000000  | 997000
console level changed  | yes    | kernel.printk  | 4 4 1 7  | 1 4 1 7
interface went down    | yes    | interface eth0 | 1,up     | 0,down
interface added        | yes    | interface br0  | (absent) | 1,up
interface removed      | yes    | interface eth0 | 1,up     | (absent)
EOF
  local out rc=0
  out=$(SANDBOX_GUARD_TAMPER=kernel.hostname "$SB" -- true 2>&1) || rc=$?
  expect_eq "guard fails a run that changed the host" 99 "$rc"
  expect_match "guard names what changed" "HOST CHANGED: kernel.hostname" "$out"
  rc=0
  out=$(SANDBOX_GUARD_TAMPER=clock-offset "$SB" -- true 2>&1) || rc=$?
  expect_eq "guard fails a run that set the clock" 99 "$rc"
  expect_eq "a clean run says nothing" "" "$("$SB" -- true 2>&1)"
}

host_userns() {
  host_common userns 1 --userns
  expect_eq "host files written inside are root's" "0 0" "$(stat -c '%u %g' "$work/out/result")"
  local out rc=0
  out=$("$SB" --userns --userns-uid 0 -- true 2>&1) || rc=$?
  expect_eq "refuses root mapped to host root" 125 "$rc"
  expect_match "says why" "refusing --userns" "$out"
  expect_eq "host name unchanged" "$HOST_NAME" "$(cat /proc/sys/kernel/hostname)"
}

# ------------------------------------------------------------ main

if [ "${1-}" = --inside ]; then
  declare -F "inside_$2" >/dev/null || { echo "selftest.sh: no scenario $2" >&2; exit 2; }
  "inside_$2"
  finish
fi

[ "$EUID" -eq 0 ] || { echo "selftest.sh: run as root" >&2; exit 1; }
part=${1:---root}
case $part in --root|--userns|--all) ;; *) echo "usage: selftest.sh [--userns | --all]" >&2; exit 2 ;; esac

. "$here/guard.sh"
export HOST_PRINTK HOST_DIRTY_WB HOST_PANIC HOST_FORWARD HOST_NAME
HOST_PRINTK=$(cat /proc/sys/kernel/printk)
HOST_DIRTY_WB=$(cat /proc/sys/vm/dirty_writeback_centisecs)
HOST_PANIC=$(cat /proc/sys/kernel/panic)
HOST_FORWARD=$(cat /proc/sys/net/ipv4/ip_forward)
HOST_NAME=$(cat /proc/sys/kernel/hostname)
export SELFTEST_LEAK=1
for ns in net uts mnt pid ipc; do export "HOST_NS_$ns=$(readlink /proc/self/ns/$ns)"; done

# Under /tmp and /var/tmp: a caller's directory there must stay outside.
work=$(mktemp -d /tmp/sandbox-selftest.XXXXXX)
varwork=$(mktemp -d /var/tmp/sandbox-selftest.XXXXXX)
trap 'rm -rf "$work" "$varwork"' EXIT
mkdir -p "$work/cwd" "$varwork/cwd"
touch "$work/cwd/marker" "$varwork/cwd/marker"
# A stand-in install tree: sbin/service and links named after main routines.
mkdir -p "$work/tree/sbin" "$work/ready" "$work/out" "$work/sync"
printf '#!/bin/sh\necho "tree-service ${0##*/} $*"\n' > "$work/tree/sbin/service"
chmod 755 "$work/tree/sbin/service"
for n in rc getmask; do ln -s service "$work/tree/sbin/$n"; done
printf '#!/bin/sh\n"$SANDBOX_DIR/standin" wl "$@"\necho "ready wl"\n' > "$work/ready/wl"
chmod 755 "$work/ready/wl"
echo fixture > "$work/fixture"
chmod 755 "$work" "$work/ready"

case $part in
  --root) host_root ;;
  --userns) host_userns ;;
  --all) host_root; host_userns ;;
esac
finish
