# lib.sh: a small test library for scenario scripts (bash), in the sandbox
# or on the host. Source it, run checks, end with `finish`:
#
#   . "$SANDBOX_DIR/lib.sh"
#   check "bridge exists" test -d /sys/class/net/br0
#   expect_eq "stp off" 0 "$(cat /sys/class/net/br0/bridge/stp_state)"
#   finish                       # "N passed, N failed"; status 1 on any failure
#
# Every check prints "ok - NAME" or "FAIL - NAME" with what was wrong, and
# returns 0 or 1 (so `check ... || return` skips what depends on it; do not
# run the checks under `set -e`, or the first failure ends the script).

_lib_passed=0
_lib_failed=0

pass() { _lib_passed=$((_lib_passed + 1)); printf 'ok - %s\n' "$1"; }
fail() {
  _lib_failed=$((_lib_failed + 1))
  printf 'FAIL - %s\n' "$1"
  [ $# -lt 2 ] || printf '%s\n' "${@:2}" | sed 's/^/    /'
  return 1
}

# _run CMD...: runs CMD, its output (both streams) in _out, its status in _rc.
_run() { _rc=0; _out=$("$@" 2>&1) || _rc=$?; }

# check NAME CMD...: CMD exits 0. Its output is shown only on failure.
check() {
  local name=$1; shift; _run "$@"
  if [ "$_rc" -eq 0 ]; then pass "$name"; else fail "$name" "exit $_rc: $*" "$_out"; fi
}

# check_fails NAME CMD...: CMD exits non-zero.
check_fails() {
  local name=$1; shift; _run "$@"
  if [ "$_rc" -ne 0 ]; then pass "$name"; else fail "$name" "succeeded: $*" "$_out"; fi
}

# check_status NAME STATUS CMD...: CMD exits with STATUS.
check_status() {
  local name=$1 want=$2; shift 2; _run "$@"
  if [ "$_rc" -eq "$want" ]; then pass "$name"; else fail "$name" "exit $_rc, expected $want: $*" "$_out"; fi
}

# expect_eq NAME EXPECTED ACTUAL
expect_eq() {
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1" "expected: $2" "actual:   $3"; fi
}

# expect_match NAME REGEX ACTUAL (extended regular expression, anywhere in ACTUAL)
expect_match() {
  if printf '%s' "$3" | grep -Eq -- "$2"; then pass "$1"; else fail "$1" "no match for /$2/ in:" "$3"; fi
}

# expect_file NAME FIXTURE PATH: PATH has exactly FIXTURE's content.
expect_file() {
  local d
  if [ ! -e "$3" ]; then fail "$1" "missing: $3"
  elif d=$(diff -u -- "$2" "$3" 2>&1); then pass "$1"
  else fail "$1" "$d"
  fi
}

# cases FUNC <<'EOF' ... EOF: one call of FUNC per line of the table on stdin,
# fields separated by '|' and trimmed; blank lines and '#' lines are skipped.
#   cases check_sysctl <<'EOF'
#   vm.swappiness        | 10
#   kernel.panic         | 3
#   EOF
cases() {
  local func=$1 line f
  local -a fields
  while IFS= read -r line; do
    [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
    IFS='|' read -r -a fields <<< "$line"
    for f in "${!fields[@]}"; do
      fields[f]=${fields[f]#"${fields[f]%%[![:space:]]*}"}
      fields[f]=${fields[f]%"${fields[f]##*[![:space:]]}"}
    done
    "$func" "${fields[@]}"
  done
}

# Stand-in log (see standin): one line per call, arguments quoted by %q.
# standin_line NAME ARGS...: the line a call NAME ARGS... leaves.
standin_line() {
  local LC_ALL=C line=
  [ $# -gt 1 ] && printf -v line ' %q' "${@:2}"
  printf '%s%s\n' "$1" "$line"
}

# standin_calls [NAME]: the logged calls (of NAME only, if given).
standin_calls() {
  local log=${STANDIN_LOG:-/tmp/.standins.log} line
  [ -f "$log" ] || return 0
  while IFS= read -r line; do
    if [ $# -eq 0 ] || [ "${line%% *}" = "$1" ]; then printf '%s\n' "$line"; fi
  done < "$log"
}

# expect_called NAME CMD ARGS...: the log holds exactly the call CMD ARGS...
expect_called() {
  local name=$1 want
  shift
  want=$(standin_line "$@")
  if standin_calls "$1" | grep -Fxq -- "$want"; then pass "$name"
  else fail "$name" "no call: $want" "calls of $1:" "$(standin_calls "$1")"
  fi
}

# expect_not_called NAME CMD: no call of CMD was logged.
expect_not_called() {
  local calls
  calls=$(standin_calls "$2")
  if [ -z "$calls" ]; then pass "$1"; else fail "$1" "unexpected calls:" "$calls"; fi
}

# subtests NAME CMD...: runs a scenario that ends with `finish` and adds its
# counts to ours; a scenario that dies without its summary line is a failure.
subtests() {
  local name=$1 out rc=0 summary p f
  shift
  out=$("$@" 2>&1) || rc=$?
  printf '%s\n' "$out" | sed "s/^/[$name] /"
  summary=$(printf '%s\n' "$out" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n 1)
  if [ -z "$summary" ]; then
    fail "$name" "no summary line (exit $rc)"
    return
  fi
  p=${summary%% *} f=${summary#*, }
  f=${f%% *}
  _lib_passed=$((_lib_passed + p))
  _lib_failed=$((_lib_failed + f))
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then fail "$name" "exit $rc with no failed check"; fi
}

finish() {
  printf '%s passed, %s failed\n' "$_lib_passed" "$_lib_failed"
  [ "$_lib_failed" -eq 0 ]
  exit
}
