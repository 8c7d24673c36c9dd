// The running system's radios: /sys/class/ieee80211 for the phys, their
// drivers, addresses and interfaces; nl80211 (platform/unl.h) for bands,
// capabilities, channels, antennas and the channel survey. Radio i is the
// i-th phy in index order.
#include "platform/shutils.h"
#include "platform/wireless.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

// nl80211 parts (wireless_nl80211.cpp).
bool nl80211_wiphy(int phy, wl_radio *out);
std::vector<wl_survey> nl80211_survey(const std::vector<std::string> &ifnames);
int nl80211_set_antennas(int phy, unsigned tx, unsigned rx);

namespace {

const char kPhyDir[] = "/sys/class/ieee80211";

// phy indexes in increasing order.
std::vector<int> phys()
{
	std::vector<int> out;
	DIR *d = opendir(kPhyDir);
	if (!d)
		return out;
	while (dirent *e = readdir(d)) {
		if (e->d_name[0] == '.')
			continue;
		// The index file is preferred because a phy may have been renamed. Without it the number
		// is taken from a name such as phy0, and an entry that yields neither is dropped.
		std::string text;
		std::string path = std::string(kPhyDir) + "/" + e->d_name + "/index";
		int idx = -1;
		if (read_text(path.c_str(), &text))
			idx = atoi(text.c_str());
		else if (sscanf(e->d_name, "phy%d", &idx) != 1)
			idx = -1;
		if (idx >= 0)
			out.push_back(idx);
	}
	closedir(d);
	// readdir gives no fixed order, while the radio numbers depend on it.
	std::sort(out.begin(), out.end());
	return out;
}

// Directory of a phy by its index (the name may differ after a rename).
std::string phy_dir(int phy)
{
	std::string found;
	DIR *d = opendir(kPhyDir);
	if (!d)
		return found;
	while (dirent *e = readdir(d)) {
		if (e->d_name[0] == '.')
			continue;
		std::string dir = std::string(kPhyDir) + "/" + e->d_name;
		std::string text;
		if (read_text((dir + "/index").c_str(), &text) && atoi(text.c_str()) == phy) {
			found = dir;
			break;
		}
	}
	closedir(d);
	return found;
}

// Maps a radio number to a phy index: with phys 0 and 2, radio 1 is phy 2. The directory is read
// again on each call, so the mapping can shift when a phy comes or goes; -1 means no such radio.
int phy_of(int i)
{
	std::vector<int> p = phys();
	return i >= 0 && static_cast<size_t>(i) < p.size() ? p[i] : -1;
}

int real_count() { return static_cast<int>(phys().size()); }

// Fails only when radio i doesn't exist. Driver, address and nl80211 data are best effort: what
// can't be read keeps the value that out came with.
bool real_radio(int i, wl_radio *out)
{
	int phy = phy_of(i);
	if (phy < 0)
		return false;
	std::string dir = phy_dir(phy);
	out->phy = phy;
	char link[256];
	// readlink adds no terminator, hence the byte kept free for it. The last component of the
	// link's target is the driver's name.
	ssize_t n = readlink((dir + "/device/driver").c_str(), link, sizeof link - 1);
	if (n > 0) {
		link[n] = 0;
		const char *slash = strrchr(link, '/');
		out->driver = slash ? slash + 1 : link;
	}
	std::string mac;
	if (read_text((dir + "/macaddress").c_str(), &mac)) {
		while (!mac.empty() && (mac.back() == '\n' || mac.back() == ' '))
			mac.pop_back();
		out->hwaddr = mac;
	}
	nl80211_wiphy(phy, out);
	return true;
}

std::vector<std::string> real_netdevs(int i)
{
	std::vector<std::string> out;
	int phy = phy_of(i);
	if (phy < 0)
		return out;
	std::string dir = phy_dir(phy) + "/device/net";
	DIR *d = opendir(dir.c_str());
	if (!d)
		return out;
	while (dirent *e = readdir(d))
		if (e->d_name[0] != '.')
			out.emplace_back(e->d_name);
	closedir(d);
	return out;
}

std::vector<wl_survey> real_survey(int i) { return nl80211_survey(real_netdevs(i)); }

int real_set_antennas(int i, unsigned tx, unsigned rx)
{
	int phy = phy_of(i);
	return phy < 0 ? -1 : nl80211_set_antennas(phy, tx, rx);
}

// The running system imposes no channel choice, so the result is false and the int stays
// untouched.
bool real_fixed_autochannel(int, int *) { return false; }

void real_note(const char *) {}

} // namespace

const WirelessOps wireless_real = {
	.count = real_count,
	.radio = real_radio,
	.survey = real_survey,
	.netdevs = real_netdevs,
	.set_antennas = real_set_antennas,
	.fixed_autochannel = real_fixed_autochannel,
	.note = real_note,
};
