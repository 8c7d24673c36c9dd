#!/bin/bash
# sandbox.sh [OPTIONS] [--] [COMMAND [ARGS...]]
#
# Runs COMMAND (default: an interactive shell) as root of a throw-away router:
# its own mount, PID, network, UTS and IPC namespaces, a copy-on-write root
# holding our install tree, fake host-global tunables, and recording stand-ins
# first in PATH. Exits with COMMAND's status, 125 if the sandbox could not be
# set up, 99 if the host guard saw a host value change. Must run as root.
#
# Options
#   --tree DIR            install tree (DESTDIR of `cmake --install`) laid over
#                         the root; default $SANDBOX_TREE. Its bin/sbin/lib go
#                         to usr/... on a merged-/usr host. Without a tree the
#                         host's service, rc, nvram, ... are hidden all the same.
#   --userns              run inside a user namespace whose root is host uid
#                         --userns-uid (default 65534): the kernel itself refuses
#                         to set the clock, console level, load modules, ...
#   --userns-uid UID      host uid of the namespace's root (0 is refused)
#   --standin NAME[,NAME] recording stand-in for NAME (repeatable)
#   --standins DIR        copy DIR's ready-made stand-ins (repeatable)
#   --bind HOST[:INNER]   bind a host file or directory, writable (INNER defaults
#                         to HOST, refused under /tmp, /var, /jffs, /nvram, ...)
#   --ro-bind HOST[:INNER]  same, read-only
#   --env NAME=VALUE      set a variable inside; --env NAME copies the host's
#   --chdir DIR           working directory inside (default: /run/.sandbox/cwd,
#                         the caller's working directory, read-only)
#   --hostname NAME       host name inside (default: sandbox)
#   --shell               interactive shell (also when COMMAND is missing)
#
# Inside: PATH=/run/.sandbox/standins:/sbin:/usr/sbin:/bin:/usr/bin:...,
# STANDIN_LOG=/tmp/.standins.log, STANDIN_DIR=/tmp/.standins.d (behaviour
# files), SANDBOX=1, SANDBOX_USERNS=0|1, SANDBOX_DIR=/run/.sandbox (holds
# lib.sh and the stand-in recorder). The environment is otherwise clean.
# See README.md beside this file for the layout and its limits.
#
# One file, three roles: run on the host it checks, snapshots the host and
# starts stage A; stage A (PID 1 of the new namespaces, still host root) builds
# the new root and pivots into it; stage B enters the network namespace (and
# the user namespace with --userns), mounts sysfs and runs COMMAND.

SB_INNER=/run/.sandbox
SB_FAKE_CLASSES=(leds gpio mtd ieee80211)
# Host binaries the firmware tree replaces: hidden when the tree lacks them.
SB_SHADOWED=(service rc nvram startservice stopservice startservice_f startservices stopservices)
# Writable tmpfs mounts; the other firmware paths (/nvram /mmc /sd /etc/config
# /usr/local/etc/config) are new, empty directories of the copy-on-write root.
SB_TMPFS=(tmp var jffs opt run dev)
SB_NEW_DIRS=(jffs nvram mmc sd etc/config usr/local/etc/config)
# Capabilities the command never gets in the root variant: they reach the
# host's clock, kernel log level and modules through syscalls no fake covers.
SB_DROP_CAPS=-sys_time,-sys_module,-syslog,-wake_alarm,-sys_rawio

sb_fail() {
  printf 'sandbox: %s\n' "$*" >&2
  exit 125
}

# ---------------------------------------------------------------- host side

sb_usage() {
  sed -n '2,/^# See README/{s/^# \{0,1\}//;p}' "$0"
}

sb_need_tools() {
  local -A pkg_of=([unshare]=util-linux [setpriv]=util-linux [pivot_root]=util-linux
    [mount]=mount [umount]=mount [ip]=iproute2 [perl]=perl-base [hostname]=hostname)
  local tool missing=()
  for tool in "${!pkg_of[@]}"; do
    command -v "$tool" >/dev/null || missing+=("${pkg_of[$tool]}")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "sandbox: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${missing[@]}" >&2 ||
    { apt-get update >&2 && apt-get install -y --no-install-recommends "${missing[@]}" >&2; } ||
    sb_fail "cannot install ${missing[*]}"
}

