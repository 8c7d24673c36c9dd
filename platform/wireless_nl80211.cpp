// nl80211 queries of the real wireless backend: a phy's bands, capabilities,
// frequencies and antennas (GET_WIPHY, split dump), the channel survey of its
// interfaces (GET_SURVEY) and the antenna setting (SET_WIPHY).
#include "platform/unl.h"
#include "platform/wireless.h"

#include <linux/nl80211.h>
#include <net/if.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <string>
#include <vector>

namespace {

// Asks the kernel over generic netlink and turns the replies into wl_radio and wl_survey values.
// Each public function opens a unl connection of its own and, once it is open, frees it before
// returning. The two queries hand a small state struct to a callback, which adds what one reply
// message holds to the caller's result. A radio's description is spread over several messages, so
// on_wiphy merges into the output instead of replacing it.
struct wiphy_state {
	int phy;
	wl_radio *out;
};

// Appends one wl_freq per channel and doesn't clear the list first, because a split dump may
// spread a band's channels over several messages.
void parse_freqs(nlattr *freqs, wl_radio *out)
{
	nlattr *f;
	int rem;
	nla_for_each_nested(f, freqs, rem)
	{
		nlattr *tb[NL80211_FREQUENCY_ATTR_MAX + 1];
		if (nla_parse_nested(tb, NL80211_FREQUENCY_ATTR_MAX, f, nullptr) < 0 ||
		    !tb[NL80211_FREQUENCY_ATTR_FREQ])
			continue;
		wl_freq w;
		w.freq = static_cast<int>(nla_get_u32(tb[NL80211_FREQUENCY_ATTR_FREQ]));
		// These attributes are flags without a payload: being present is what means true.
		w.disabled = tb[NL80211_FREQUENCY_ATTR_DISABLED] != nullptr;
		w.radar = tb[NL80211_FREQUENCY_ATTR_RADAR] != nullptr;
		w.no_ir = tb[NL80211_FREQUENCY_ATTR_NO_IR] != nullptr;
		w.no_ht40plus = tb[NL80211_FREQUENCY_ATTR_NO_HT40_PLUS] != nullptr;
		w.no_ht40minus = tb[NL80211_FREQUENCY_ATTR_NO_HT40_MINUS] != nullptr;
		w.no_80mhz = tb[NL80211_FREQUENCY_ATTR_NO_80MHZ] != nullptr;
		w.no_160mhz = tb[NL80211_FREQUENCY_ATTR_NO_160MHZ] != nullptr;
		// The kernel reports mBm, hundredths of a dBm, and the raw number is kept: 2000 stands for
		// 20 dBm. Without the attribute max_eirp keeps the default of wl_freq.
		if (tb[NL80211_FREQUENCY_ATTR_MAX_TX_POWER])
			w.max_eirp = static_cast<int>(nla_get_u32(tb[NL80211_FREQUENCY_ATTR_MAX_TX_POWER]));
		out->freqs.push_back(w);
	}
}

int on_wiphy(nl_msg *msg, void *arg)
{
	auto *st = static_cast<wiphy_state *>(arg);
	nlattr *tb[NL80211_ATTR_MAX + 1];
	genlmsghdr *gh = static_cast<genlmsghdr *>(nlmsg_data(nlmsg_hdr(msg)));
	if (nla_parse(tb, NL80211_ATTR_MAX, genlmsg_attrdata(gh, 0), genlmsg_attrlen(gh, 0), nullptr) < 0)
		return NL_SKIP;
	// A message for another phy, or one that names none, must not mix into this radio.
	if (!tb[NL80211_ATTR_WIPHY] || static_cast<int>(nla_get_u32(tb[NL80211_ATTR_WIPHY])) != st->phy)
		return NL_SKIP;
	wl_radio *out = st->out;
	if (tb[NL80211_ATTR_WIPHY_ANTENNA_AVAIL_TX])
		out->avail_tx = nla_get_u32(tb[NL80211_ATTR_WIPHY_ANTENNA_AVAIL_TX]);
	if (tb[NL80211_ATTR_WIPHY_ANTENNA_AVAIL_RX])
		out->avail_rx = nla_get_u32(tb[NL80211_ATTR_WIPHY_ANTENNA_AVAIL_RX]);
	if (tb[NL80211_ATTR_SUPPORT_AP_UAPSD])
		out->features |= WL_FEAT_UAPSD;
	if (nlattr *ext = tb[NL80211_ATTR_EXT_FEATURES]) {
		const unsigned char *bits = static_cast<const unsigned char *>(nla_data(ext));
		// The features form a bit string, lowest bit of a byte first: bit 21 would be bit 5 of
		// byte 2. A kernel may send a shorter string, hence the length check before the byte is
		// read.
		int byte = NL80211_EXT_FEATURE_AIRTIME_FAIRNESS / 8;
		if (nla_len(ext) > byte && (bits[byte] & (1 << (NL80211_EXT_FEATURE_AIRTIME_FAIRNESS % 8))))
			out->features |= WL_FEAT_ATF;
	}
	if (nlattr *bands = tb[NL80211_ATTR_WIPHY_BANDS]) {
		nlattr *b;
		int rem;
		nla_for_each_nested(b, bands, rem)
		{
			nlattr *bt[NL80211_BAND_ATTR_MAX + 1];
			if (nla_parse_nested(bt, NL80211_BAND_ATTR_MAX, b, nullptr) < 0)
				continue;
			int type = nla_type(b);
			out->bands |= type == NL80211_BAND_2GHZ   ? WL_BAND_2G
				      : type == NL80211_BAND_5GHZ ? WL_BAND_5G
				      : type == NL80211_BAND_6GHZ ? WL_BAND_6G
								  : 0;
			// The bands' capabilities are ORed into one value, so a set bit says that at least one
			// band has it.
			if (bt[NL80211_BAND_ATTR_HT_CAPA])
				out->ht_capa |= nla_get_u16(bt[NL80211_BAND_ATTR_HT_CAPA]);
			if (bt[NL80211_BAND_ATTR_VHT_CAPA]) {
				out->vht_capa |= nla_get_u32(bt[NL80211_BAND_ATTR_VHT_CAPA]);
				// The VHT standard doesn't cover 2.4 GHz, so VHT capabilities there are read as
				// support for 256-QAM.
				if (type == NL80211_BAND_2GHZ)
					out->features |= WL_FEAT_QAM256;
			}
			if (bt[NL80211_BAND_ATTR_IFTYPE_DATA])
				out->features |= WL_FEAT_HE;
			if (bt[NL80211_BAND_ATTR_FREQS])
				parse_freqs(bt[NL80211_BAND_ATTR_FREQS], out);
		}
	}
	return NL_SKIP;
}

struct survey_state {
	std::vector<wl_survey> *out;
};

int on_survey(nl_msg *msg, void *arg)
{
	auto *st = static_cast<survey_state *>(arg);
	nlattr *tb[NL80211_ATTR_MAX + 1];
	genlmsghdr *gh = static_cast<genlmsghdr *>(nlmsg_data(nlmsg_hdr(msg)));
	if (nla_parse(tb, NL80211_ATTR_MAX, genlmsg_attrdata(gh, 0), genlmsg_attrlen(gh, 0), nullptr) < 0 ||
	    !tb[NL80211_ATTR_SURVEY_INFO])
		return NL_SKIP;
	nlattr *si[NL80211_SURVEY_INFO_MAX + 1];
	if (nla_parse_nested(si, NL80211_SURVEY_INFO_MAX, tb[NL80211_ATTR_SURVEY_INFO], nullptr) < 0 ||
	    !si[NL80211_SURVEY_INFO_FREQUENCY])
		return NL_SKIP;
	unsigned long long time =
		si[NL80211_SURVEY_INFO_TIME] ? nla_get_u64(si[NL80211_SURVEY_INFO_TIME]) : 0;
	unsigned long long busy =
		si[NL80211_SURVEY_INFO_TIME_BUSY] ? nla_get_u64(si[NL80211_SURVEY_INFO_TIME_BUSY]) : 0;
	if (!time)
		return NL_SKIP; // never measured: no evidence either way
	wl_survey s;
	s.freq = static_cast<int>(nla_get_u32(si[NL80211_SURVEY_INFO_FREQUENCY]));
	// Share of busy time in thousandths: 30 of 200 ms gives 150. The zero check above also keeps
	// this division valid.
	s.busy = static_cast<int>(busy * 1000 / time);
	// Noise is a signed dBm value carried in an unsigned byte: 161 becomes -95.
	if (si[NL80211_SURVEY_INFO_NOISE])
		s.noise = static_cast<signed char>(nla_get_u8(si[NL80211_SURVEY_INFO_NOISE]));
	for (wl_survey &old : *st->out)
		if (old.freq == s.freq) {
			old = s;
			return NL_SKIP;
		}
	st->out->push_back(s);
	return NL_SKIP;
}

} // namespace

