// Device initialisation at boot: kernel file systems, /dev, /tmp, board drivers and the factory reset.
#include "core/boot.h"
#include "core/core.h"
#include "platform/board.h"
#include "platform/flash.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Brings the device up in two boot steps and also holds the factory reset. start_devinit mounts
// the kernel file systems and fills the empty /dev and /tmp. start_sysinit adds the board's device
// nodes, then picks one kBoards row, which decides the MAC source, the wireless modules and the
// switch layout. start_devinit has to run first, because its mount over /dev would hide nodes made
// earlier.
struct Node {
	const char *path;
	mode_t type;
	mode_t mode;
	int major, minor;
};

// Everyone opens /dev/null, daemons running as nobody included.
constexpr Node kDevinitNodes[] = {
	{"/dev/console", S_IFCHR, 0644, 5, 1},
	{"/dev/null", S_IFCHR, 0666, 1, 3},
	{"/dev/nvram", S_IFCHR, 0644, 229, 0},
	{"/dev/watchdog", S_IFCHR, 0644, 10, 130},
};

constexpr Node kSysinitNodes[] = {
	{"/dev/mmc", S_IFBLK, 0660, 126, 0},  {"/dev/mmc0", S_IFBLK, 0660, 126, 1},
	{"/dev/mmc1", S_IFBLK, 0660, 126, 2}, {"/dev/mmc2", S_IFBLK, 0660, 126, 3},
	{"/dev/mmc3", S_IFBLK, 0660, 126, 4}, {"/dev/gpio", S_IFCHR, 0644, 252, 0},
};

// Shared directories. Everyone may make a lock in /var/lock, but only its
// owner may remove or replace it: root's locks would otherwise be anybody's
// to break.
constexpr struct {
	// Parents come before children, since make_dir creates a single level: /var/lock precedes
	// /var/lock/subsys.
	const char *path;
	mode_t mode;
} kOpenDirs[] = {
	{"/tmp/var", 0777},   {"/tmp/services", 0777},    {"/tmp/eap_identities", 0777},
	{"/var/lock", 01777}, {"/var/lock/subsys", 0777}, {"/var/log", 0777},
	{"/var/run", 0777},   {"/var/tmp", 0777},
};

constexpr const char *kMt76All =
	"mt76 mt76-connac-lib mt7615-common mt7615e mt76x02-lib mt76x2-common mt76x2e "
	"mt76x0-common mt76x0e mt7603e";
constexpr const char *kRt2800Soc = "rt2x00lib rt2x00mmio rt2x00soc rt2x00pci rt2800lib rt2800mmio rt2800soc";

// One board family: its wireless drivers, switch layout and MAC source.
struct Board {
	int code; // 0: every other board
	const char *modules;
	bool mt76_optional;        // no_mt76=1 drops the modules
	const char *vlan1, *vlan2; // null: no switch setup
	// Switch port numbers. lan[i] is stored as sw_lan<i+1>, so {3, 2, 1, 0} puts port 3 in
	// sw_lan1.
	int wan, lan[4];
	const char *mac_source;
	// Byte offset of the six raw address bytes in mac_source: 4 means bytes 4 to 9.
	long mac_offset;
};

