// Handlers of the tools group: the query commands and the CPU rating.
#pragma once

// benchmark.cpp: CPU rating
void start_benchmark();

// query.cpp: query commands
int get_nfmark_main(int argc, char **argv);
int get_wanface_main(int argc, char **argv);
int get_wanip_main(int argc, char **argv);
int getbridge_main(int argc, char **argv);
int getipmask_main(int argc, char **argv);
int getmask_main(int argc, char **argv);
int gpio_main(int argc, char **argv);
int ipfmt_main(int argc, char **argv);
int setportprio_main(int argc, char **argv);
