// Board identification and facts: the model code the kernel command line or
// /etc/board carries, the board's name, radio count and memory.
#pragma once

/// Board model code: the number after "board=" on /proc/cmdline, else the
/// number in /etc/board, else 0 (the default board). Read once per process.
int getRouterBrand();
/// The same from given texts (null when absent); for tests and callers that
/// already hold them.
int board_code_from(const char *cmdline, const char *board_file);

/// Display name of the board: /proc/device-tree/model, else the DMI product
/// name, else "unknown". Read once per process.
const char *getRouter();
/// Number of wireless radios (entries of /sys/class/ieee80211).
int getdevicecount();
/// Free and total memory in bytes.
unsigned long long getmemfree();
unsigned long long getmemtotal();
/// Hardware revision class of the board; this platform has only class 0.
int check_hw_type();
/// Whether the board runs from its boot loader's recovery image; never here.
bool check_now_boot();
/// Factory wireless passphrases: this platform's boards carry none.
void setWifiPass();
/// Deletes the stored security entry of WDS link index of radio radio.
void del_wds_wsec(int radio, int index);
