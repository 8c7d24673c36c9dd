# The install tree's links: /sbin/rc, our helper programs (redial, listen)
# and one per main routine of the service table, as the executable lists them
# (service --list-main, which the install step reads) and as its usage shows
# them.
. "$SANDBOX_DIR/lib.sh"

service --list-main > /tmp/list 2> /tmp/err
expect_eq "--list-main: status" 0 "$?"
expect_eq "--list-main: stderr" "" "$(cat /tmp/err)"
check "--list-main lists something" test -s /tmp/list
usage_mains=$(service | sed -n '/^List of main routines:$/,$ s/^\t\([a-z0-9_]*\)\t.*\[main\]$/\1/p')
expect_eq "--list-main lists the usage's main routines" "$usage_mains" "$(cat /tmp/list)"
expect_eq "--list-main is not in the usage" "" "$(service | grep -e --list-main)"

links=$(find /sbin/ -maxdepth 1 -type l -lname service -printf '%f\n' | sort)
expect_eq "a link to service per main routine, rc, redial and listen" "$( (cat /tmp/list; echo rc; echo redial; echo listen) | sort)" "$links"
finish
