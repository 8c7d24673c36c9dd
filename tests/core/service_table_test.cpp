#include "core/services.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

// A duplicate row would hide the later one from every lookup.
TEST(ServiceTable, NamesUniqueAndShort)
{
	ASSERT_EQ(service_table_size, 156u);
	std::set<std::string> names;
	for (size_t i = 0; i < service_table_size; i++) {
		const ServiceEntry &row = service_table[i];
		SCOPED_TRACE(row.name);
		EXPECT_TRUE(names.insert(row.name).second);
		EXPECT_LE(std::string(row.name).size(), 23u);
	}
}

// The dispatcher relies on these: deps only with start, proc only with deps,
// and a native restart always backed by start and stop for "cold".
TEST(ServiceTable, HandlerInvariants)
{
	for (size_t i = 0; i < service_table_size; i++) {
		const ServiceEntry &row = service_table[i];
		SCOPED_TRACE(row.name);
		EXPECT_TRUE(!row.deps || row.start);
		EXPECT_TRUE(!row.proc || row.deps);
		EXPECT_TRUE(!row.restart || (row.start && row.stop));
	}
}

TEST(ServiceTable, OrderAndChangeDetectionStrings)
{
	EXPECT_STREQ(service_table[0].name, "addpppoeconnected");
	EXPECT_STREQ(service_table[70].name, "lan");
	EXPECT_STREQ(service_table[155].name, "zebra");
	struct {
		const char *name, *deps, *proc;
	} cases[] = {
		{"notifier", "warn_enabled", "notifier"},
		{"syslog", "syslogd_enable syslogd_rem_ip klogd_enable", "syslogd"},
		{"telnetd", "telnetd_enable http_username http_passwd", "telnetd"},
		{"vpn_modules", "pptp_pass", nullptr},
		{"sshd",
		 "sshd_enable http_username http_passwd sshd_ed25519_host_key sshd_authorized_keys sshd_port sshd_rw "
		 "sshd_passwd_auth sshd_forwarding",
		 "dropbear"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		const ServiceEntry *row = nullptr;
		for (size_t i = 0; i < service_table_size; i++)
			if (std::string(service_table[i].name) == c.name)
				row = &service_table[i];
		ASSERT_TRUE(row && row->deps);
		EXPECT_STREQ(row->deps(), c.deps);
		if (c.proc)
			EXPECT_STREQ(row->proc(), c.proc);
		else
			EXPECT_FALSE(row->proc);
	}
}
