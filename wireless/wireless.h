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

// radios.cpp: the radio configuration of every mac80211 radio
/// Configures radio i: creates its interfaces, writes its hostapd and station
/// files, starts its early station daemon; appends the radio's hostapd file to
/// list (null-terminated, room for 32) when it carries a written section.
void configure_single_ath9k(int radio, char **list, int *count);
/// Width word for iw: "NOHT", "HT20", "HT40+", "HT40-", "80MHz", "160MHz", "80+80MHz".
const char *gethtmode(const char *ifname);
/// iwconfig IF rts VALUE|off from "%s_rts" and "%s_rtsvalue".
void setRTS(const char *ifname);
/// The radio's hardware address as "%02X:...:%02X" into out (32 bytes);
/// out is left unchanged when the wireless layer cannot read it.
void read_radio_hwaddr(const char *ifname, char *out);

// legacy.cpp: one radio outside the mac80211 stack
void configure_single_legacy(int radio);

// station.cpp: the wpa_supplicant file of a station, ad-hoc or mesh interface
void write_station_config(const char *ifname, bool adhoc);

// supervision.cpp: hostapd launch and the supervision pass
/// Starts hostapd with the configuration files of the null-terminated list:
/// the global instance without ifname, else the interface's own.
void launch_hostapd(char *const *list, const char *ifname);
/// Takes radio i down: its interfaces out of their bridges, down and deleted.
void deconfigure_single_ath9k(int radio);
/// One interface of the supervision pass; mode 0 check, 1 force, 2 if needed.
void supervise_wireless_daemon(const char *ifname, int mode);
