#include "platform/board.h"
#include "platform/netutils.h"
#include "tests/lan/temp_store.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

TEST(MacText, AddAndSubCarryAcrossAllOctets)
{
	struct {
		const char *mac, *plus, *minus; // null: not a MAC, left unchanged
	} cases[] = {
		{"00:11:22:33:44:55", "00:11:22:33:44:56", "00:11:22:33:44:54"},
		{"00:11:22:33:44:FF", "00:11:22:33:45:00", "00:11:22:33:44:FE"},
		{"00:11:22:33:45:00", "00:11:22:33:45:01", "00:11:22:33:44:FF"},
		{"00:11:22:FF:FF:FF", "00:11:23:00:00:00", "00:11:22:FF:FF:FE"},
		{"aa:bb:cc:dd:ee:ff", "AA:BB:CC:DD:EF:00", "AA:BB:CC:DD:EE:FE"},
		{"FF:FF:FF:FF:FF:FF", "00:00:00:00:00:00", "FF:FF:FF:FF:FF:FE"},
		{"00:00:00:00:00:00", "00:00:00:00:00:01", "FF:FF:FF:FF:FF:FF"},
		{"", nullptr, nullptr},
		{"0:1:2:3:4:5", nullptr, nullptr},
		{"00:11:22:33:44", nullptr, nullptr},
		{"00:11:22:33:44:55:66", nullptr, nullptr},
		{"00-11-22-33-44-55", nullptr, nullptr},
		{"zz:11:22:33:44:55", nullptr, nullptr},
		{"001122334455", nullptr, nullptr},
		{"00:11:22:33:44:+5", nullptr, nullptr},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.mac);
		char up[32], down[32];
		snprintf(up, sizeof up, "%s", c.mac);
		snprintf(down, sizeof down, "%s", c.mac);
		char *a = MAC_ADD(up), *s = MAC_SUB(down);
		if (!c.plus) {
			EXPECT_EQ(a, nullptr);
			EXPECT_EQ(s, nullptr);
			EXPECT_STREQ(up, c.mac);
			continue;
		}
		EXPECT_STREQ(a, c.plus);
		EXPECT_STREQ(s, c.minus);
	}
}

TEST(BridgeOptions, SpanningTreeFromTheBridgesEntry)
{
	TempStore store;
	nvram_set("bridges",
		  "br1>On>32768>1500>4>10 br0>Off br2>stp br3 br4>On>>>> br5>On>1>1>x>7y br6:On:1:1:5:8 "
		  "br1>Off>1>1>9>9");
	struct {
		const char *br, *type, *stp;
		int max_age, forward_delay;
	} cases[] = {
		{"br1", "On", "1", 10, 4}, // the first entry of a bridge counts
		{"br0", "Off", "0", 20, 15}, {"br2", "stp", "1", 20, 15}, // any type but Off switches it on
		{"br3", "Off", "0", 20, 15},                              // no type field
		{"br4", "On", "1", 20, 15},                               // empty fields are absent
		{"br5", "On", "1", 20, 15},                               // numbers that do not parse
		{"br6", "On", "1", 8, 5},                                 // ':' separates as well
		{"br9", "Off", "0", 20, 15},                              // no entry
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.br);
		char type[16], stp[4];
		EXPECT_STREQ(getBridgeSTPType(c.br, type, sizeof type), c.type);
		EXPECT_STREQ(getBridgeSTP(c.br, stp, sizeof stp), c.stp);
		EXPECT_EQ(getBridgeMaxAge(c.br), c.max_age);
		EXPECT_EQ(getBridgeForwardDelay(c.br), c.forward_delay);
	}
	nvram_set("bridges", "br7>SpanningTreeOn");
	char small[4];
	EXPECT_STREQ(getBridgeSTPType("br7", small, sizeof small), "On"); // too long is still not Off
}

TEST(BridgeOptions, BridgeOfAnInterfaceNotYetBridged)
{
	TempStore store;
	// Names no host has, so the kernel lookup finds no port.
	nvram_set("bridgesif", "EOP1>tstq5 EOPtun>tstq6 br1>tstq5>10 br2>tstq5 br3>tstq7>>>> >tstq8 br4");
	nvram_set("lan_ifname", "br9");
	struct {
		const char *ifname, *bridge;
	} cases[] = {
		{"tstq5", "br1"}, {"tstq6", "br9"}, {"tstq7", "br3"},
		{"tstq8", "br9"}, {"tstq0", "br9"}, {"../x", "br9"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.ifname);
		char br[IFNAMSIZ];
		EXPECT_STREQ(getBridge(c.ifname, br), c.bridge);
	}
	nvram_unset("lan_ifname");
	char br[IFNAMSIZ];
	EXPECT_STREQ(getBridge("tstq0", br), "br0");
}

