# What a scenario's preinit (run as PID 1 before it hands over to /sbin/init)
# prepares as the router's image would. Sourced from /usr/lib/vmtest.

# insmod_by_name DIR: DIR/insmod loads modules by name, as the router's own
# insmod does (the image's takes paths).
insmod_by_name() {
	mkdir -p "$1" && printf '#!/bin/sh\nexec modprobe "$@"\n' >"$1/insmod" && chmod 755 "$1/insmod"
}

# devinit mounts a fresh /dev and runs /etc/hotplug2.startup: mdev fills it
# with the serial lines (the test tier's control line) and the usual character
# devices. Extra mdev rules (flash, disks) come first, one an argument.
devinit_nodes() {
	{
		for rule in "$@"; do printf '%s\n' "$rule"; done
		printf '%s\n' 'ttyS[0-9] 0:0 660' '(zero|urandom|random|tty|kmsg) 0:0 666' '.* 0:0 600 !'
	} >/etc/mdev.conf
	printf '#!/bin/sh\nmdev -s\n' >/etc/hotplug2.startup
	chmod 755 /etc/hotplug2.startup
}

# devinit_hotplug: the hotplug daemon the router's image runs beside the
# scan, so that nodes of devices that appear later (/dev/ppp once the PPP
# modules load) follow the same rules; after devinit_nodes.
devinit_hotplug() {
	printf '#!/bin/sh\nmdev -s\nmdev -d\n' >/etc/hotplug2.startup
}