// board_of falls back to the last row, so the row with code 0 must stay at the end and new boards
// go above it.
constexpr Board kBoards[] = {
	{1093900, kMt76All, true, "0 1 2 3 6t", "4 6t", 4, {3, 2, 1, 0}, "/dev/mtdblock/5", 4},
	{1097998, kMt76All, true, "0 1 2 3 6t", "4 6t", 4, {3, 2, 1, 0}, "/dev/mtdblock/5", 4},
	{1102094, kMt76All, true, "0 1 2 3 6t", "4 6t", 4, {3, 2, 1, 0}, "/dev/mtdblock/5", 4},
	{1057039, kMt76All, true, "0 1 2 3 6t", "4 6t", 4, {3, 2, 1, 0}, "/dev/mtdblock/2", 4},
	{58391,
	 "mt76 mt76x02-lib mt76x2-common mt76x2e",
	 false,
	 "1 2 3 4 6t",
	 "0 6t",
	 0,
	 {1, 2, 3, 4},
	 "/dev/mtdblock/2",
	 4},
	{57105, kRt2800Soc, false, nullptr, nullptr, 0, {}, "/dev/mtdblock/2", 4},
	{58129,
	 "rt2x00lib rt2x00mmio rt2x00soc rt2x00pci rt2800lib rt2800mmio rt2800soc mt76 mt76x02-lib "
	 "mt76x0-common mt76x0e",
	 false,
	 nullptr,
	 nullptr,
	 0,
	 {},
	 "/dev/mtdblock/2",
	 40},
	{0,
	 "rt2x00lib rt2x00mmio rt2x00soc rt2x00pci rt2800lib rt2800mmio rt2800soc rt2800pci mt76 mt76x02-lib "
	 "mt76x2-common mt76x2e",
	 false,
	 "0 1 2 3 6t",
	 "5 6t",
	 5,
	 {0, 1, 2, 3},
	 "/dev/mtdblock/2",
	 4},
};

const Board &board_of(int code)
{
	for (const Board &b : kBoards)
		if (b.code == code)
			return b;
	return kBoards[sizeof kBoards / sizeof kBoards[0] - 1];
}

// The mode is set after mknod so that the umask does not change it.
void make_node(const Node &n)
{
	// On an existing path mknod fails and the result is ignored, but the chmod still applies the
	// wanted mode to the node already there.
	mknod(n.path, n.type | n.mode, makedev(n.major, n.minor));
	chmod(n.path, n.mode);
}

// mkdir is subject to the umask, so chmod sets the exact mode afterwards. Unlike make_node, this
// leaves an existing directory's mode alone.
void make_dir(const char *path, mode_t mode)
{
	if (mkdir(path, mode) == 0)
		chmod(path, mode);
}

void default_qdisc()
{
	const char *aqd = nvram_safe_get("svqos_aqd");
	// An unset or unknown svqos_aqd ends up as sfq. The module is loaded before the name is
	// written, so that the kernel knows the scheduler by then.
	const char *sched = !strcmp(aqd, "fq_codel") ? "fq_codel" : !strcmp(aqd, "pie") ? "pie" : "sfq";
	std::string module = std::string("sch_") + sched;
	insmod(module.c_str());
	writeprocsysnet("core/default_qdisc", sched);
	// bbr paces its packets itself and wants fq_codel under it.
	if (nvram_match("tcp_congestion_control", "bbr"))
		writeprocsysnet("core/default_qdisc", "fq_codel");
}

