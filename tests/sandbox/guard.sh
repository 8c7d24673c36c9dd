# Host guard, sourced by sandbox.sh (and by selftest.sh to check the comparison).
#
# A snapshot is a list of "KEY<TAB>VALUE" lines of host-global state that no
# sandbox run may change: host and domain name, the clock (as realtime minus
# boot time), a few kernel tunables, the host's interfaces and its mount table.
# Reads only files and bash variables, so a snapshot costs no process.

# Tunables of the host that the firmware's boot and services write.
GUARD_SYSCTLS=(
  kernel/hostname kernel/domainname kernel/printk kernel/panic
  vm/dirty_writeback_centisecs vm/dirty_expire_centisecs vm/min_free_kbytes
  vm/overcommit_memory net/ipv4/ip_forward net/core/somaxconn
)
# The clock may drift by this much between two snapshots (NTP slews, rounding).
GUARD_CLOCK_TOLERANCE_MS=${GUARD_CLOCK_TOLERANCE_MS:-2000}

guard_snapshot() {
  local key value up rt flags state f mp
  local -A mounts=()
  for key in "${GUARD_SYSCTLS[@]}"; do
    value='(absent)'
    [ -r "/proc/sys/$key" ] && read -r value < "/proc/sys/$key"
    key=${key//\//.}
    printf '%s\t%s\n' "$key" "$value"
  done

  # realtime - boottime in ms: constant unless someone sets the clock.
  read -r up _ < /proc/uptime
  rt=${EPOCHREALTIME/./}
  up=${up/./}
  printf 'clock-offset\t%s\n' $(( rt / 1000 - up * 10 ))

  for f in /sys/class/net/*; do
    [ -e "$f" ] || continue
    flags=0 state=unknown
    read -r flags < "$f/flags" 2>/dev/null || :
    read -r state < "$f/operstate" 2>/dev/null || :
    printf 'interface %s\t%s,%s\n' "${f##*/}" "$(( flags & 1 ? 1 : 0 ))" "$state"
  done

  while read -r _ _ _ _ mp _ ; do
    mounts[$mp]=$(( ${mounts[$mp]:-0} + 1 ))
  done < /proc/self/mountinfo
  for mp in "${!mounts[@]}"; do
    printf 'mount %s\t%s\n' "$mp" "${mounts[$mp]}"
  done
}

# guard_compare BEFORE AFTER: prints one line per changed value to stderr,
# returns 1 if anything changed.
guard_compare() {
  local -A old=() new=()
  local line key changed=0 a b d
  while IFS= read -r line; do [ -n "$line" ] && old[${line%%$'\t'*}]=${line#*$'\t'}; done <<< "$1"
  while IFS= read -r line; do [ -n "$line" ] && new[${line%%$'\t'*}]=${line#*$'\t'}; done <<< "$2"
  # A key in both lists comes round twice; the second time both sides are unset.
  for key in "${!old[@]}" "${!new[@]}"; do
    a=${old[$key]-(absent)} b=${new[$key]-(absent)}
    if [ "$key" = clock-offset ] && [ "$a" != '(absent)' ] && [ "$b" != '(absent)' ]; then
      d=$(( b - a )); d=${d#-}
      if (( d > GUARD_CLOCK_TOLERANCE_MS )); then
        printf 'sandbox: HOST CHANGED: clock-offset: the clock moved by %s ms (tolerance %s ms)\n' \
          "$(( b - a ))" "$GUARD_CLOCK_TOLERANCE_MS" >&2
        changed=1
      fi
    elif [ "$a" != "$b" ]; then
      printf "sandbox: HOST CHANGED: %s: '%s' -> '%s'\n" "$key" "$a" "$b" >&2
      changed=1
    fi
    unset -v 'old[$key]' 'new[$key]'
  done
  return "$changed"
}
