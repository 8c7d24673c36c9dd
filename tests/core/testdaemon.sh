#!/bin/bash
# A firmware daemon for the sandbox tests, named by the link it is run
# through (pidof and killall know it by that name). Like the daemons it
# stands in for it goes to the background at once. How it answers SIGTERM
# comes from /tmp/.testdaemon.d/<name> (one word; default "stays"):
#   stays    ends on SIGTERM
#   ignore   ignores SIGTERM: only SIGKILL ends it
#   late     ends one second after SIGTERM
#   exit     ends at once, as a daemon that dies during its start
# Every start appends "<name> <args>" to /tmp/.testdaemon.log.
name=${0##*/}
mode=stays
[ -f "/tmp/.testdaemon.d/$name" ] && read -r mode < "/tmp/.testdaemon.d/$name"
printf '%s\n' "$name${*:+ $*}" >> /tmp/.testdaemon.log
[ "$mode" = exit ] && exit 0
(
	case $mode in
	ignore) trap '' TERM ;;
	late) trap 'sleep 1; exit 0' TERM ;;
	esac
	while :; do sleep 0.1; done
) < /dev/null > /dev/null 2>&1 &
exit 0
