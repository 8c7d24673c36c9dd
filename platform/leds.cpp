#include "platform/leds.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>

namespace {

const char *role_name(int led)
{
	switch (led) {
	case 0: return "power";
	case 1: return "diag";
	case 4: return "connected";
	case 11: return "wlan0";
	case 12: return "wlan1";
	case 30: return "sec0";
	case 31: return "sec1";
	default: return nullptr;
	}
}

std::string find_led(int led)
{
	const char *set = nvram_nget("led_%d", led);
	if (*set)
		return strchr(set, '/') ? std::string() : std::string(set);
	char fallback[16];
	const char *role = role_name(led);
	if (!role) {
		snprintf(fallback, sizeof fallback, "led%d", led);
		role = fallback;
	}
	std::string suffix = std::string(":") + role;
	std::string found;
	if (DIR *d = opendir("/sys/class/leds")) {
		while (dirent *e = readdir(d)) {
			std::string n = e->d_name;
			if (n.size() > suffix.size() &&
			    n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0 &&
			    (found.empty() || n < found))
				found = n;
		}
		closedir(d);
	}
	return found;
}

} // namespace

void led_control(int led, int state)
{
	std::string name = find_led(led);
	if (name.empty())
		return;
	std::string dir = "/sys/class/leds/" + name + "/";
	if (state == LED_FLASH) {
		writeproc((dir + "trigger").c_str(), "timer");
		return;
	}
	writeproc((dir + "trigger").c_str(), "none");
	std::string max;
	read_text((dir + "max_brightness").c_str(), &max);
	while (!max.empty() && (max.back() == '\n' || max.back() == ' '))
		max.pop_back();
	if (max.empty())
		max = "1";
	writeproc((dir + "brightness").c_str(), state == LED_ON ? max.c_str() : "0");
}

namespace {

std::string gpio_dir(int pin)
{
	std::string dir = "/sys/class/gpio/gpio" + std::to_string(pin);
	if (!f_exists(dir.c_str()) && f_exists("/sys/class/gpio/export"))
		writeproc("/sys/class/gpio/export", std::to_string(pin).c_str());
	return dir;
}

} // namespace

int set_gpio(int pin, int value)
{
	if (pin < 0)
		return -1;
	std::string dir = gpio_dir(pin);
	if (!f_exists(dir.c_str()))
		return -1;
	writeproc((dir + "/direction").c_str(), "out");
	return writeproc((dir + "/value").c_str(), value ? "1" : "0");
}

int get_gpio(int pin)
{
	if (pin < 0)
		return -1;
	std::string dir = gpio_dir(pin), v;
	if (!read_text((dir + "/value").c_str(), &v) || v.empty())
		return -1;
	return atoi(v.c_str());
}
