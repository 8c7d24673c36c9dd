// Handlers of the wireless group: radios, supervision, stations, site survey
// and the wireless utilities.
#pragma once

// legacy.cpp: radios outside the mac80211 stack
void start_vifs();
void stop_vifs();

// radios.cpp: radios and their virtual interfaces
void start_configurewifi();

// site_survey.cpp: site survey
int site_survey_main(int argc, char **argv);

// station.cpp: station, ad-hoc and mesh interfaces
int supplicant_main(int argc, char **argv);

// supervision.cpp: daemon supervision and deconfiguration
void start_checkhostapd();
void start_deconfigurewifi();
void start_restarthostapd();
void start_restarthostapd_ifneeded();

// utilities.cpp: steering, radio switching, LEDs, beeper
int beep_main(int argc, char **argv);
int ledtracking_main(int argc, char **argv);
int mesh_params_main(int argc, char **argv);
void start_radio_off();
void stop_radio_off();
void start_radio_off_0();
void stop_radio_off_0();
void start_radio_off_1();
void stop_radio_off_1();
void start_radio_off_2();
void stop_radio_off_2();
void start_radio_on();
void stop_radio_on();
void start_radio_on_0();
void stop_radio_on_0();
void start_radio_on_1();
void stop_radio_on_1();
void start_radio_on_2();
void stop_radio_on_2();
void start_radio_timer();
void stop_radio_timer();
void start_ses_led_control();
void start_stabridge();
void stop_stabridge();
void start_usteer();
void stop_usteer();
int vhtcaps_main(int argc, char **argv);
