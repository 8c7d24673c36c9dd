// PPPoE and PPTP servers and their session files.
#include "core/services.h"

int addpppoeconnected_main(int, char **) { return 0; }

int addpppoetime_main(int, char **) { return 0; }

int delpppoeconnected_main(int, char **) { return 0; }

void start_pppoeserver() {}

void stop_pppoeserver() {}

void start_pptpd() {}

void stop_pptpd() {}

int pptpd_main(int, char **) { return 0; }
