// The radios of a fixture file named by ORVANE_RADIOS, for tests: every query
// answers from the file and every mutating call is logged, nothing touches a
// radio. The file, one statement a line ('#' starts a comment):
//   radio [mac80211=0] phy=N driver=NAME hwaddr=MAC bands=2g,5g,6g ht=HEX vht=HEX tx=N rx=N
//         features=uapsd,qam256,beacon_limit,atf,he
//   freqs 2g | 5g | 6g | FREQ[:flag,...] ...   flags: disabled radar no-ir no40+ no40- no80 no160
//   survey FREQ:BUSY ...     busy per mille
//   autochannel FREQ | none  a fixed answer of the channel choice
//   netdevs NAME ...         interfaces the radio carries
// Lines after a "radio" line describe that radio.
#include "platform/shutils.h"
#include "platform/sys.h"
#include "platform/wireless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// One "radio" line and the statements below it. Its index in the loaded list, not its phy number,
// is the radio index that the backend calls take.
struct fixture_radio {
	wl_radio facts;
	std::vector<wl_survey> survey;
	std::vector<std::string> netdevs;
	bool has_fixed = false;
	int fixed = 0;
};

// Base 0 lets the prefix choose: "0x19" is 25, "19" is 19 and "019" stops after the octal 1. Text
// without leading digits gives 0. The copy is needed because strtoul wants a terminated string and
// a view has no terminator.
unsigned parse_num(std::string_view v)
{
	std::string s(v);
	return static_cast<unsigned>(strtoul(s.c_str(), nullptr, 0));
}

// Appends without looking for duplicates, so a band word belongs before the single frequencies
// that refine it. "2g" yields 13 entries, 2412 to 2472, all without flags; "5g" is built in three
// runs because its channels are not contiguous.
void add_band(wl_radio &r, std::string_view b)
{
	auto add = [&](int from, int to, int step) {
		for (int f = from; f <= to; f += step)
			r.freqs.push_back({.freq = f});
	};
	if (b == "2g")
		add(2412, 2472, 5);
	else if (b == "5g") {
		add(5180, 5320, 20);
		add(5500, 5720, 20);
		add(5745, 5825, 20);
	} else if (b == "6g")
		add(5955, 7115, 20);
}

void add_freq(wl_radio &r, std::string_view w)
{
	if (w == "2g" || w == "5g" || w == "6g") {
		add_band(r, w);
		return;
	}
	// Without a colon find returns npos, and substr(0, npos) is then the whole word: a plain
	// frequency with no flags.
	size_t colon = w.find(':');
	wl_freq f;
	f.freq = static_cast<int>(parse_num(w.substr(0, colon)));
	if (colon != std::string_view::npos)
		for_each_word(
			w.substr(colon + 1),
			[&](std::string_view flag) {
				// Each flag word can only set its own field, so flags add up in any order and
				// unknown words change nothing.
				f.disabled |= flag == "disabled";
				f.radar |= flag == "radar";
				f.no_ir |= flag == "no-ir";
				f.no_ht40plus |= flag == "no40+";
				f.no_ht40minus |= flag == "no40-";
				f.no_80mhz |= flag == "no80";
				f.no_160mhz |= flag == "no160";
			},
			",");
	// A repeated frequency replaces the earlier entry whole and keeps its place in the list; flags
	// are not merged. "5g 5260:radar" therefore leaves one 5260 entry, now with radar set.
	for (wl_freq &g : r.freqs)
		if (g.freq == f.freq) {
			g = f;
			return;
		}
	r.freqs.push_back(f);
}

void radio_attr(wl_radio &r, std::string_view key, std::string_view v)
{
	if (key == "mac80211")
		r.mac80211 = v != "0";
	else if (key == "phy")
		r.phy = static_cast<int>(parse_num(v));
	else if (key == "driver")
		r.driver = v;
	else if (key == "hwaddr")
		r.hwaddr = v;
	else if (key == "ht")
		r.ht_capa = parse_num(v);
	else if (key == "vht")
		r.vht_capa = parse_num(v);
	else if (key == "tx")
		r.avail_tx = parse_num(v);
	else if (key == "rx")
		r.avail_rx = parse_num(v);
	else if (key == "bands")
		for_each_word(
			v,
			[&](std::string_view b) {
				// Sets only the band bits. The frequency list comes from "freqs" statements alone,
				// so a fixture has to state both.
				r.bands |= b == "2g"   ? WL_BAND_2G
					   : b == "5g" ? WL_BAND_5G
					   : b == "6g" ? WL_BAND_6G
						       : 0;
			},
			",");
	else if (key == "features")
		for_each_word(
			v,
			[&](std::string_view f) {
				r.features |= f == "uapsd"          ? WL_FEAT_UAPSD
					      : f == "qam256"       ? WL_FEAT_QAM256
					      : f == "beacon_limit" ? WL_FEAT_BEACON_LIMIT
					      : f == "atf"          ? WL_FEAT_ATF
					      : f == "he"           ? WL_FEAT_HE
								    : 0;
			},
			",");
}