# True if PATH lies in the router's own tree (/tmp, /var, /jffs, /nvram, ...,
# /proc, /sys): a host path there must never appear inside, where the firmware
# expects only what it made itself.
sb_router_path() {
  local p=$1 d
  for d in "${SB_TMPFS[@]}" "${SB_NEW_DIRS[@]}" proc sys; do
    case $p/ in "/$d/"*) return 0 ;; esac
  done
  return 1
}

sb_main() {
  local here tree=${SANDBOX_TREE:-} userns=0 uid=65534 chdir= cwd= hostname=sandbox
  local -a binds=() envs=() standins=() standin_dirs=()
  local spec host inner mode name shell=0
  local -a names
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

  while [ $# -gt 0 ]; do
    case $1 in
      --tree) tree=${2:?--tree needs a directory}; shift 2 ;;
      --userns) userns=1; shift ;;
      --userns-uid) uid=${2:?--userns-uid needs a number}; shift 2 ;;
      --standin)
        IFS=', ' read -r -a names <<< "${2:?--standin needs a name}"
        standins+=("${names[@]}"); shift 2 ;;
      --standins) standin_dirs+=("${2:?--standins needs a directory}"); shift 2 ;;
      --bind|--ro-bind)
        mode=rw; [ "$1" = --ro-bind ] && mode=ro
        spec=${2:?$1 needs HOST[:INNER]}
        host=${spec%%:*} inner=${spec#*:}
        if [[ $spec != *:* ]]; then
          inner=$host
          ! sb_router_path "$inner" ||
            sb_fail "$1 $spec: would appear in the router's own tree; give HOST:INNER"
        fi
        binds+=("$mode" "$host" "$inner"); shift 2 ;;
      --env)
        spec=${2:?--env needs NAME=VALUE or NAME}
        [[ $spec == *=* ]] || spec=$spec=${!spec-}
        envs+=("$spec"); shift 2 ;;
      --chdir) chdir=${2:?--chdir needs a directory}; shift 2 ;;
      --hostname) hostname=${2:?--hostname needs a name}; shift 2 ;;
      --shell) shell=1; shift ;;
      -h|--help) sb_usage; exit 0 ;;
      --) shift; break ;;
      -*) sb_fail "unknown option $1 (see --help)" ;;
      *) break ;;
    esac
  done

  [ "$shell" = 0 ] || set --
  [ "$EUID" -eq 0 ] || sb_fail "must run as root (it builds namespaces and mounts)"
  [[ $uid =~ ^[0-9]+$ ]] || sb_fail "--userns-uid: not a number: $uid"
  if [ -n "$tree" ]; then
    [ -d "$tree" ] || sb_fail "--tree: no directory $tree"
    tree=$(cd "$tree" && pwd)
  fi
  for name in "${standins[@]}"; do
    [[ $name =~ ^[A-Za-z0-9_.+-]+$ ]] || sb_fail "--standin: bad name '$name'"
  done
  for spec in "${standin_dirs[@]}"; do
    [ -d "$spec" ] || sb_fail "--standins: no directory $spec"
  done
  for spec in "${envs[@]}"; do
    [[ ${spec%%=*} =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || sb_fail "--env: bad name in '$spec'"
  done
  local i
  for (( i = 0; i < ${#binds[@]}; i += 3 )); do
    host=${binds[i+1]} inner=${binds[i+2]}
    [ -e "$host" ] || sb_fail "bind: no such host path $host"
    [[ $inner == /* ]] || sb_fail "bind: inner path must be absolute: $inner"
    case $host in /sys|/sys/*) sb_fail "bind: host paths under /sys cannot be bound: $host" ;; esac
    [[ $host$inner != *[$'\t\n']* ]] || sb_fail "bind: no tabs or newlines in paths"
    binds[i+1]=$(realpath -- "$host")
  done
  # The caller's working directory is seen read-only at $SB_INNER/cwd and the
  # command starts there: at its own path it could land in the router's /tmp
  # or /var (a checkout under /var/tmp) before the code under test made them.
  if [ -z "$chdir" ]; then
    cwd=$(pwd -P)
    case $cwd/ in
      //|/proc/*|/sys/*|/dev/*) cwd= chdir=/ ;;
      *[$'\t\n']*) sb_fail "no tabs or newlines in the working directory's path" ;;
      *) chdir=$SB_INNER/cwd ;;
    esac
  fi

  sb_need_tools
  . "$here/guard.sh"

  export _SB_CONF
  _SB_CONF=$(
    SB_SRC=$here SB_TREE=$tree SB_USERNS=$userns SB_UID=$uid SB_CWD=$cwd SB_CHDIR=$chdir
    SB_HOSTNAME=$hostname
    SB_BINDS=("${binds[@]}") SB_ENVS=("${envs[@]}") SB_STANDINS=("${standins[@]}")
    SB_STANDIN_DIRS=("${standin_dirs[@]}")
    [ -n "${TERM:-}" ] && SB_ENVS=("TERM=$TERM" "${SB_ENVS[@]}")
    declare -p SB_SRC SB_TREE SB_USERNS SB_UID SB_CWD SB_CHDIR SB_HOSTNAME SB_BINDS SB_ENVS \
      SB_STANDINS SB_STANDIN_DIRS
  )

  local before after rc=0 child signalled=
  before=$(guard_snapshot)

  # The namespaces die with this script: unshare gets SIGKILL when we go, and
  # takes PID 1 of the sandbox (and so every process in it) with it.
  # The command gets our stdin (a closed one becomes /dev/null): saved as fd 3,
  # as bash gives a background job /dev/null.
  if [ -e /proc/self/fd/0 ]; then exec 3<&0; else exec 3</dev/null; fi
  setpriv --pdeathsig KILL -- unshare --mount --pid --fork --kill-child --mount-proc \
    --propagation private -- /bin/bash "$here/sandbox.sh" --_stage-a "$@" <&3 3<&- &
  child=$!
  exec 3<&-
  # unshare --fork ignores SIGINT and SIGTERM: a signal to us ends the
  # sandbox with SIGKILL to unshare, which passes it on to PID 1.
  trap 'signalled=130; kill -KILL "$child" 2>/dev/null' INT
  trap 'signalled=143; kill -KILL "$child" 2>/dev/null' TERM
  trap 'signalled=129; kill -KILL "$child" 2>/dev/null' HUP
  while :; do
    { wait "$child"; } 2>/dev/null && rc=0 || rc=$?  # no "Killed" notice
    kill -0 "$child" 2>/dev/null || break
  done
  trap - INT TERM HUP
  [ -z "$signalled" ] || rc=$signalled

  after=$(guard_snapshot)
  if [ -n "${SANDBOX_GUARD_TAMPER:-}" ]; then
    # Self-test hook: pretend that the host value SANDBOX_GUARD_TAMPER changed.
    after=$(printf '%s\n' "$after" | awk -F '\t' -v OFS='\t' -v k="$SANDBOX_GUARD_TAMPER" '
      $1 == k { $2 = (k == "clock-offset") ? sprintf("%.0f", $2 + 5000) : $2 "+tampered"; hit = 1 }
      { print } END { if (!hit) print k, "tampered" }')
  fi
  if ! guard_compare "$before" "$after"; then
    echo "sandbox: the host changed during the run (see above); command status was $rc" >&2
    exit 99
  fi
  exit "$rc"
}

# ---------------------------------------------------------------- stage A
# PID 1 of the new PID and mount namespaces, host root, host network. Builds
# the new root under a staging tmpfs laid over the host's /sys (nothing of the
# host's /sys is needed here, and no host path a test may bind lives there).
# The mounts themselves are one plan for mounts.pl.

sb_copy_tree() {
  local src=$1 dst=$2 e name target
  for e in "$src"/* "$src"/.[!.]*; do
    [ -e "$e" ] || [ -L "$e" ] || continue
    name=${e##*/}
    case $name in
      bin|sbin|lib|lib32|lib64|libx32)
        # Merged /usr: /sbin is a link to usr/sbin, so the tree's sbin goes there.
        if [ -L "/$name" ]; then target=$(readlink "/$name"); name=${target#/}; fi ;;
    esac
    if [ -d "$e" ] && [ ! -L "$e" ]; then
      mkdir -p "$dst/$name"
      cp -R --preserve=mode,timestamps,links -- "$e"/. "$dst/$name"/
    else
      cp -P --preserve=mode,timestamps -- "$e" "$dst/$name"
    fi
  done
}

sb_stage_a() {
  eval "$_SB_CONF"
  unset _SB_CONF
  set -e
  trap 'sb_fail "setup failed (line $LINENO): $BASH_COMMAND"' ERR

  local S=/sys R=/sys/root U=$SB_UID own='' lower=/ ovl='' d n i f dst
  local B=$R$SB_INNER T=$'\t' plan
  [ "$SB_USERNS" = 1 ] && own=,uid=$U,gid=$U

  mount -t tmpfs -o mode=755 sandbox-stage $S
  d=("${SB_NEW_DIRS[@]/#/$S/upper/}")
  mkdir -p $S/upper $S/work $S/lower $R $S/sysctl $S/irq "${d[@]}"

  # Fake /proc/sys (all but net) and /proc/irq: copies of the current values,
  # taken in the background while the root is built.
  (
    set +e
    cd /proc/sys
    d=()
    for f in *; do [ "$f" = net ] || d+=("$f"); done
    cp -r "${d[@]}" $S/sysctl/ 2>/dev/null
    [ "$SB_USERNS" = 1 ] && chown -R "$U:$U" $S/sysctl
    : > $S/sysctl.copied
  ) &
  (
    set +e
    cp -r /proc/irq/. $S/irq/ 2>/dev/null
    [ "$SB_USERNS" = 1 ] && chown -R "$U:$U" $S/irq
    : > $S/irq.copied
  ) &

  # Upper layer: the install tree, the firmware's own directories, and
  # whiteouts hiding host programs of the same names.
  [ -n "$SB_TREE" ] && sb_copy_tree "$SB_TREE" $S/upper
  for n in "${SB_SHADOWED[@]}"; do
    for d in sbin usr/sbin bin usr/bin; do
      f=$S/upper/$d/$n
      if [ ! -L "/$d" ] && [ -e "/$d/$n" ] && [ ! -e "$f" ] && [ ! -L "$f" ]; then
        mkdir -p "${f%/*}"
        mknod "$f" c 0 0
      fi
    done
  done

  plan=
  if [ "$SB_USERNS" = 1 ]; then
    # Everything we create belongs to the namespace's root; the host's own
    # files reach it through an idmapped lower layer.
    chown -R "$U:$U" $S/upper
    plan+="idbind$T$U$T/$T$S/lower"$'\n'
    lower=$S/lower
    # Set-uid-root programs of the host show as set-uid to $U here: that
    # would drop stage A's own privileges, and root inside needs none.
    ovl=nosuid,
  fi
  plan+="fs${T}overlay${T}sandbox-root$T$R$T${ovl}lowerdir=$lower,upperdir=$S/upper,workdir=$S/work"$'\n'
  for d in "${SB_TMPFS[@]}"; do
    [ "$d" = tmp ] && f=1777 || f=755
    plan+="fs${T}tmpfs${T}sandbox-$d$T$R/$d${T}mode=$f$own"$'\n'
  done

  # /dev: the harmless nodes of the host only; console and kmsg are files.
  for n in null zero full random urandom tty net/tun; do
    [ -c "/dev/$n" ] || continue
    [ "$n" = net/tun ] && plan+="mkdir$T$R/dev/net${T}755"$'\n'
    plan+="file$T$R/dev/$n${T}666"$'\n'"bind$T/dev/$n$T$R/dev/$n"$'\n'
  done
  plan+="mkdir$T$R/dev/shm${T}1777
mkdir$T$R/dev/pts${T}755
fs${T}devpts${T}sandbox-devpts$T$R/dev/pts${T}ptmxmode=0666,mode=0620
symlink$T/proc/self/fd$T$R/dev/fd
symlink${T}fd/0$T$R/dev/stdin
symlink${T}fd/1$T$R/dev/stdout
symlink${T}fd/2$T$R/dev/stderr
symlink${T}pts/ptmx$T$R/dev/ptmx
file$T$R/dev/console${T}666
file$T$R/dev/kmsg${T}666
"
  # The sandbox's own files: this directory read-only, the stand-ins, and
  # mount points for the binds (made in stage B, where they go).
  plan+="mkdir$T$B/src${T}755
bind$T$SB_SRC$T$B/src${T}ro
mkdir$T$B/standins${T}755
mkdir$T$B/binds${T}755
symlink${T}src/lib.sh$T$B/lib.sh
symlink${T}src/standin$T$B/standin
"
  for n in "${SB_STANDINS[@]}"; do
    plan+="symlink$T../src/standin$T$B/standins/$n"$'\n'
  done
  if [ -n "$SB_CWD" ]; then
    plan+="mkdir$T$B/cwd${T}755"$'\n'
    if [ "$SB_USERNS" = 1 ]; then plan+="idbind$T$U$T$SB_CWD$T$B/cwd${T}ro"$'\n'
    else plan+="bind$T$SB_CWD$T$B/cwd${T}ro"$'\n'
    fi
  fi
  for (( i = 0; i < ${#SB_BINDS[@]}; i += 3 )); do
    dst=$B/binds/$i
    if [ -d "${SB_BINDS[i+1]}" ]; then plan+="mkdir$T$dst${T}755"$'\n'; else plan+="file$T$dst${T}644"$'\n'; fi
    if [ "$SB_USERNS" = 1 ]; then
      plan+="idbind$T$U$T${SB_BINDS[i+1]}$T$dst$T${SB_BINDS[i]}"$'\n'
    else
      plan+="bind$T${SB_BINDS[i+1]}$T$dst$T${SB_BINDS[i]}"$'\n'
    fi
  done

  # procfs of the new PID namespace; fake tunables over it, but the
  # per-namespace ones (net, host and domain name) stay real.
  plan+="fs${T}proc${T}proc$T$R/proc$T-
await$T$S/sysctl.copied
await$T$S/irq.copied
mkdir$T$S/sysctl/net${T}755
bind$T$S/sysctl$T$R/proc/sys
bind$T/proc/sys/net$T$R/proc/sys/net
bind$T/proc/sys/kernel/hostname$T$R/proc/sys/kernel/hostname
bind$T/proc/sys/kernel/domainname$T$R/proc/sys/kernel/domainname
bind$T$S/irq$T$R/proc/irq
"
  if [ -e /proc/sysrq-trigger ]; then
    plan+="file$T$S/sysrq-trigger${T}644"$'\n'"bind$T$S/sysrq-trigger$T$R/proc/sysrq-trigger"$'\n'
  fi
  # A sysfs of the host's network namespace, covered in stage B. In a user
  # namespace the kernel mounts a new sysfs only where one is fully visible.
  plan+="fs${T}sysfs${T}sandbox-sysfs$T$R/sys$T-"$'\n'

  perl "$SB_SRC/mounts.pl" <<< "$plan"

  for d in "${SB_STANDIN_DIRS[@]}"; do cp -R --preserve=mode,links -- "$d"/. $B/standins/; done
  declare -p SB_USERNS SB_CHDIR SB_HOSTNAME SB_BINDS SB_ENVS > $B/conf
  f=; [ "$SB_USERNS" = 1 ] && f=/userns
  printf '%s\n' '[ -r /etc/bash.bashrc ] && . /etc/bash.bashrc' '[ -r ~/.bashrc ] && . ~/.bashrc' \
    "PS1='(sandbox$f) \\h:\\w\\\$ '" > $B/bashrc

  cd $R
  pivot_root . .
  umount -l .
  cd /

  trap - ERR
  set +e
  if [ "$SB_USERNS" = 1 ]; then
    setpriv --reuid="$U" --regid="$U" --clear-groups -- \
      unshare --user --map-root-user --mount --net --uts --ipc -- \
      /bin/bash $SB_INNER/src/sandbox.sh --_stage-b "$@"
  else
    unshare --net --uts --ipc -- /bin/bash $SB_INNER/src/sandbox.sh --_stage-b "$@"
  fi
  exit
}

# ---------------------------------------------------------------- stage B
# In the new network and UTS namespaces (and user namespace with --userns).

sb_stage_b() {
  . $SB_INNER/conf
  set -e
  trap 'sb_fail "setup failed (line $LINENO): $BASH_COMMAND"' ERR
  local outside fakes i src inner T=$'\t' plan
  local B=$SB_INNER

  if [ "$SB_USERNS" = 1 ]; then
    while read -r _ outside _; do
      [ "$outside" != 0 ] || sb_fail "refusing --userns: root inside would be host uid 0 (uid_map: $(tr -s ' ' < /proc/self/uid_map))"
    done < /proc/self/uid_map
  fi

  # sysfs of this network namespace: read-only but for the network devices;
  # /sys/class a tmpfs of bound real classes plus empty fake ones.
  fakes=${SB_FAKE_CLASSES[*]}
  plan="fs${T}sysfs${T}sandbox-sysfs$T/sys$T-
bind$T/sys/devices/virtual/net$T/sys/devices/virtual/net
ro$T/sys
classes$T/sys/class$T${fakes// /,}
"
  for (( i = 0; i < ${#SB_BINDS[@]}; i += 3 )); do
    src=$B/binds/$i inner=${SB_BINDS[i+2]}
    if [ -d "$src" ]; then
      plan+="mkdir$T$inner${T}755"$'\n'
    else
      plan+="mkdir$T${inner%/*}/${T}755"$'\n'"file$T$inner${T}644"$'\n'
    fi
    plan+="bind$T$src$T$inner"$'\n'
  done
  plan+="lo-up"$'\n'
  perl $B/src/mounts.pl <<< "$plan"

  if [ "$SB_USERNS" = 1 ]; then
    hostname "$SB_HOSTNAME"     # /proc/sys/kernel/hostname belongs to host root
  else
    printf '%s' "$SB_HOSTNAME" > /proc/sys/kernel/hostname
  fi
  cd "$SB_CHDIR" 2>/dev/null || cd /

  local -a env=(
    "PATH=$B/standins:/sbin:/usr/sbin:/bin:/usr/bin:/usr/local/sbin:/usr/local/bin"
    HOME=/root USER=root LOGNAME=root SHELL=/bin/bash LANG=C.UTF-8
    SANDBOX=1 SANDBOX_USERNS="$SB_USERNS" "SANDBOX_DIR=$B"
    STANDIN_LOG=/tmp/.standins.log STANDIN_DIR=/tmp/.standins.d
    "${SB_ENVS[@]}"
  )
  [ $# -gt 0 ] || set -- /bin/bash --rcfile $B/bashrc -i

  trap - ERR
  set +e
  if [ "$SB_USERNS" = 1 ]; then
    exec env -i "${env[@]}" "$@"
  fi
  exec setpriv --bounding-set="$SB_DROP_CAPS" -- env -i "${env[@]}" "$@"
}

# SANDBOX_TRACE=1: trace every stage with timestamps (to stderr).
if [ -n "${SANDBOX_TRACE:-}" ]; then PS4='+ ${EPOCHREALTIME} '; set -x; fi
case ${1-} in
  --_stage-a) shift; sb_stage_a "$@" ;;
  --_stage-b) shift; sb_stage_b "$@" ;;
  *) sb_main "$@" ;;
esac
