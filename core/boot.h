// Pieces of the boot services that tests drive with chosen board facts.
#pragma once

#include <string>
#include <string_view>

/// What the settings repair needs to know about the board.
struct BootFacts {
	unsigned long long memfree;
	unsigned long long memtotal;
	int radios;
	int hw_type;
	bool now_boot;
	void (*overclocking)(); ///< start_overclocking (the CPU rating takes seconds)
};
/// The facts of the running board.
BootFacts boot_facts();

void restore_defaults_with(const BootFacts &facts);
void nvram_migrate_with(const BootFacts &facts);

/// Rebuilds an svqos_macs (words 6, min 4) or svqos_ips (words 5, min 3) list.
std::string qos_list_rebuild(std::string_view list, int words, int min_words, bool drop_daemons);
/// Value with every blank-separated word "ath<digit>..." renamed "wlan<digit>...";
/// every other byte is kept.
std::string ath_words_renamed(std::string_view value);

/// The failed-boot counter; reboot is called after a reset (kill(1, SIGTERM)
/// and a wait on the router).
void check_bootfails_with(void (*reboot)());

/// "Release: 10/13/25" form of a "Oct 13 2025" build date.
std::string release_date(std::string_view build_date);
/// Sets the factory table over the store as a reset does (no commit).
void load_factory_table();

/// Connection-tracking and congestion-control settings written to /proc/sys/net.
void apply_tcp_settings();
/// The three lines of /tmp/loginprompt.
std::string login_banner(const char *board);
/// A host or domain name the kernel may take: 1-63 bytes, no CR, LF or NUL.
bool valid_host_name(std::string_view name);
