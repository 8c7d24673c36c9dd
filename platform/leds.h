// LEDs and GPIO lines of the board, through /sys/class/leds and /sys/class/gpio.
// A board without them makes every call a silent no-op.
#pragma once

/// LED states.
enum { LED_ON = 0, LED_OFF = 1, LED_FLASH = 2 };

/// Switches the LED of a role (0 power, 1 diag, 4 connection, 11/12 radios,
/// 30/31 radio security, others "led<N>"). The sysfs LED is named by the
/// setting led_<role number>, else the first LED whose name ends in
/// ":<role name>".
void led_control(int led, int state);
/// Writes (reads) GPIO line pin; get_gpio is -1 when the line is absent.
int set_gpio(int pin, int value);
int get_gpio(int pin);
