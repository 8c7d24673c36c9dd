/*
 * Checks the iwconfig-style width word, the RTS set-up and the radio address lookup, mostly
 * through tables of cases. Settings go in with nvram_set under keys prefixed by the interface
 * name, into a TempStore built anew for each row so that no key leaks into the next. Results come
 * back as a returned word, as calls recorded by FakeSys, as values written back to nvram, or in a
 * caller's buffer.
 */
#include "platform/nvram.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"
#include "tests/wireless/radio_fixture.h"
#include "wireless/wireless.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(Radios, WidthWordForIw)
{
	struct {
		const char *net_mode, *bw, *sb, *akm;
		const char *word;
	} cases[] = {
		{"mixed", "20", "", "", "HT20"},
		{"ng-only", "40", "upper", "", "HT40+"},
		{"ng-only", "2040", "ull", "", "HT40+"},
		{"ng-only", "40", "", "", "HT40-"}, // default "luu": below
		{"n5-only", "5", "", "", "HT20"},
		{"n5-only", "10", "", "", "HT20"},
		{"ac-only", "80", "", "", "80MHz"},
		{"ax-only", "160", "", "", "160MHz"},
		{"xacn-mixed", "80+80", "", "", "80+80MHz"},
		{"acn-mixed", "", "", "", "HT20"},
		{"g-only", "40", "", "", "NOHT"},
		{"b-only", "20", "", "", "NOHT"},
		{"ac-only", "80", "", "wep", "NOHT"},
		{"", "80", "", "", "NOHT"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.net_mode) + "/" + c.bw + "/" + c.sb + "/" + c.akm);
		TempStore store;
		nvram_set("wlan0_net_mode", c.net_mode);
		nvram_set("wlan0_channelbw", c.bw);
		// An empty sb leaves the key unset, so those rows exercise the built-in default instead of
		// a stored empty string.
		if (*c.sb)
			nvram_set("wlan0_nctrlsb", c.sb);
		nvram_set("wlan0_akm", c.akm);
		EXPECT_STREQ(c.word, gethtmode("wlan0"));
	}
}

TEST(Radios, RtsThresholdAndItsDefaults)
{
	struct {
		const char *rts, *value;
		std::string call;
	} cases[] = {
		{"1", "300", "run iwconfig wlan0.2 rts 300"},
		{"0", "300", "run iwconfig wlan0.2 rts off"},
		{nullptr, nullptr, "run iwconfig wlan0.2 rts off"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.call);
		TempStore store;
		FakeSys sys;
		// The null row sets neither key, so the 500 expected afterwards must have been stored by
		// setRTS itself.
		if (c.rts) {
			nvram_set("wlan0.2_rts", c.rts);
			nvram_set("wlan0.2_rtsvalue", c.value);
		}
		setRTS("wlan0.2");
		EXPECT_EQ(std::vector<std::string>{c.call}, sys.take());
		EXPECT_STREQ("None", nvram_safe_get("wlan0.2_protmode"));
		EXPECT_STREQ(c.rts ? c.value : "500", nvram_safe_get("wlan0.2_rtsvalue"));
	}
}

TEST(Radios, RadioAddressInUpperCaseOrUnchanged)
{
	RadioFixture fx("radio phy=3 hwaddr=0a:1b:2c:3d:4e:5f\nradio phy=4 hwaddr=bogus\n");
	// Prefilled so that a buffer left alone differs from one written empty.
	char out[32] = "kept";
	read_radio_hwaddr("wlan0", out);
	EXPECT_STREQ("0A:1B:2C:3D:4E:5F", out);
	char bad[32] = "kept";
	read_radio_hwaddr("wlan1", bad);
	EXPECT_STREQ("kept", bad);
	read_radio_hwaddr("wlan7", bad);
	EXPECT_STREQ("kept", bad);
}
