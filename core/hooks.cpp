// User script hooks: the startup, WAN, shutdown and USB scripts from the
// configuration directories and from the settings rc_startup, rc_shutdown,
// rc_usb and rc_custom (written out as hidden files under /tmp).
#include "core/hooks.h"
#include "core/core.h"
#include "platform/leds.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/trust.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Scanned in this order for every hook: flash, SD card, RAM disk, add-ons.
constexpr const char *kConfigDirs[] = {
	"/etc/config",           "/jffs/etc/config", "/mmc/etc/config", "/tmp/etc/config",
	"/usr/local/etc/config", "/sd/etc/config",   "/opt/etc/init.d",
};

// The start/kill form: the letter, two digits, then a name.
bool start_kill_name(const char *name, char letter)
{
	const char set[] = {letter, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '\0'};
	return strlen(name) > 3 && name[0] == letter && strspn(name, set) == 3;
}

bool ends_with(std::string_view s, std::string_view suffix)
{
	return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// /tmp is writable by everyone: a script under it runs as root only when
// nobody else can have written or can still change it. The other directories
// belong to the owner (flash, USB storage, add-ons).
bool trusted_script(const std::string &path)
{
	return path.compare(0, 5, "/tmp/") != 0 || trusted_file(path.c_str(), "hooks");
}

// Runs a hook script (waiting for it) when it may be trusted.
template <class... Args> void run_script(const std::string &path, Args... args)
{
	if (trusted_script(path))
		eval_va(path.c_str(), args...);
}

// /tmp/.<name>, the file a settings script is written to and run from.
std::string settings_script_path(const char *name) { return std::string("/tmp/.") + name; }

// Runs /tmp/.<name> when it exists, whether written now or earlier.
void run_settings_script(const char *name)
{
	std::string path = settings_script_path(name);
	if (f_exists(path.c_str()))
		run_script(path);
}

} // namespace

bool hook_script_wanted(const char *pattern, const char *name, mode_t mode)
{
	if (strcmp(pattern, "K**") == 0 && start_kill_name(name, 'K'))
		return mode & S_IXUSR;
	if (strcmp(pattern, "S**") == 0 && start_kill_name(name, 'S'))
		return mode & S_IXUSR;
	// Anything else, a non-executable file included, goes by its suffix;
	// one that cannot be run simply fails.
	return ends_with(name, pattern);
}

void run_scripts_in_dir(const char *dir, const char *pattern)
{
	dirent **list = nullptr;
	int n = scandir(dir, &list, nullptr, alphasort);
	if (n < 0)
		return;
	bool start_kill = strcmp(pattern, "K**") == 0 || strcmp(pattern, "S**") == 0;
	for (int i = 0; i < n; i++) {
		const char *name = list[i]->d_name;
		// The whole path, never cut: a cut one could name another file.
		std::string path = std::string(dir) + "/" + name;
		mode_t mode = 0;
		struct stat st;
		if (start_kill && stat(path.c_str(), &st) == 0)
			mode = st.st_mode;
		if (hook_script_wanted(pattern, name, mode))
			run_script(path);
		free(list[i]);
	}
	free(list);
}

void run_config_scripts(const char *pattern)
{
	for (const char *dir : kConfigDirs)
		run_scripts_in_dir(dir, pattern);
}

std::string nvram_script_text(std::string_view text)
{
	std::string out;
	out.reserve(text.size() + 10);
	if (text.size() < 3 || text.substr(0, 2) != "#!")
		out = "#!/bin/sh\n";
	// Texts typed into a browser end their lines with CR LF.
	for (char c : text)
		if (c != '\r')
			out += c;
	return out;
}

void write_nvram_script(const char *name)
{
	const char *text = nvram_safe_get(name);
	if (!*text)
		return;
	// /tmp is writable by everyone: a fresh file renamed over the old one,
	// so a planted link or file is replaced, never followed or reused.
	write_file_atomic(settings_script_path(name).c_str(), nvram_script_text(text), 0700);
}

void start_modules() { run_config_scripts(".startup"); }

void stop_modules() {}

void start_modules_wait()
{
	static const char *const kInitScripts[] = {
		"/etc/init.d/rcS",
		"/opt/etc/init.d/rcS",
		"/jffs/etc/init.d/rcS",
		"/mmc/etc/init.d/rcS",
	};
	for (const char *rcs : kInitScripts)
		eval_va(rcs);
	start_modules();
	// Written for the owner's own scripts to run; not run here.
	const char *custom = nvram_safe_get("rc_custom");
	if (*custom)
		write_file_atomic(settings_script_path("rc_custom").c_str(), custom, 0700);
	start_run_rc_startup();
}

void start_run_rc_shutdown()
{
	// Diag LED on: the router is going down.
	led_control(1, LED_ON);
	run_config_scripts("K**");
	write_nvram_script("rc_shutdown");
	run_settings_script("rc_shutdown");
}

void stop_run_rc_shutdown() {}

void start_run_rc_startup()
{
	write_nvram_script("rc_startup");
	run_settings_script("rc_startup");
	run_scripts_in_dir("/opt/etc/init.d", "S**");
}

void stop_run_rc_startup() {}

void start_run_rc_usb()
{
	write_nvram_script("rc_usb");
	std::string path = settings_script_path("rc_usb");
	if (f_exists(path.c_str()))
		run_script(path, nvram_safe_get("usb_reason"), nvram_safe_get("usb_dev"));
	nvram_unset("usb_reason");
	nvram_unset("usb_dev");
}

void stop_run_rc_usb() {}

void start_wanup() { run_config_scripts(".wanup"); }
