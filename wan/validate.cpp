// Checks for the values the link daemons hand over.
#include "wan/validate.h"
#include "platform/netutils.h"

namespace {

// Decides whether text received from outside can serve as an interface name, address, mask,
// number, host name or URL, and reduces word lists and free text to their usable parts. The checks
// keep no state; parse_quad and valid_decimal write their result only on success. each_word cuts
// lists at blanks for dns_words and first_router, which judge the words with valid_ipv4. That
// check and valid_netmask both rest on parse_quad.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

template <class Fn> void each_word(std::string_view list, Fn fn)
{
	size_t i = 0;
	while (i < list.size()) {
		while (i < list.size() && is_blank(list[i]))
			i++;
		size_t start = i;
		while (i < list.size() && !is_blank(list[i]))
			i++;
		if (i > start)
			fn(list.substr(start, i - start));
	}
}

bool parse_quad(std::string_view text, uint32_t *out)
{
	uint32_t value = 0;
	size_t i = 0;
	for (int octet = 0; octet < 4; octet++) {
		if (octet) {
			if (i >= text.size() || text[i] != '.')
				return false;
			i++;
		}
		size_t start = i;
		unsigned n = 0;
		// Three digits at most keep n below 1000; a fourth is left for the dot or end check, which
		// refuses it.
		while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
			n = n * 10 + static_cast<unsigned>(text[i++] - '0');
		// Leading zeros are refused, since some parsers read 010 as octal 8.
		if (i == start || n > 255 || (i - start > 1 && text[start] == '0'))
			return false;
		value = value << 8 | n;
	}
	if (i != text.size())
		return false;
	if (out)
		*out = value;
	return true;
}

bool label_char(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
	       c == '_';
}

} // namespace

bool wan_valid_ifname(std::string_view name)
{
	if (name.empty() || name.size() >= 16)
		return false;
	// Also words of the route scripts, which run under sh: no shell text.
	for (char c : name)
		if (!label_char(c) && c != '.' && c != '@')
			return false;
	return valid_ifname(std::string(name).c_str());
}

bool valid_ipv4(std::string_view text) { return parse_quad(text, nullptr); }

bool valid_netmask(std::string_view text)
{
	uint32_t m;
	if (!parse_quad(text, &m))
		return false;
	uint32_t inverted = ~m;
	return (inverted & (inverted + 1)) == 0;
}

bool valid_decimal(std::string_view text, uint64_t max, uint64_t *out)
{
	// Nineteen digits stay below 2^64, so the loop cannot wrap before n is compared with max.
	if (text.empty() || text.size() > 19)
		return false;
	uint64_t n = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			return false;
		n = n * 10 + static_cast<uint64_t>(c - '0');
	}
	if (n > max)
		return false;
	if (out)
		*out = n;
	return true;
}

bool valid_dns_name(std::string_view text)
{
	if (!text.empty() && text.back() == '.')
		text.remove_suffix(1);
	if (text.empty() || text.size() > 253)
		return false;
	size_t start = 0;
	// The <= lets an empty label after a last dot be seen: "a.." loses one dot above and is
	// refused here.
	while (start <= text.size()) {
		size_t end = text.find('.', start);
		if (end == std::string_view::npos)
			end = text.size();
		std::string_view label = text.substr(start, end - start);
		if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
			return false;
		for (char c : label)
			if (!label_char(c))
				return false;
		start = end + 1;
	}
	return true;
}

std::string dns_words(std::string_view list, bool *dropped)
{
	std::string out;
	bool bad = false;
	each_word(list, [&](std::string_view w) {
		if (!valid_ipv4(w)) {
			bad = true;
			return;
		}
		std::string padded = " " + out + " ";
		if (padded.find(" " + std::string(w) + " ") != std::string::npos)
			return;
		if (!out.empty())
			out += ' ';
		out += w;
	});
	if (dropped)
		*dropped = bad;
	return out;
}

std::string first_router(std::string_view list)
{
	std::string found;
	each_word(list, [&](std::string_view w) {
		if (found.empty() && valid_ipv4(w) && w != "0.0.0.0")
			found = w;
	});
	return found;
}

std::string strip_controls(std::string_view text)
{
	std::string out;
	for (char c : text)
		if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
			out += c;
	return out;
}

bool valid_http_url(std::string_view text)
{
	size_t scheme = text.rfind("http://", 0) == 0 ? 7 : text.rfind("https://", 0) == 0 ? 8 : 0;
	if (!scheme || text.size() == scheme)
		return false;
	for (char c : text)
		if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
			return false;
	return true;
}
