// Query commands for scripts: addresses, masks, bridges, marks and GPIO.
#include "core/services.h"

int get_nfmark_main(int, char **) { return 0; }

int get_wanface_main(int, char **) { return 0; }

int get_wanip_main(int, char **) { return 0; }

int getbridge_main(int, char **) { return 0; }

int getipmask_main(int, char **) { return 0; }

int getmask_main(int, char **) { return 0; }

int gpio_main(int, char **) { return 0; }

int ipfmt_main(int, char **) { return 0; }

int setportprio_main(int, char **) { return 0; }
