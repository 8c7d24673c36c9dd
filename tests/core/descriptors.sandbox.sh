# Programs the controller starts get descriptors 0-2 only, whatever it holds
# open: a daemon launched by a handler and a hook script written from the
# settings, each run while the store is open and the caller handed the
# controller an extra descriptor (7) without close-on-exec.
. "$SANDBOX_DIR/lib.sh"
mkdir -p /tmp/bin
export PATH=/tmp/bin:$PATH

# The descriptors ls inherited (its own listing left out) into /tmp/fds.<name>.
lister='ls -l /proc/self/fd | awk '\''NR > 1 && $NF !~ "^/proc/[0-9]+/fd$" {print $(NF - 2)}'\'' | sort -n | tr "\n" " "'
printf '#!/bin/sh\n%s > /tmp/fds.${0##*/}\n' "$lister" > /tmp/bin/iptqueue
chmod 755 /tmp/bin/iptqueue

# The probe itself sees the extra descriptor: it would reach a careless child.
sh -c "$lister > /tmp/fds.probe" 7< /etc/hostname
expect_match "the probe sees an inherited descriptor" "^0 1 2 (.* )?7 " "$(cat /tmp/fds.probe)"

service iptqueue start 7< /etc/hostname
expect_eq "a daemon a handler starts" "0 1 2 " "$(cat /tmp/fds.iptqueue 2>&1)"

nvram set rc_startup="$lister > /tmp/fds.rc_startup"
service run_rc_startup start 7< /etc/hostname
expect_eq "a hook script from the settings" "0 1 2 " "$(cat /tmp/fds.rc_startup 2>&1)"
finish