TEST(BridgeOptions, PortSettersRefuseOtherBridgesAndBadNames)
{
	EXPECT_EQ(br_set_port_prio("tstqbr", "tstq1", 10), -ENOENT);
	EXPECT_EQ(br_set_path_cost("../..", "tstq1", 10), -EINVAL);
	EXPECT_EQ(br_set_port_hairpin("tstqbr", "a/b", 1), -EINVAL);
	EXPECT_EQ(br_set_port_stp("tstqbr", "", 1), -EINVAL);
}

TEST(AddressArithmetic, CidrAndMaskParsing)
{
	struct {
		const char *text;
		int rc;
		const char *addr, *mask;
	} cidrs[] = {
		{"192.168.1.7/24", 0, "192.168.1.7", "255.255.255.0"},
		{"10.0.0.1/0", 0, "10.0.0.1", "0.0.0.0"},
		{"10.0.0.1/32", 0, "10.0.0.1", "255.255.255.255"},
		{"10.0.0.1/33", -22, nullptr, nullptr},
		{"10.0.0.1", -22, nullptr, nullptr},
		{"10.0.0.1/", -22, nullptr, nullptr},
		{"/24", -22, nullptr, nullptr},
		{"10.0.0.1/2x", -22, nullptr, nullptr},
		{"10.0.0.1/-1", -22, nullptr, nullptr},
		{"10.0.0.1/024", -22, nullptr, nullptr},
		{"10.0.0.1/8/8", -22, nullptr, nullptr},
		{"host/8", -22, nullptr, nullptr},
	};
	for (auto &c : cidrs) {
		SCOPED_TRACE(c.text);
		in_addr a{}, m{};
		ASSERT_EQ(inet_cidr_to_addr(c.text, &a, &m), c.rc);
		if (c.rc)
			continue;
		EXPECT_STREQ(inet_ntoa(a), c.addr);
		EXPECT_STREQ(inet_ntoa(m), c.mask);
	}

	struct {
		const char *mask;
		int len; // -22: invalid
	} masks[] = {
		{"255.255.255.0", 24}, {"255.255.240.0", 20},  {"0.0.0.0", 0},   {"255.255.255.255", 32},
		{"255.0.255.0", -22},  {"0.255.255.255", -22}, {"garbage", -22},
	};
	for (auto &c : masks) {
		SCOPED_TRACE(c.mask);
		in_addr m{};
		int rc = inet_mask_parse(c.mask, &m);
		EXPECT_EQ(rc == 0 ? inet_mask_len(m) : rc, c.len);
	}

	in_addr a, m;
	inet_pton(AF_INET, "192.168.1.77", &a);
	inet_pton(AF_INET, "255.255.255.192", &m);
	char buf[INET_CIDR_LEN];
	ASSERT_EQ(inet_addr_to_cidr(a, m, buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "192.168.1.77/26");
	EXPECT_STREQ(inet_ntoa(inet_netaddr_of(a, m)), "192.168.1.64");
	EXPECT_STREQ(inet_ntoa(inet_bcastaddr_of(a, m)), "192.168.1.127");
	inet_pton(AF_INET, "255.0.255.0", &m);
	EXPECT_EQ(inet_addr_to_cidr(a, m, buf, sizeof buf), -22);

	for (const char *gw : {"", "0.0.0.0", "bogus", "10.0.0", "10.0.0.1 ", "10.0.0.256"})
		EXPECT_FALSE(valid_gateway(gw)) << gw;
	EXPECT_TRUE(valid_gateway("10.0.0.1"));
}

TEST(AddressArithmetic, InterfaceAddressWithPrefix)
{
	char cidr[INET_CIDR_LEN];
	EXPECT_STREQ(get_ipfrominterface("lo", cidr), "127.0.0.1/8");
	EXPECT_EQ(get_ipfrominterface("../lo", cidr), nullptr);
	EXPECT_EQ(get_ipfrominterface("tstq-none", cidr), nullptr);
}

TEST(Board, CodeFromCommandLineThenFile)
{
	struct {
		const char *cmdline, *file;
		int want;
	} cases[] = {
		{"console=ttyS0 board=26907 quiet", nullptr, 26907},
		{"board=26907", "15895\n", 26907},
		{"quiet", "  15895 \n", 15895},
		{nullptr, "48409", 48409},
		{"board=abc", "7", 7},
		{"board=12x", nullptr, 0},
		{"xboard=5 myboard=6", nullptr, 0},
		{"board=", "junk", 0},
		{nullptr, nullptr, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.cmdline ? c.cmdline : "(none)") + " / " +
			     (c.file ? c.file : "(none)"));
		EXPECT_EQ(board_code_from(c.cmdline, c.file), c.want);
	}
}

TEST(SystemMac, SafeCopyFirst)
{
	TempStore store;
	nvram_set("et0macaddr_safe", "00:11:22:33:44:55");
	char buf[32];
	EXPECT_STREQ(getSystemMac(buf, sizeof buf), "00:11:22:33:44:55");
	nvram_set("wl0_ifname", "wlan0");
	EXPECT_STREQ(get_wdev(), "wlan0");
}
