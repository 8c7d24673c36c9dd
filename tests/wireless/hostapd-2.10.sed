# What Debian's hostapd 2.10 does not know of the files we write: these keys
# and the key-management word WPA-EAP-SHA384. Taken out of a copy, nothing else.
/^(noscan|dynamic_ht40|no_country_ie|vht_oper_centr_freq_seg0_idx_freq|vht_oper_centr_freq_seg1_idx_freq|frequency|ssid_protection|signal_connect|signal_stay|signal_poll_time|signal_strikes|apup)=/d
/^wpa_key_mgmt=/s/(=|[[:space:]])WPA-EAP-SHA384( |$)/\1/g
