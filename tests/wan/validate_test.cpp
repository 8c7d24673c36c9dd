/*
 * Runs the WAN text validators and word filters over tables of accepted and refused strings. The
 * yes/no validators must refuse bad text whole, while the list filters keep the good words of a
 * mixed string. Many of the bad strings carry shell or resolver text, as the checked values go on
 * into commands and files.
 */
#include "wan/validate.h"

#include <gtest/gtest.h>
#include <string>

TEST(WanValidate, AddressesMasksNumbers)
{
	struct {
		const char *text;
		bool ipv4, netmask;
	} cases[] = {
		{"10.0.0.1", true, false},       {"255.255.255.0", true, true},
		{"255.255.255.255", true, true}, {"0.0.0.0", true, true},
		{"255.0.255.0", true, false}, // ones not contiguous
		{"256.1.1.1", false, false},     {"1.2.3", false, false},
		{"1.2.3.4.5", false, false},     {"01.2.3.4", false, false},
		{"1.2.3.4 ", false, false},      {"1.2.3.4;reboot", false, false},
		{"1.2.3.4\n", false, false},     {"", false, false},
		{"-1.2.3.4", false, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(valid_ipv4(c.text), c.ipv4);
		EXPECT_EQ(valid_netmask(c.text), c.netmask);
	}
	uint64_t n = 0;
	// The limit is inclusive: 4294967295 passes and is stored, one more is refused.
	EXPECT_TRUE(valid_decimal("4294967295", UINT32_MAX, &n));
	EXPECT_EQ(n, 4294967295u);
	EXPECT_FALSE(valid_decimal("4294967296", UINT32_MAX));
	EXPECT_FALSE(valid_decimal("", 10));
	EXPECT_FALSE(valid_decimal("12x", 100));
	EXPECT_FALSE(valid_decimal("-5", 100));
	EXPECT_FALSE(valid_decimal("99999999999999999999", UINT64_MAX)); // 20 digits would wrap
}

TEST(WanValidate, NamesAndWords)
{
	EXPECT_TRUE(wan_valid_ifname("vlan2"));
	EXPECT_TRUE(wan_valid_ifname("eth0.7"));
	// The name of 16 characters is one too long: Linux allows 15 plus the terminator.
	for (const char *bad : {"", "-x", "a b", "a/b", "eth0;reboot", "0123456789abcdef", ".."})
		EXPECT_FALSE(wan_valid_ifname(bad)) << bad;
	// The explicit length keeps the NUL inside the string; without it the harmless "eth" would be
	// tested.
	EXPECT_FALSE(wan_valid_ifname(std::string("eth\0x", 5)));

	for (const char *good : {"isp.example", "a", "my-isp.example.", "x_y.lan"})
		EXPECT_TRUE(valid_dns_name(good)) << good;
	for (const std::string bad :
	     {"", ".", "a..b", "-a.b", "a-.b", "a b", "a;b", "evil\nnameserver 6.6.6.6", "$(reboot)"})
		EXPECT_FALSE(valid_dns_name(bad)) << bad;
	EXPECT_TRUE(valid_dns_name(std::string(63, 'a') + ".example"));
	EXPECT_FALSE(valid_dns_name(std::string(64, 'a') + ".example"));

	// Starts true so that the next check proves a clean list writes false.
	bool dropped = true;
	EXPECT_EQ(dns_words("10.0.0.53 10.0.0.54", &dropped), "10.0.0.53 10.0.0.54");
	EXPECT_FALSE(dropped);
	EXPECT_EQ(dns_words("  10.0.0.53\t10.0.0.53\nx;reboot 1.2.3.400 10.0.0.54 ", &dropped),
		  "10.0.0.53 10.0.0.54");
	EXPECT_TRUE(dropped);
	EXPECT_EQ(dns_words("", &dropped), "");
	EXPECT_EQ(dns_words("nameserver"), "");

	EXPECT_EQ(first_router("10.0.0.1 10.0.0.2"), "10.0.0.1");
	EXPECT_EQ(first_router("bogus 0.0.0.0 10.0.0.2"), "10.0.0.2");
	EXPECT_EQ(first_router(""), "");
	EXPECT_EQ(first_router("0.0.0.0"), "");

	EXPECT_EQ(strip_controls("ISP\r\nnameserver\x1b[0m\x7f AC"), "ISPnameserver[0m AC");
	EXPECT_EQ(strip_controls(""), "");

	EXPECT_TRUE(valid_http_url("https://user:pw@broker.example/update?x=1"));
	EXPECT_TRUE(valid_http_url("http://b.example"));
	for (const char *bad :
	     {"", "http://", "ftp://x", "-O/etc/passwd", "http://a b", "file:///etc/shadow"})
		EXPECT_FALSE(valid_http_url(bad)) << bad;
}
