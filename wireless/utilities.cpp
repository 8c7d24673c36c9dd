// Client steering, mesh parameters, radio switching and timer, security LEDs, beeper and signal LED.
#include "core/daemons.h"
#include "wireless/wireless.h"

// Stops three wireless daemons by passing a process name and a label to stop_daemon_process. The
// other handlers return at once, the int ones with 0 whatever their arguments. None keeps state of
// its own here.
int beep_main(int, char **) { return 0; }

int ledtracking_main(int, char **) { return 0; }

int mesh_params_main(int, char **) { return 0; }

void start_radio_off() {}

void stop_radio_off() {}

void start_radio_off_0() {}

void stop_radio_off_0() {}

void start_radio_off_1() {}

void stop_radio_off_1() {}

void start_radio_off_2() {}

void stop_radio_off_2() {}

void start_radio_on() {}

void stop_radio_on() {}

void start_radio_on_0() {}

void stop_radio_on_0() {}

void start_radio_on_1() {}

void stop_radio_on_1() {}

void start_radio_on_2() {}

void stop_radio_on_2() {}

void start_radio_timer() {}

void stop_radio_timer() { stop_daemon_process("radio_timer", "daemon"); }

void start_ses_led_control() {}

void start_stabridge() {}

// The process name is relayd, unlike the handler's own name.
void stop_stabridge() { stop_daemon_process("relayd", "Client Bridge Relay Daemon"); }

void start_usteer() {}

// The name passed ends in d: usteerd, not usteer.
void stop_usteer() { stop_daemon_process("usteerd", "daemon"); }

int vhtcaps_main(int, char **) { return 0; }