// strspn must cover the whole string: for "mtd0 x=1" it stops at 4 of 8 characters, at the blank,
// so the name is refused. The limit of 31 also keeps "mtddev=" plus the name within the 48 bytes
// of arg in crash_log.
bool valid_mtd_name(const char *s)
{
	size_t n = strlen(s);
	return n >= 1 && n <= 31 &&
	       strspn(s, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") == n;
}

// A partition named "oops" takes precedence, and its number becomes the parameter, for example
// mtddev=3. The mtdoops settings count only when there is no such partition; with neither, no
// module is loaded.
void crash_log()
{
	char arg[48];
	int oops = getMTD("oops");
	if (oops >= 0) {
		snprintf(arg, sizeof arg, "mtddev=%d", oops);
	} else if (nvram_match("mtdoops", "1")) {
		// Anything beyond a device name would add module parameters.
		const char *dev = nvram_safe_get("mtdoops_dev");
		if (!valid_mtd_name(dev)) {
			orvane_loginfo("devinit", "mtdoops_dev is not a device name, crash log not loaded");
			return;
		}
		snprintf(arg, sizeof arg, "mtddev=%s", dev);
	} else {
		return;
	}
	eval_va("insmod", "mtdoops", arg);
}

// If the source cannot be opened or yields fewer than six bytes, eth0 keeps the address it has.
void set_board_mac(const Board &b)
{
	int fd = open(b.mac_source, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return;
	unsigned char m[6];
	ssize_t got = pread(fd, m, sizeof m, b.mac_offset);
	close(fd);
	if (got != static_cast<ssize_t>(sizeof m))
		return;
	// Six hex pairs and five colons make 17 characters, which with the terminator fill the buffer
	// exactly.
	char mac[18];
	snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
	fprintf(stderr, "configure mac address to %s\n", mac);
	// Erased flash reads as all ones, which is no unicast address.
	static const unsigned char erased[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	set_hwaddr("eth0", memcmp(m, erased, sizeof m) == 0 ? "00:11:22:33:44:55" : mac);
}

// For example, "white", "wan", "mode", "link" writes link to /sys/class/leds/white:wan/mode.
void led_write(const char *colour, const char *led, const char *attr, const char *value)
{
	char path[96];
	snprintf(path, sizeof path, "/sys/class/leds/%s:%s/%s", colour, led, attr);
	writestr(path, value);
}

void port_leds()
{
	static const char *colours[] = {"white", "orange"};
	static const char *speed[] = {"0x8", "0x4"};
	static const char *ports[] = {"wan", "lan1", "lan2", "lan3", "lan4"};
	// One bit per switch port, in the order of ports. They follow the 1093900 row of kBoards: wan
	// is port 4, hence 0x10, and lan1 is port 3, hence 0x8. A change to that row's ports needs the
	// same change here.
	static const char *masks[] = {"0x10", "0x8", "0x4", "0x2", "0x1"};
	for (const char *c : colours)
		for (const char *p : ports)
			led_write(c, p, "brightness", "0");
	for (int c = 0; c < 2; c++)
		for (int p = 0; p < 5; p++) {
			// The trigger has to be chosen first, because a LED's trigger-specific attributes
			// exist only while that trigger is active.
			led_write(colours[c], ports[p], "trigger", "switch0");
			led_write(colours[c], ports[p], "port_mask", masks[p]);
			led_write(colours[c], ports[p], "mode", "link");
			led_write(colours[c], ports[p], "speed_mask", speed[c]);
		}
	led_write("white", "wlan2g", "trigger", "phy0radio");
	led_write("white", "wlan5g", "trigger", "phy1radio");
}

// Puts the LAN ports in VLAN 1 and the WAN port in VLAN 2. Port 6, the CPU port, is a tagged
// member of both ("6t"), so one eth0 link carries the two networks and start_sysinit can split
// them again by VLAN ID. Rows without vlan1 leave both the switch and the sw_ settings untouched.
void switch_setup(const Board &b, int code)
{
	if (!b.vlan1)
		return;
	eval_va("swconfig", "dev", "eth0", "set", "reset", "1");
	eval_va("swconfig", "dev", "eth0", "set", "enable_vlan", "1");
	eval_va("swconfig", "dev", "eth0", "vlan", "1", "set", "ports", b.vlan1);
	eval_va("swconfig", "dev", "eth0", "vlan", "2", "set", "ports", b.vlan2);
	// The port lists take effect with this command, so it has to follow them.
	eval_va("swconfig", "dev", "eth0", "set", "apply");
	nvram_seti("sw_cpuport", 6);
	nvram_seti("sw_wan", b.wan);
	for (int i = 0; i < 4; i++)
		nvram_nseti(b.lan[i], "sw_lan%d", i + 1);
	if (code == 1093900)
		port_leds();
}

} // namespace

void start_defaults()
{
	fprintf(stderr, "restore nvram to defaults\n");
	// Clearing first also drops keys that the factory table does not name. load_factory_table does
	// not commit, so the commit has to come last.
	nvram_clear();
	load_factory_table();
	nvram_commit();
}

void start_devinit()
{
	unlink("/etc/nvram/.lock");
	// The order matters: debugfs mounts on a directory inside /sys, and the hotplug write below
	// needs /proc.
	mount("proc", "/proc", "proc", 0, nullptr);
	mount("sysfs", "/sys", "sysfs", 0, nullptr);
	mount("debugfs", "/sys/kernel/debug", "debugfs", 0, nullptr);
	mount("ramfs", "/tmp", "ramfs", 0, nullptr);
	// No kernel hotplug helper: events go to the hotplug daemon.
	writeproc("/proc/sys/kernel/hotplug", "\n");
	// The new file system starts out empty and covers whatever /dev held, so every node and
	// /dev/pts are made after it.
	mount("none", "/dev", "tmpfs", 0, "size=512K");

	make_node(kDevinitNodes[0]);
	make_node(kDevinitNodes[1]);
	make_dir("/dev/pts", 0700);
	make_node(kDevinitNodes[2]);
	make_node(kDevinitNodes[3]);
	mount("devpts", "/dev/pts", "devpts", 0, nullptr);
	mount("devpts", "/proc/bus/usb", "usbfs", 0, nullptr);

	make_dir("/tmp/www", 0700);
	unlink("/tmp/nvram/.lock");
	make_dir("/tmp/nvram", 0700);
	// /tmp was mounted empty above, so its directories have to be made afresh at each boot.
	for (const auto &d : kOpenDirs)
		make_dir(d.path, d.mode);

	fprintf(stderr, "starting hotplug\n");
	eval_va("/etc/hotplug2.startup");
	default_qdisc();
	crash_log();
	fprintf(stderr, "done\n");
}

void start_sysinit()
{
	for (const Node &n : kSysinitNodes)
		make_node(n);
	// Action 8 sets the console log level; the buffer argument is not used for it.
	klogctl(8, nullptr, nvram_geti("console_loglevel"));
	if (!nvram_matchi("disable_watchdog", 1))
		insmod("mt7621_wdt");
	// The kernel refuses a wall clock behind its monotonic clock: 1970 plus
	// the seconds since power-on is as close to 0 as it allows.
	timespec zero = {0, 0};
	if (clock_settime(CLOCK_REALTIME, &zero) != 0 && errno == EINVAL) {
		timespec up;
		clock_gettime(CLOCK_MONOTONIC, &up);
		// The monotonic clock moves on between reading it and setting the wall clock, so a second
		// is added to stay ahead: at 12.7 s of uptime the wall clock is set to 13.7 s.
		up.tv_sec++;
		clock_settime(CLOCK_REALTIME, &up);
	}
	nvram_set("wl0_ifname", "ra0");
	insmod("raeth");
	insmod("rt2880_wdt");

	int code = getRouterBrand();
	const Board &b = board_of(code);
	// Done after the raeth driver is loaded and before the vconfig calls, because a VLAN device
	// takes over the address its parent has when it is created.
	set_board_mac(b);
	std::string modules = "thermal_sys hwmon compat mac80211";
	// no_mt76 has an effect only on rows that set mt76_optional; the four common modules are
	// loaded either way.
	if (!(b.mt76_optional && nvram_match("no_mt76", "1")))
		modules.append(" ").append(b.modules);
	insmod(modules.c_str());
	switch_setup(b, code);
	ifconfig("eth0", IFUP, nullptr, nullptr);

	nvram_default_get("port0vlans", "2");
	for (int i = 1; i <= 4; i++) {
		char key[16];
		snprintf(key, sizeof key, "port%dvlans", i);
		nvram_default_get(key, "1");
	}
	nvram_default_get("port5vlans", "1 2 16000");

	// The naming scheme must be set before the devices are added; it yields vlan1 and vlan2 rather
	// than padded names such as vlan0001. IDs 1 and 2 are the ones switch_setup assigns.
	eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD");
	eval_va("vconfig", "add", "eth0", "1");
	eval_va("vconfig", "add", "eth0", "2");
	char mac[18];
	// Reads the address back from the interface, so the setting holds what eth0 really uses even
	// when set_board_mac changed nothing.
	if (get_hwaddr("eth0", mac))
		nvram_set("et0macaddr_safe", mac);
}