// Merges into out, so out should start as a fresh wl_radio; a second call on the same one would
// append its channels again. Values merged before a request fails stay there although the result
// is false.
bool nl80211_wiphy(int phy, wl_radio *out)
{
	unl u;
	if (unl_genl_init(&u, "nl80211") < 0)
		return false;
	nl_msg *msg = unl_genl_msg(&u, NL80211_CMD_GET_WIPHY, true);
	if (msg) {
		nla_put_u32(msg, NL80211_ATTR_WIPHY, static_cast<unsigned>(phy));
		nla_put_flag(msg, NL80211_ATTR_SPLIT_WIPHY_DUMP);
	}
	wiphy_state st = {phy, out};
	int ret = unl_genl_request(&u, msg, on_wiphy, &st);
	unl_free(&u);
	return ret == 0;
}

std::vector<wl_survey> nl80211_survey(const std::vector<std::string> &ifnames)
{
	std::vector<wl_survey> out;
	unl u;
	if (unl_genl_init(&u, "nl80211") < 0)
		return out;
	survey_state st = {&out};
	for (const std::string &name : ifnames) {
		unsigned idx = if_nametoindex(name.c_str());
		if (!idx)
			continue;
		nl_msg *msg = unl_genl_msg(&u, NL80211_CMD_GET_SURVEY, true);
		if (msg)
			nla_put_u32(msg, NL80211_ATTR_IFINDEX, idx);
		unl_genl_request(&u, msg, on_survey, &st);
		// One interface with measured channels is enough; the next is tried when this one gave
		// nothing.
		if (!out.empty())
			break;
	}
	unl_free(&u);
	return out;
}

// tx and rx are antenna bit masks, so 3 selects the first two. There is no reply to read, so the
// request's status alone decides between 0 and -1.
int nl80211_set_antennas(int phy, unsigned tx, unsigned rx)
{
	unl u;
	if (unl_genl_init(&u, "nl80211") < 0)
		return -1;
	nl_msg *msg = unl_genl_msg(&u, NL80211_CMD_SET_WIPHY, false);
	if (msg) {
		nla_put_u32(msg, NL80211_ATTR_WIPHY, static_cast<unsigned>(phy));
		nla_put_u32(msg, NL80211_ATTR_WIPHY_ANTENNA_TX, tx);
		nla_put_u32(msg, NL80211_ATTR_WIPHY_ANTENNA_RX, rx);
	}
	int ret = unl_genl_request(&u, msg, nullptr, nullptr);
	unl_free(&u);
	return ret == 0 ? 0 : -1;
}
