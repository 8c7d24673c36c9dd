// Board identification: the model code the kernel command line or /etc/board
// carries, which selects interface names and board quirks.
#pragma once

/// Board model code: the number after "board=" on /proc/cmdline, else the
/// number in /etc/board, else 0 (the default board). Read once per process.
int getRouterBrand();
/// The same from given texts (null when absent); for tests and callers that
/// already hold them.
int board_code_from(const char *cmdline, const char *board_file);