// The whole fixture, read at every call: it is small, and tests rewrite it.
std::vector<fixture_radio> load()
{
	std::vector<fixture_radio> radios;
	const char *path = getenv("ORVANE_RADIOS");
	std::string text;
	// Read past the platform seam: the fixture stands beside the system, not in it.
	if (!path || !sys_real_read_file(path, &text, 0))
		return radios;
	size_t pos = 0;
	while (pos < text.size()) {
		size_t end = text.find('\n', pos);
		if (end == std::string::npos)
			end = text.size();
		std::string_view line(text.data() + pos, end - pos);
		// Steps over the newline; after a last line without one, pos passes the end and the loop
		// stops.
		pos = end + 1;
		if (size_t hash = line.find('#'); hash != std::string_view::npos)
			line = line.substr(0, hash);
		// The verb must start in the first column and end at a space: an indented line has an
		// empty verb and is ignored.
		size_t sp = line.find(' ');
		std::string_view verb = line.substr(0, sp);
		std::string_view rest =
			sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
		if (verb == "radio") {
			radios.emplace_back();
			for_each_word(rest, [&](std::string_view w) {
				size_t eq = w.find('=');
				if (eq != std::string_view::npos)
					radio_attr(radios.back().facts, w.substr(0, eq), w.substr(eq + 1));
			});
			continue;
		}
		// Statements before the first "radio" line have no owner and are dropped.
		if (radios.empty())
			continue;
		// Taken anew for each line, since adding a radio may move the vector's elements and leave
		// an older reference dangling.
		fixture_radio &r = radios.back();
		if (verb == "freqs")
			for_each_word(rest, [&](std::string_view w) { add_freq(r.facts, w); });
		else if (verb == "survey")
			for_each_word(rest, [&](std::string_view w) {
				size_t colon = w.find(':');
				if (colon != std::string_view::npos)
					r.survey.push_back(
						{.freq = static_cast<int>(parse_num(w.substr(0, colon))),
						 .busy = static_cast<int>(parse_num(w.substr(colon + 1)))});
			});
		else if (verb == "autochannel") {
			// Kept apart from the value because 0 is itself an answer: "none" means no channel was
			// found, while no statement at all leaves the choice to the survey.
			r.has_fixed = true;
			r.fixed = rest.starts_with("none") ? 0 : static_cast<int>(parse_num(rest));
		} else if (verb == "netdevs")
			for_each_word(rest, [&](std::string_view w) { r.netdevs.emplace_back(w); });
	}
	// A radio without phy= gets its list position, so the third one becomes phy 2.
	for (size_t i = 0; i < radios.size(); i++)
		if (radios[i].facts.phy < 0)
			radios[i].facts.phy = static_cast<int>(i);
	return radios;
}

int fx_count() { return static_cast<int>(load().size()); }

// On false, *out is left as it was.
bool fx_radio(int i, wl_radio *out)
{
	std::vector<fixture_radio> radios = load();
	if (i < 0 || static_cast<size_t>(i) >= radios.size())
		return false;
	*out = radios[i].facts;
	return true;
}

std::vector<wl_survey> fx_survey(int i)
{
	std::vector<fixture_radio> radios = load();
	return i >= 0 && static_cast<size_t>(i) < radios.size() ? radios[i].survey : std::vector<wl_survey>();
}

std::vector<std::string> fx_netdevs(int i)
{
	std::vector<fixture_radio> radios = load();
	return i >= 0 && static_cast<size_t>(i) < radios.size() ? radios[i].netdevs
								: std::vector<std::string>();
}

// Reports success for any index and chains; the fixture's facts do not change.
int fx_set_antennas(int, unsigned, unsigned) { return 0; }

bool fx_fixed_autochannel(int i, int *freq)
{
	std::vector<fixture_radio> radios = load();
	if (i < 0 || static_cast<size_t>(i) >= radios.size() || !radios[i].has_fixed)
		return false;
	*freq = radios[i].fixed;
	return true;
}

// The system log always gets the line; the file copy is best effort, and a failed open or write is
// ignored.
void fx_note(const char *line)
{
	sys_ops->log("wireless", line);
	const char *path = getenv("ORVANE_RADIOS_LOG");
	if (!path || !*path)
		return;
	// Opened anew for each line, so a changed variable takes effect at once. O_APPEND keeps
	// earlier lines, and O_NOFOLLOW makes the open fail when the last path component is a symbolic
	// link.
	int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
	if (fd < 0)
		return;
	// The newline is joined first so that text and line end go out in a single write.
	std::string l = std::string(line) + "\n";
	ssize_t n = write(fd, l.data(), l.size());
	(void)n;
	close(fd);
}

} // namespace

const WirelessOps wireless_fixture = {
	.count = fx_count,
	.radio = fx_radio,
	.survey = fx_survey,
	.netdevs = fx_netdevs,
	.set_antennas = fx_set_antennas,
	.fixed_autochannel = fx_fixed_autochannel,
	.note = fx_note,
};
