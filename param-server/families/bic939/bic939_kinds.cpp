/*
 * bic939_kinds.cpp - the parameter kinds of the BIC 939 family (see
 * bic939_kinds.h).
 *
 * Register layouts, high byte first:
 *
 *   setback byte   bits 0-3 hour units, 4-5 hour tens (BCD), 6-7 quarter
 *   day register   high byte the "off" time, low byte the "on" time
 *   boiler date    0x101E/0x4001 {weekday 1..7 (Sunday 7), year - 2000}
 *                  0x101F/0x4002 {month, day}  0x1020/0x4003 {hour, minute}
 *   history slot   +0 {year - 2000, month}  +1 {code, day}  +2 {hour, minute}
 *   installer      36 bytes: phone 0-9, name 10-35; written at 0x4300,
 *                  read back at 0x1200
 *
 * All BCD. Loads read the link's cache; stores write at priority 1.
 */
#include "bic939_kinds.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>

#include "bic939_product.h"
#include "family_dates.h"
#include "family_pause.h"
#include "param_kinds.h"
#include "param_kinds_base.h"

using namespace kinds;

namespace {

/* ---- Shared helpers ------------------------------------------------------------ */

constexpr uint16_t status_register = 0x104E;
constexpr uint16_t block_register = 0x1050;
constexpr uint16_t date_read_register = 0x101E;
constexpr uint16_t date_write_register = 0x4001;
constexpr uint16_t boiler_enable_read = 0x104F;
// The override registers work together in store_939_bas_sensor: the high byte of 0x422E says
// whether overrides are enabled, and the control bits are read at 0x105F but written at 0x4320.
constexpr uint16_t bas_enable_register = 0x422E;
constexpr uint16_t bas_control_read = 0x105F;
constexpr uint16_t bas_control_write = 0x4320;
constexpr uint16_t installer_read = 0x1200;
constexpr uint16_t installer_write = 0x4300;
// Both lengths are even, so phone and name each start on a register boundary: 10 bytes fill 5
// registers and 26 bytes fill 13, which makes the whole record 18 registers. An odd length would
// break the divisions by 2 below.
constexpr uint32_t installer_phone_bytes = 10;
constexpr uint32_t installer_name_bytes = 26;
// Wait after a write, in milliseconds, used before the installer record is read back and at the
// end of a pair store.
constexpr unsigned store_pause_ms = 2000;

// True if both nibbles are decimal digits: 0x37 passes, 0x3A does not because its low nibble is
// 10.
bool bcd_valid(uint8_t byte) { return (byte >> 4) <= 9 && (byte & 0x0F) <= 9; }
// Does no checking: 0x59 gives 59, but 0xFF gives 15 * 10 + 15 = 165. Callers therefore test the
// range of the result or call bcd_valid first.
int from_bcd(uint8_t byte) { return (byte >> 4) * 10 + (byte & 0x0F); }
// Holds for 0 to 99, for example 37 gives 0x37. From 100 on the tens no longer fit one decimal
// digit, so callers must limit the value first.
uint8_t to_bcd(int value) { return (uint8_t)(((value / 10) << 4) | (value % 10)); }

// Takes one half of a register from the cache without bus traffic and reduces the link's errors to
// PARAM_ERR_BIC.
param_error_t read_byte(device_t *dev, uint32_t address, register_part_t part, uint8_t *out) {
    return bic_read_byte(device_bic(dev), address, part, out) == BIC_OK ? PARAM_ERR_NONE
                                                                        : PARAM_ERR_BIC;
}

/* Bus read of one register at priority 1, then the cached value. */
param_error_t fetch_word(device_t *dev, uint32_t address, uint16_t *out) {
    // The load must come first: read_word looks at the cache, which may still hold the value of an
    // earlier pass.
    if (bic_load_range_normal(device_bic(dev), address, address) != BIC_OK) return PARAM_ERR_BIC;
    return read_word(dev, address, out);
}

/* ---- Setback ---------------------------------------------------------------------- */

struct setback_storage_t {
    // One switching time of one weekday, with separate places for reading and writing. The two
    // blocks hold the seven days in opposite order: read_base + 6 - k corresponds to write_base +
    // k. write_register must lie within write_base to write_base + 6, because the store uses the
    // difference as an index.
    uint32_t day;
    uint16_t read_base;
    uint16_t read_register;
    register_part_t read_part;
    uint16_t write_base;
    uint16_t write_register;
    uint32_t write_part;
};

constexpr int minutes_per_day = 1440;
constexpr uint32_t days_per_week = 7;

// Turns the packed byte into minutes of the week. Byte 0x57 has units 7, tens 1 and quarter 1, so
// 17:15; for day 2 that gives 2 * 1440 + 17 * 60 + 15 = 3915.
param_error_t load_939_setback(param_t *param, device_t *dev) {
    auto *s = storage_of<setback_storage_t>(param);
    uint8_t byte = 0;
    if (read_byte(dev, s->read_register, s->read_part, &byte) != PARAM_ERR_NONE)
        return PARAM_ERR_BIC;
    int hours = (byte & 0x0F) + 10 * ((byte >> 4) & 0x03);
    // The bit layout can express up to 3 * 10 + 15 = 45 hours. For 0x24, which decodes to 24, the
    // hour becomes 0 while the day and the quarter stay, and the load still succeeds.
    if (hours >= 24) {
        log_message(LOG_ERR,
                    "%s: Invalid BIC hours value: %d ('%s') at address 0x%04X. Using zero.",
                    __func__, hours, param->name, s->read_register);
        hours = 0;
    }
    set_numeric(param, (float)((int)s->day * minutes_per_day + hours * 60 + 15 * (byte >> 6)));
    return PARAM_ERR_NONE;
}

// Splits a minute of the week into hours and minutes and checks that it belongs to this
// parameter's day. For day 2, 3915 gives 17 and 15; 3920 fails on the quarter rule, and 1035 fails
// because it lies in day 0.
bool components_valid(const param_t *param, int32_t value, int *hours, int *minutes) {
    auto *s = storage_of<setback_storage_t>(param);
    int day = value / minutes_per_day;
    // The sign needs its own test: integer division rounds towards zero, so -5 / 1440 is 0 and
    // would otherwise pass as day 0.
    if (value < 0 || day != (int)s->day) {
        log_message(LOG_ERR, "%s: Invalid day of week %d, expected %d", __func__, day, (int)s->day);
        return false;
    }
    int minute_of_day = value - day * minutes_per_day;
    *hours = minute_of_day / 60;
    *minutes = minute_of_day - 60 * *hours;
    if (*minutes % 15 != 0) {
        log_message(LOG_ERR, "%s: Invalid minutes value: %d (must be multiple of 15)", __func__,
                    *minutes);
        return false;
    }
    if (*hours >= 24) {
        log_message(LOG_ERR, "%s: Invalid hours value: %d", __func__, *hours);
        return false;
    }
    return true;
}

// The value must point to an int32_t. It runs the same split as the store, so both accept the same
// values; the hours and minutes found are dropped here.
int bic939_setback_param_value_is_valid(param_t *param, const void *value) {
    int hours = 0, minutes = 0;
    return value != NULL &&
           components_valid(param, *static_cast<const int32_t *>(value), &hours, &minutes);
}

// Changes one byte of the week's block: reads the seven registers fresh, puts them in write order,
// replaces the byte and writes the block back. Other days and the other half of this day's
// register keep what the controller held. The parameter's own value is not set here.
param_error_t store_939_setback(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<setback_storage_t>(param);
    int hours = 0, minutes = 0;
    if (value == NULL ||
        !components_valid(param, *static_cast<const int32_t *>(value), &hours, &minutes))
        return PARAM_ERR_INVALID_ARG;
    bic_t *bic = device_bic(dev);
    uint16_t *read = NULL;
    // The last address is inclusive, hence the -1: seven registers from read_base to read_base +
    // 6. Reading from the bus first matters because the whole block is written back, and old cache
    // contents would undo changes made at the controller.
    if (bic_load_range_normal(bic, s->read_base, s->read_base + days_per_week - 1) != BIC_OK ||
        bic_read_range(bic, s->read_base, days_per_week, &read) != BIC_OK)
        return PARAM_ERR_BIC;
    uint16_t words[days_per_week];
    // Reverses the week: the read block's last register becomes the write block's first. Without
    // this a write would give the days each other's times.
    for (uint32_t k = 0; k < days_per_week; k++) words[k] = read[days_per_week - 1 - k];
    free(read);
    // The inverse of load_939_setback: 17:15 gives 7 | 1 << 4 | 1 << 6 = 0x57.
    uint16_t byte = (uint16_t)((hours % 10) | ((hours / 10) << 4) | ((minutes / 15) << 6));
    uint16_t &slot = words[s->write_register - s->write_base];
    // Replaces one half and masks the other back in. With byte 0x57 and a slot of 0x1234, the high
    // part gives 0x5734 and the low part 0x1257.
    slot = s->write_part == REGISTER_PART_MSB ? (uint16_t)((slot & 0x00FF) | (byte << 8))
                                              : (uint16_t)((slot & 0xFF00) | byte);
    if (bic_write_range_normal(bic, s->write_base, days_per_week, words) != BIC_OK)
        return PARAM_ERR_BIC;
    return PARAM_ERR_NONE;
}

/* ---- Boiler date ---------------------------------------------------------------- */

constexpr int last_939_year = 2099;

// The controller stores two decimal digits after 2000, so 2099 is the last year that can be
// written; store_939_date applies the same limit.
int bic939_date_param_value_is_valid(param_t *param, const void *value) {
    (void)param;
    return family_dates_value_is_valid(__func__, "BIC 939", value, last_939_year);
}

/* The three words of a date from the cache. Registers the controller has
 * not given yet hold the preloaded zeros, which are no date: a failed read
 * (the cache reads that met them are counted, so that the pass serves the
 * parameter without a value). */
param_error_t read_date_words(device_t *dev, uint32_t first, uint16_t *words) {
    for (uint32_t i = 0; i < 3; i++) {
        if (read_word(dev, first + i, &words[i]) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    }
    // This check comes after the reads so that they are counted as cache reads even when the
    // registers turn out to be unknown.
    return bic_registers_known(device_bic(dev), first, 3) ? PARAM_ERR_NONE : PARAM_ERR_BIC;
}

// Builds a local time from three cached words; the weekday in the first word is ignored and
// seconds are 0. Words 0x0324, 0x0918 and 0x1530 give 2024-09-18 15:30. A field out of range is
// logged and replaced on its own, so one bad byte does not lose the rest.
param_error_t load_939_date(param_t *param, device_t *dev) {
    uint16_t words[3];
    if (read_date_words(dev, date_read_register, words) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    int year = from_bcd(words[0] & 0xFF), month = from_bcd(words[1] >> 8);
    int day = from_bcd(words[1] & 0xFF), hour = from_bcd(words[2] >> 8);
    int minute = from_bcd(words[2] & 0xFF);
    // Reachable because from_bcd does not check its digits: a byte of 0xFF decodes to 165 and
    // falls back to year 0, that is 2000.
    if (year >= 100) {
        log_message(LOG_ERR, "%s: Invalid BIC year: %d at address 0x%04X, defaulting to 2000",
                    __func__, year, date_read_register);
        year = 0;
    }
    if (month < 1 || month > 12) {
        log_message(LOG_ERR, "%s: Invalid BIC month: %d at address 0x%04X, defaulting to January",
                    __func__, month, date_read_register + 1);
        month = 1;
    }
    if (day < 1 || day > 31) {
        log_message(LOG_ERR, "%s: Invalid BIC day: %d at address 0x%04X, defaulting to 1", __func__,
                    day, date_read_register + 1);
        day = 1;
    }
    if (hour >= 24) {
        log_message(LOG_ERR, "%s: Invalid BIC hour: %d at address 0x%04X, defaulting to midnight",
                    __func__, hour, date_read_register + 2);
        hour = 0;
    }
    if (minute >= 60) {
        log_message(LOG_ERR, "%s: Invalid BIC minute: %d at address 0x%04X, defaulting to 0",
                    __func__, minute, date_read_register + 2);
        minute = 0;
    }
    iso_string text = local_components_to_iso_string(2000 + year, month, day, hour, minute, 0);
    if (text == NULL) {
        log_message(LOG_ERR, "%s: Could not build time string from components at address 0x%04X",
                    __func__, date_read_register);
        return PARAM_ERR_LOOKUP;
    }
    param_error_t err = set_text(param, text);
    free(text);
    return err;
}

// Converts the ISO text to local time, since the controller keeps wall-clock time and the load
// reads it back as local. A text that cannot be parsed or a year not supported returns
// PARAM_ERR_LOOKUP before the bus is used.
param_error_t store_939_date(param_t *param, device_t *dev, const void *value) {
    const char *text = static_cast<const char *>(value);
    struct tm local;
    if (!family_dates_local_time(text, &local)) {
        log_message(LOG_ERR, "%s: Invalid date: '%s'. Dates must be like '2015-10-04T15:32:01Z'",
                    __func__, text != NULL ? text : "(null)");
        return PARAM_ERR_LOOKUP;
    }
    int year = local.tm_year + 1900;
    if (!family_dates_year_supported(__func__, "BIC 939", year, last_939_year))
        return PARAM_ERR_LOOKUP;
    // The C library counts Sunday as 0, the controller as 7; Monday to Saturday are 1 to 6 in
    // both.
    int weekday = local.tm_wday == 0 ? 7 : local.tm_wday;
    // Wednesday 18 September 2024, 15:30 becomes 0x0324, 0x0918, 0x1530. The year check above is
    // what keeps year - 2000 within the two digits to_bcd can hold.
    uint16_t words[3] = {
        (uint16_t)((to_bcd(weekday) << 8) | to_bcd(year - 2000)),
        (uint16_t)((to_bcd(local.tm_mon + 1) << 8) | to_bcd(local.tm_mday)),
        (uint16_t)((to_bcd(local.tm_hour) << 8) | to_bcd(local.tm_min)),
    };
    // The three words go out in one request, so the date and the time change together. Seconds are
    // not sent, though the text kept as the parameter's value may carry them.
    if (bic_write_range_normal(device_bic(dev), date_write_register, 3, words) != BIC_OK)
        return PARAM_ERR_BIC;
    return set_text(param, text);
}

/* ---- Date history ------------------------------------------------------------------ */

struct date_history_storage_t {
    // The first of the slot's three registers, and a flag: when events is nonzero, a changed date
    // marks the device as having events to collect.
    uint32_t first_register;
    uint32_t events;
};

// Two-digit year 37, thus 2037: the last full year before a signed 32-bit time runs out in January
// 2038.
constexpr int history_year_limit = 37;

// Reads one history slot from the cache. Its byte order differs from the boiler date: year and
// month share the first word, and the day sits below the code, which is not used here. Words
// 0x2403, 0x1215 and 0x0830 give 2024-03-15 08:30.
param_error_t load_939_date_history(param_t *param, device_t *dev) {
    auto *s = storage_of<date_history_storage_t>(param);
    uint32_t r = s->first_register;
    uint16_t words[3];
    if (read_date_words(dev, r, words) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    uint8_t year_byte = (uint8_t)(words[0] >> 8);
    int year = from_bcd(year_byte);
    // The digits are tested before the size, because a bad byte can decode to a plausible year:
    // 0x1F gives 1 * 10 + 15 = 25.
    if (!bcd_valid(year_byte)) {
        log_message(LOG_WARNING, "%s: Invalid BIC year: %d at address 0x%04X, using 37", __func__,
                    year_byte, r);
        year = history_year_limit;
    } else if (year > history_year_limit) {
        log_message(LOG_ERR,
                    "%s: BIC year %d at address 0x%04X is greater than 37, resetting to 37 (year "
                    "2038 problem)",
                    __func__, year, r);
        year = history_year_limit;
    }
    int month = from_bcd(words[0] & 0xFF), day = from_bcd(words[1] & 0xFF);
    int hour = from_bcd(words[2] >> 8), minute = from_bcd(words[2] & 0xFF);
    if (month > 12) {
        log_message(LOG_WARNING, "%s: Invalid BIC month at address 0x%04X: %d, using 12", __func__,
                    r, month);
        month = 12;
    }
    // The replacement is 28 and not 31, since 28 exists in every month, whatever month was read.
    // The other fields are held at their highest valid value.
    if (day > 31) {
        log_message(LOG_WARNING, "%s: Invalid BIC day at address 0x%04X: %d, using 28", __func__,
                    r + 1, day);
        day = 28;
    }
    if (hour >= 24) {
        log_message(LOG_WARNING, "%s: Invalid BIC hour at address 0x%04X: %d, using 23", __func__,
                    r + 2, hour);
        hour = 23;
    }
    if (minute >= 60) {
        log_message(LOG_WARNING, "%s: Invalid BIC minute at address 0x%04X: %d, using 59", __func__,
                    r + 2, minute);
        minute = 59;
    }
    iso_string text = local_components_to_iso_string(2000 + year, month, day, hour, minute, 0);
    if (text == NULL) {
        log_message(LOG_ERR,
                    "%s: Could not build time string from components at address 0x%04X: year = %d, "
                    "month = %d, day = %d, hour = %d, minutes = %d",
                    __func__, r, year, month, day, hour, minute);
        return PARAM_ERR_LOOKUP;
    }
    // Must be worked out before set_text replaces the old string. A first load, with no string
    // yet, counts as a change.
    bool changed = param->string_value == NULL || strcmp(param->string_value, text) != 0;
    param_error_t err = set_text(param, text);
    free(text);
    // Set when the new date was stored, it differs from the last one, and this slot is flagged for
    // events. A newer timestamp in the slot is how a new entry in the controller's history is
    // noticed.
    if (err == PARAM_ERR_NONE && changed && s->events && dev != NULL) dev->events_pending = true;
    return err;
}

/* ---- Installer texts -------------------------------------------------------------- */

constexpr const char *installer_name_key = "installer-name";
constexpr const char *installer_phone_key = "installer-phone-number";

bool is_installer_name(const param_t *param) {
    return strcmp(param->name, installer_name_key) == 0;
}

// Accepts just the two installer names. The limit on the name is in bytes, so a character that
// takes two bytes in UTF-8 counts twice. The phone number has no length limit here, as it is
// stored locally and not in the controller's 10 bytes. NULL is accepted.
int bic939_installer_param_value_is_valid(param_t *param, const void *value) {
    if (strcmp(param->name, installer_name_key) != 0 &&
        strcmp(param->name, installer_phone_key) != 0) {
        log_message(LOG_ERR, "%s: installer param only supports '%s', or '%s'.", __func__,
                    installer_name_key, installer_phone_key);
        return 0;
    }
    const char *text = static_cast<const char *>(value);
    if (is_installer_name(param) && text != NULL && strlen(text) > installer_name_bytes) {
        log_message(LOG_ERR, "%s: installer param '%s' may specify at most %d characters.",
                    __func__, param->name, (int)installer_name_bytes);
        return 0;
    }
    return 1;
}

// On success the caller owns the string in *out and must free it.
param_error_t read_text(device_t *dev, uint32_t first, uint32_t bytes, char **out) {
    return bic_read_string(device_bic(dev), first, bytes, BIC_STRING_ORDER_HIGH_FIRST, out) ==
                   BIC_OK
               ? PARAM_ERR_NONE
               : PARAM_ERR_BIC;
}

// The name always comes from the controller's record. The phone number comes from the local store
// first, and from the controller's 10 bytes when there is no device, no store, or no successful
// read from it.
param_error_t load_939_installer(param_t *param, device_t *dev) {
    char *text = NULL;
    if (is_installer_name(param)) {
        // The name follows the phone's 5 registers, so it starts at 0x1200 + 5 = 0x1205.
        if (read_text(dev, installer_read + installer_phone_bytes / 2, installer_name_bytes,
                      &text) != PARAM_ERR_NONE)
            return PARAM_ERR_BIC;
    } else if (dev == NULL || dev->ls == NULL ||
               ls_read_string(dev->ls, param->name, &text) != LS_OK) {
        text = NULL;
        if (read_text(dev, installer_read, installer_phone_bytes, &text) != PARAM_ERR_NONE)
            return PARAM_ERR_BIC;
    }
    param_error_t err = set_text(param, text);
    free(text);
    return err;
}

/* Length of text cut to at most limit bytes without splitting a UTF-8
 * sequence. */
size_t utf8_prefix(const char *text, size_t limit) {
    size_t n = strlen(text);
    if (n <= limit) return n;
    // text[n] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the cut
    // lies inside a character and moves back. With limit 26 and a two-byte character at offsets 25
    // and 26, the cut moves to 25 and the character is left out whole.
    n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    return n;
}

// Writes phone and name as one record, waits, loads the record back and sets the parameter from
// it, so the value kept is what the controller reports and not what was sent. Failure at a bus
// step returns PARAM_ERR_BIC.
param_error_t store_installer_name(param_t *param, device_t *dev, const char *text) {
    bic_t *bic = device_bic(dev);
    constexpr uint32_t words = (installer_phone_bytes + installer_name_bytes) / 2;
    // The zeros matter: name bytes after the new text are sent as 0, which removes the tail of a
    // longer old name. A NULL text clears the name in the same way.
    uint16_t record[words] = {0};
    // The phone bytes are part of the record being written, so they are first read from the
    // controller and sent back unchanged. If that read fails nothing is written, as the zeros
    // would erase the phone number.
    if (bic_read_confirmed(bic, installer_read, installer_phone_bytes / 2, record) != BIC_OK)
        return PARAM_ERR_BIC;
    size_t length = text != NULL ? utf8_prefix(text, installer_name_bytes) : 0;
    for (size_t i = 0; i < length; i++) {
        size_t byte = installer_phone_bytes + i;
        uint16_t c = static_cast<unsigned char>(text[i]);
        // Even byte positions go to the high half of a word and odd ones to the low half. The
        // first name byte has position 10 and lands in the high half of record[5], the second in
        // its low half.
        record[byte / 2] |= (byte % 2 == 0) ? (uint16_t)(c << 8) : c;
    }
    /* The whole record in one request, so the controller never holds a
     * name made of two writes. */
    if (bic_write_range_normal(bic, installer_write, words, record) != BIC_OK) return PARAM_ERR_BIC;
    // The read-back must wait for the controller to take over the record; the registers written at
    // 0x4300 are reported at 0x1200.
    family_pause_ms(dev, store_pause_ms);
    // Loads the record in nine requests of two registers, 0x1200 to 0x1211.
    for (uint32_t r = 0; r < words; r += 2) {
        if (bic_load_range_normal(bic, installer_read + r, installer_read + r + 1) != BIC_OK)
            return PARAM_ERR_BIC;
    }
    return load_939_installer(param, dev);
}

// The name goes to the controller, the phone number to the local store. load_939_installer looks
// in the store first, so a number stored here hides the one in the controller.
param_error_t store_939_installer(param_t *param, device_t *dev, const void *value) {
    if (!bic939_installer_param_value_is_valid(param, value)) return PARAM_ERR_INVALID_ARG;
    const char *text = static_cast<const char *>(value);
    if (is_installer_name(param)) return store_installer_name(param, dev, text);
    // Without a device the error is LS_ERR_NOT_LOCKED, which takes the second log branch; the
    // first one uses dev->ls and so needs a device.
    ls_error_t err = dev != NULL ? ls_write_string(dev->ls, param->name, text) : LS_ERR_NOT_LOCKED;
    if (err != LS_OK) {
        if (err == LS_ERR_SQLITE)
            log_message(LOG_ERR, "%s: Local store error while storing param '%s': %s", __func__,
                        param->name, ls_get_error_string(dev->ls));
        else
            log_message(LOG_ERR, "%s: Local store error while storing param '%s': %d", __func__,
                        param->name, (int)err);
        return PARAM_ERR_LOCAL_STORE;
    }
    return set_text(param, text);
}

/* ---- Building-automation overrides ----------------------------------------------- */

struct bas_storage_t {
    // Shared by two kinds of override. Sensors use multiplier and leave value_bit 0; thermostats
    // use value_bit and leave multiplier 0. control_bit is the bit number in the control word that
    // goes with the override.
    uint32_t control_bit;
    uint32_t value_register;
    float multiplier;
    uint32_t value_bit;
};

/* The sensor's raw value: rounded to nearest, in 16 signed bits. */
param_error_t bas_sensor_raw(const param_t *param, const void *value, int64_t *raw) {
    auto *s = storage_of<bas_storage_t>(param);
    float input = 0.0f;
    param_error_t err = numeric_input(param, value, &input);
    if (err != PARAM_ERR_NONE) return err;
    // The multiplier is the size of one raw step, hence the division: with 0.5, an input of 21.3
    // gives 42.6 and is sent as 43. It must not be 0, which the sensor factory checks.
    return raw_from_float(param, round((double)input / s->multiplier), 16, true, raw);
}

// Runs the same conversion as the store, so a value accepted here does not fail later for its
// range.
int bic939_bas_sensor_value_is_valid(param_t *param, const void *value) {
    int64_t raw = 0;
    return bas_sensor_raw(param, value, &raw) == PARAM_ERR_NONE ? 1 : 0;
}

// Collects the thermostat states now in force into the layout of the override word: bit 8 of
// 0x1022 goes to bit 4, and bit 2 of 0x1024 to bit 0. Words 0x0100 and 0x0004 give 0x0011. Both
// are read from the bus; if either read fails, the result is 0.
uint16_t fetch_thermostat_bits(device_t *dev) {
    uint16_t coils = 0, inputs = 0;
    if (fetch_word(dev, 0x1022, &coils) != PARAM_ERR_NONE ||
        fetch_word(dev, 0x1024, &inputs) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not load existing coil bits", "fetch_bit");
        return 0;
    }
    return (uint16_t)((((coils >> 8) & 1u) << 4) | ((inputs >> 2) & 1u));
}

// Works in three steps: check that overrides are enabled, write the value, then set the control
// bit. The value goes first so that the control bit is not set for a value that was never written.
param_error_t store_939_bas_sensor(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<bas_storage_t>(param);
    uint16_t enable_word = 0;
    if (bic_read_confirmed(device_bic(dev), bas_enable_register, 1, &enable_word) != BIC_OK) {
        log_message(LOG_ERR, "%s: Could not read BAS Enable status", __func__);
        return PARAM_ERR_BIC;
    }
    // With overrides disabled nothing is written and the store still reports success, so
    // PARAM_ERR_NONE does not prove that the value reached the controller.
    if ((enable_word >> 8) == 0) return PARAM_ERR_NONE;
    uint16_t word = 0;
    VALUE_TYPE type = value_type_of(param);
    if (type == VALUE_TYPE_BOOLEAN) {
        if (value == NULL) return PARAM_ERR_INVALID_ARG;
        // When switching on, the states already in force are kept and this thermostat's bit is
        // added: 0x0010 with value_bit 0 gives 0x0011.
        word = *static_cast<const bool *>(value)
                   ? (uint16_t)(fetch_thermostat_bits(dev) | (1u << s->value_bit))
                   : 0;
    } else if (type == VALUE_TYPE_FLOAT) {
        int64_t raw = 0;
        param_error_t err = bas_sensor_raw(param, value, &raw);
        if (err != PARAM_ERR_NONE) return err;
        // Negative readings go out in two's complement: a raw value of -5 becomes 0xFFFB.
        word = (uint16_t)raw;
    } else {
        log_message(LOG_ERR, "%s: Invalid value type: %s for param '%s'", __func__,
                    param_get_value_type_name(type), param->name);
        return PARAM_ERR_WRONG_TYPE;
    }
    bic_t *bic = device_bic(dev);
    if (bic_write_register_normal(bic, s->value_register, word) != BIC_OK) {
        log_message(LOG_ERR, "%s: Could not write BAS value for param '%s'", __func__, param->name);
        return PARAM_ERR_BIC;
    }
    uint16_t control = 0;
    if (bic_load_range_normal(bic, bas_control_read, bas_control_read) != BIC_OK) {
        log_message(LOG_ERR, "%s: Could not load existing BAS control bits", __func__);
        return PARAM_ERR_BIC;
    }
    if (read_word(dev, bas_control_read, &control) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not read existing BAS control bits", __func__);
        return PARAM_ERR_BIC;
    }
    // Adds one bit to the control word just read, so other overrides stay in place: 0x0001 with
    // control_bit 2 gives 0x0005.
    control = (uint16_t)(control | (1u << s->control_bit));
    if (bic_write_register_normal(bic, bas_control_write, control) != BIC_OK) {
        log_message(LOG_ERR, "%s: Could not write BAS control bits", __func__);
        return PARAM_ERR_BIC;
    }
    return PARAM_ERR_NONE;
}

/* ---- Boiler enable, boiler ID, status ----------------------------------------------- */

param_error_t load_939_boiler_enable(param_t *param, device_t *dev) {
    uint8_t byte = 0;
    if (read_byte(dev, boiler_enable_read, REGISTER_PART_LSB, &byte) != PARAM_ERR_NONE)
        return PARAM_ERR_BIC;
    // Just the value 1 counts as on; other bytes read as off.
    param->bool_value = byte == 1;
    return PARAM_ERR_NONE;
}

// Register and value for on and off come from the bic939_word table. The parameter's bool_value is
// not changed here; refreshing the cached register lets the next load see the new state. A failed
// refresh is a warning, since the write itself succeeded.
param_error_t store_939_boiler_enable(param_t *param, device_t *dev, const void *value) {
    (void)param;
    if (value == NULL) return PARAM_ERR_INVALID_ARG;
    const bic939_word_t *word = bic939_word(
        *static_cast<const bool *>(value) ? BIC939_WORD_BOILER_ON : BIC939_WORD_BOILER_OFF);
    if (bic_write_register_normal(device_bic(dev), word->reg, word->value) != BIC_OK)
        return PARAM_ERR_BIC;
    // The register that reports the power now, not at the next pass; a
    // failed read leaves it to be read again by the next decision.
    if (bic_load_range_normal(device_bic(dev), boiler_enable_read, boiler_enable_read) != BIC_OK)
        log_message(LOG_WARNING, "%s: Could not read the boiler's power state back", __func__);
    return PARAM_ERR_NONE;
}

constexpr uint32_t boiler_id_bytes = 32;

param_error_t load_939_boiler_id(param_t *param, device_t *dev) {
    char *text = NULL;
    // 32 bytes from register 1 on, the same text that identification matches against the model
    // patterns.
    if (read_text(dev, 1, boiler_id_bytes, &text) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not load Boiler Id registers", __func__);
        return PARAM_ERR_BIC;
    }
    param_error_t err = set_text(param, text);
    free(text);
    return err;
}

// Texts for the status nibble. It can hold 0 to 15, so 0 and 11 to 15 have no entry and are shown
// as "Unrecognized".
const string_lookup_t boiler_status_texts[] = {
    {1, "Rest Position"}, {2, "Pre Purge"},       {3, "Pre Spark"}, {4, "Relay Test"},
    {5, "Ignition"},      {6, "Running"},         {7, "Wait Time"}, {8, "Test Start"},
    {9, "Lock Out"},      {10, "Initialization"},
};

constexpr int status_lock_out = 9;

/* The status nibble (bits 4-7 of 0x104E) and the lockout code: the high
 * byte while the nibble says lock out, else 0. */
param_error_t fetch_status_and_code(const param_t *param, device_t *dev, int *status, int *code) {
    // Word 0x2A96 has status nibble 9 and so gives code 0x2A = 42. Word 0x2A60 has status 6, and
    // its high byte is not taken as a lockout code.
    uint16_t word = 0;
    if (read_word(dev, status_register, &word) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: BIC error reading parameter '%s' at address 0x%x", __func__,
                    param->name, status_register);
        return PARAM_ERR_BIC;
    }
    *status = (word >> 4) & 0x0F;
    *code = *status == status_lock_out ? (word >> 8) : 0;
    return PARAM_ERR_NONE;
}

param_error_t load_939_boiler_status_raw(param_t *param, device_t *dev) {
    int s = 0, code = 0;
    param_error_t err = fetch_status_and_code(param, dev, &s, &code);
    if (err == PARAM_ERR_NONE) set_numeric(param, (float)s);
    return err;
}

// Shows the status text, replaced by "Blocked" when the block byte says so. A status without a
// text is logged and shown as "Unrecognized", and the load still succeeds.
param_error_t load_939_boiler_status(param_t *param, device_t *dev) {
    int s = 0, code = 0;
    param_error_t err = fetch_status_and_code(param, dev, &s, &code);
    if (err != PARAM_ERR_NONE) return err;
    const char *text = lookup_text(boiler_status_texts,
                                   sizeof(boiler_status_texts) / sizeof(boiler_status_texts[0]), s);
    if (text == NULL) {
        log_message(LOG_ERR, "%s: Unrecognized boiler status value: %d at address 0x%04X", __func__,
                    s, status_register);
        return set_text(param, "Unrecognized");
    }
    // A lockout keeps its own text and skips the block byte. For other known statuses the four
    // listed block values leave the text alone and the rest replace it: status 6 stays "Running"
    // with block 12 and becomes "Blocked" with block 5.
    if (s != status_lock_out) {
        uint8_t block = 0;
        if (read_byte(dev, block_register, REGISTER_PART_MSB, &block) != PARAM_ERR_NONE)
            return PARAM_ERR_BIC;
        if (block != 12 && block != 13 && block != 24 && block != 30) text = "Blocked";
    }
    return set_text(param, text);
}

// Reads 0 whenever the boiler is not in lockout, because fetch_status_and_code suppresses the code
// then.
param_error_t load_939_lockout_code(param_t *param, device_t *dev) {
    int status = 0, code = 0;
    param_error_t err = fetch_status_and_code(param, dev, &status, &code);
    if (err == PARAM_ERR_NONE) set_numeric(param, (float)code);
    return err;
}

// Looks the code up among the lockout texts set for the device's model. Outside a lockout the
// lookup is made with code 0. A code without a text is no failure: 42 would give "Unknown lockout:
// 42".
param_error_t load_939_lockout_reason_bic(param_t *param, device_t *dev) {
    int status = 0, code = 0;
    param_error_t err = fetch_status_and_code(param, dev, &status, &code);
    if (err != PARAM_ERR_NONE) return err;
    char *message = NULL;
    device_error_t derr = device_get_error_message(dev, ERROR_TYPE_LOCKOUT, code, &message, NULL);
    if (derr != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Error fetching error message for code %d type %d: %d", __func__,
                    code, (int)ERROR_TYPE_LOCKOUT, (int)derr);
        return PARAM_ERR_BIC;
    }
    if (message == NULL) {
        log_message(LOG_WARNING, "%s: Unrecognized lockout code: %d", __func__, code);
        message = sprintf_alloc("Unknown lockout: %d", code);
        if (message == NULL) return PARAM_ERR_OOM;
    }
    err = set_text(param, message);
    // Frees either the looked-up message or the one built above; both are owned here.
    free(message);
    return err;
}

// Combines two flags from different registers, bit 7 of 0x100C for "sh" and bit 10 of 0x100D for
// "hw", into one text. If either cannot be read the load fails, as half the answer could not be
// told from "none".
param_error_t load_939_active_setback(param_t *param, device_t *dev) {
    uint16_t a = 0, b = 0;
    if (read_word(dev, 0x100C, &a) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: BIC read error while reading setback bit %d in register %d: %d",
                    __func__, 7, 0x100C, (int)PARAM_ERR_BIC);
        return PARAM_ERR_BIC;
    }
    if (read_word(dev, 0x100D, &b) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: BIC read error while reading setback bit %d in register %d: %d",
                    __func__, 10, 0x100D, (int)PARAM_ERR_BIC);
        return PARAM_ERR_BIC;
    }
    bool sh = (a >> 7) & 1u, hw = (b >> 10) & 1u;
    return set_text(param, sh && hw ? "both" : sh ? "sh" : hw ? "hw" : "none");
}

/* ---- Setpoints ---------------------------------------------------------------------- */

const string_lookup_t setpoint_sources[] = {
    {0, "No Setpoint"},      {1, "SH Setpoint"},        {2, "SH Setpoint"},
    {3, "HW Tank Setpoint"}, {4, "HW Boiler Setpoint"}, {5, "Cascade Setpoint"},
    {6, "Cascade Setpoint"}, {7, "Frost Protection"},   {8, "Unknown"},
};

// The source number is the low nibble of 0x1054; the upper bits of the byte are masked off. Both
// setpoint loaders depend on it.
param_error_t setpoint_source(device_t *dev, int *src) {
    uint8_t low = 0;
    if (read_byte(dev, 0x1054, REGISTER_PART_LSB, &low) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    *src = low & 0x0F;
    return PARAM_ERR_NONE;
}

// Sources 9 to 15 have no table entry and read "Unknown", the same text as source 8.
param_error_t load_939_modulating_setpoint(param_t *param, device_t *dev) {
    int src = 0;
    if (setpoint_source(dev, &src) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    const char *text =
        lookup_text(setpoint_sources, sizeof(setpoint_sources) / sizeof(setpoint_sources[0]), src);
    return set_text(param, text != NULL ? text : "Unknown");
}

// Adds up the bytes that apply to the present source, in half-degree steps. Source 2 takes both
// halves of 0x100A: 120 and 10 give 130 * 0.5 = 65.0. Bytes that do not apply are not read, so
// they cannot make the load fail.
param_error_t load_939_actual_setpoint(param_t *param, device_t *dev) {
    int src = 0;
    if (setpoint_source(dev, &src) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    struct Part {
        uint32_t reg;
        register_part_t part;
        bool applies;
    };
    const Part parts[] = {
        {0x100A, REGISTER_PART_LSB, src == 1 || src == 2},
        {0x100A, REGISTER_PART_MSB, src == 2 || src == 6},
        {0x1008, REGISTER_PART_LSB, src == 3},
        {0x1008, REGISTER_PART_MSB, src == 4},
        {0x107C, REGISTER_PART_LSB, src == 5 || src == 6},
        {0x4211, REGISTER_PART_MSB, src == 7},
    };
    int sum = 0;
    for (const Part &p : parts) {
        uint8_t byte = 0;
        if (!p.applies) continue;
        if (read_byte(dev, p.reg, p.part, &byte) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
        sum += byte;
    }
    // Source 7 uses a byte with an offset of -64 degrees: 138 gives -64 + 69 = 5.0. Source 0 and
    // sources from 8 on give 0.
    float base = src == 7 ? -64.0f : 0.0f;
    set_numeric(param, (src == 0 || src >= 8) ? 0.0f : base + 0.5f * (float)sum);
    return PARAM_ERR_NONE;
}

/* ---- Cascade ------------------------------------------------------------------------ */

struct member_storage_t {
    uint32_t register_address;
    uint32_t part;
};

struct RegPart {
    uint16_t reg;
    register_part_t part;
};

struct MemberRegs {
    RegPart capacity, modulation, active;
};

// Two members share a register, the first in the high byte and the second in the low byte. Entry i
// therefore lies in register base + i / 2, with base 0x1068 for capacity, 0x1060 for modulation
// and 0x106C for active.
constexpr MemberRegs bic939_cascade_member_regs[8] = {
    {{0x1068, REGISTER_PART_MSB}, {0x1060, REGISTER_PART_MSB}, {0x106C, REGISTER_PART_MSB}},
    {{0x1068, REGISTER_PART_LSB}, {0x1060, REGISTER_PART_LSB}, {0x106C, REGISTER_PART_LSB}},
    {{0x1069, REGISTER_PART_MSB}, {0x1061, REGISTER_PART_MSB}, {0x106D, REGISTER_PART_MSB}},
    {{0x1069, REGISTER_PART_LSB}, {0x1061, REGISTER_PART_LSB}, {0x106D, REGISTER_PART_LSB}},
    {{0x106A, REGISTER_PART_MSB}, {0x1062, REGISTER_PART_MSB}, {0x106E, REGISTER_PART_MSB}},
    {{0x106A, REGISTER_PART_LSB}, {0x1062, REGISTER_PART_LSB}, {0x106E, REGISTER_PART_LSB}},
    {{0x106B, REGISTER_PART_MSB}, {0x1063, REGISTER_PART_MSB}, {0x106F, REGISTER_PART_MSB}},
    {{0x106B, REGISTER_PART_LSB}, {0x1063, REGISTER_PART_LSB}, {0x106F, REGISTER_PART_LSB}},
};

// This one code stands for a fixed capacity of 6000000 BTU/h; other codes go through
// get_size_for_byte.
constexpr uint8_t fixed_capacity_code = 0xFE;
constexpr int32_t fixed_capacity = 6000000;
constexpr uint8_t condensing_from = 0x80;

// Fills the integer, float and text values from one capacity code, so the same loader serves
// parameters of integer and text type. A part naming a whole word is refused, as the code is one
// byte.
param_error_t load_939_cascade_member_info(param_t *param, device_t *dev) {
    auto *s = storage_of<member_storage_t>(param);
    uint8_t code = 0;
    if (part_is_word((register_part_t)s->part) ||
        read_byte(dev, s->register_address, (register_part_t)s->part, &code) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: error reading parameter '%s' at address 0x%x", __func__,
                    param->name, s->register_address);
        return PARAM_ERR_BIC;
    }
    param->int_value = bic939_member_capacity(code);
    param->float_value = (float)param->int_value;
    return set_text(param, code >= condensing_from ? "Condensing" : "Non-Condensing");
}

/* Sums over the active members: capacity, and capacity times modulation. */
param_error_t cascade_sums(device_t *dev, double *capacity_sum, double *weighted_sum) {
    *capacity_sum = 0.0;
    *weighted_sum = 0.0;
    // All three bytes are read for inactive members too, so one unreadable byte fails the whole
    // sum instead of giving a total that is too low.
    for (const MemberRegs &m : bic939_cascade_member_regs) {
        uint8_t active = 0, code = 0, modulation = 0;
        if (read_byte(dev, m.active.reg, m.active.part, &active) != PARAM_ERR_NONE ||
            read_byte(dev, m.capacity.reg, m.capacity.part, &code) != PARAM_ERR_NONE ||
            read_byte(dev, m.modulation.reg, m.modulation.part, &modulation) != PARAM_ERR_NONE)
            return PARAM_ERR_BIC;
        if (active == 0) continue;
        // Modulation counts in half percent, hence the 0.5. Active members of 100000 at 200 and
        // 300000 at 100 add 100000 * 100 and 300000 * 50, which makes 25000000 over a capacity of
        // 400000.
        double capacity = bic939_member_capacity(code);
        *capacity_sum += capacity;
        *weighted_sum += capacity * modulation * 0.5;
    }
    return PARAM_ERR_NONE;
}

// The capacity of the members now active, not of all members present; with none active it is 0.
param_error_t load_939_cascade_total_power(param_t *param, device_t *dev) {
    double capacity = 0.0, weighted = 0.0;
    if (cascade_sums(dev, &capacity, &weighted) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    set_numeric(param, (float)capacity);
    return PARAM_ERR_NONE;
}

// The mean modulation weighted by capacity, so a large boiler counts for more: 25000000 / 400000 =
// 62.5 percent. With no active capacity the result is 0 and the division is skipped.
param_error_t load_939_cascade_current_power(param_t *param, device_t *dev) {
    double capacity = 0.0, weighted = 0.0;
    if (cascade_sums(dev, &capacity, &weighted) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    set_numeric(param, capacity > 0.0 ? (float)(weighted / capacity) : 0.0f);
    return PARAM_ERR_NONE;
}

/* ---- Power fraction, burner modulation, minimum rate ------------------------------- */

struct power_fraction_storage_t {
    // The first register of this parameter's counter. It has to be 0x1158, 0x115A, 0x115C or
    // 0x115E; another address matches no counter and would always read 0 percent.
    uint32_t counter_register;
};

constexpr uint32_t power_hours_first = 0x1158;

// The share of one of four hour counters in their sum, in percent. Counters of 100, 200, 300 and
// 400 give 30 for the third. While all are 0 the result is 0.
param_error_t load_939_power_fraction(param_t *param, device_t *dev) {
    auto *s = storage_of<power_fraction_storage_t>(param);
    uint16_t *words = NULL;
    if (bic_read_range(device_bic(dev), power_hours_first, 8, &words) != BIC_OK) {
        log_message(LOG_ERR, "%s: BIC error reading power hours for '%s'", __func__, param->name);
        return PARAM_ERR_BIC;
    }
    double sum = 0.0, own = 0.0;
    for (uint32_t i = 0; i < 4; i++) {
        // Each counter is 32 bits over two registers, high word first: 0x0001 and 0x0002 make
        // 65538. The cast before the shift keeps it unsigned.
        double counter = (double)(((uint32_t)words[2 * i] << 16) | words[2 * i + 1]);
        sum += counter;
        if (power_hours_first + 2 * i == s->counter_register) own = counter;
    }
    free(words);
    set_numeric(param, sum > 0.0 ? (float)(100.0 * own / sum) : 0.0f);
    return PARAM_ERR_NONE;
}

void free_939_power_fraction(param_t *param, void *storage) {
    (void)param;
    (void)storage; /* the record holds no pointers; param_free releases it */
}

// Fan speed as a percentage of the maximum that belongs to the present state. The state byte
// selects the register of that maximum: for the upper burner 0x94 selects 0x104D, so speed 3000
// against 6000 gives 50.
param_error_t burner_modulation(param_t *param, device_t *dev, bool upper) {
    uint8_t state = 0;
    if (read_byte(dev, 0x1041, REGISTER_PART_MSB, &state) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    uint16_t speed_reg = upper ? 0x1016 : 0x1014;
    uint16_t max_reg = 0;
    if (upper)
        max_reg = state == 0x94 ? 0x104D : state == 0x93 ? 0x104B : 0;
    else
        max_reg = state == 0x81   ? 0x101A
                  : state == 0x82 ? 0x1045
                  : state == 0x93 ? 0x1047
                  : state == 0x94 ? 0x1049
                                  : 0;
    uint16_t speed = 0, maximum = 0;
    // A state without a maximum register leaves max_reg and maximum at 0: nothing more is read and
    // the burner shows 0 percent. A maximum register that itself holds 0 gives the same result and
    // avoids a division by zero.
    if (max_reg != 0 && (read_word(dev, speed_reg, &speed) != PARAM_ERR_NONE ||
                         read_word(dev, max_reg, &maximum) != PARAM_ERR_NONE))
        return PARAM_ERR_BIC;
    set_numeric(param, maximum != 0 ? (float)(100.0 * speed / maximum) : 0.0f);
    return PARAM_ERR_NONE;
}

param_error_t load_939_modulation_upper_burner(param_t *param, device_t *dev) {
    return burner_modulation(param, dev, true);
}

param_error_t load_939_modulation_lower_burner(param_t *param, device_t *dev) {
    return burner_modulation(param, dev, false);
}

// Interpolates on the straight line through (b, d) and (c, e) at point a, then scales to percent
// of 65535. With a 2000, b 1000, c 5000, d 10000 and e 50000, x is 1000 * 40000 / 4000 = 10000, so
// the result is 100 * 20000 / 65535, about 30.5.
param_error_t load_939_min_boiler_rate_max(param_t *param, device_t *dev) {
    const uint16_t regs[5] = {0x1043, 0x1044, 0x1045, 0x1048, 0x1049};
    uint16_t w[5];
    for (int i = 0; i < 5; i++) {
        if (read_word(dev, regs[i], &w[i]) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    }
    int32_t a = w[0], b = w[1], c = w[2], d = w[3], e = w[4];
    // Equal b and c would divide by zero; d is then used alone.
    float x = b == c ? 0.0f : (float)((a - b) * (e - d)) / (float)(c - b);
    float value = 100.0f * ((float)d + x) / 65535.0f;
    // Held to at most 100 percent, since the line can run past the full scale.
    set_numeric(param, value < 100.0f ? value : 100.0f);
    return PARAM_ERR_NONE;
}

/* ---- Offset/differential pairs ------------------------------------------------------ */

struct pair_storage_t {
    // The controller stores the offset and the upper limit, not the differential. The parameter
    // shows one of the two quantities, chosen by which, but needs both inner values for it.
    uint8_t which;
    param_t *offset_sub;     /* owned */
    param_t *difference_sub; /* owned: offset + differential */
};

// A tank name writes its own register and the boiler pair. For a boiler name tank_sub stays NULL,
// and the load, store and validate functions use that to tell the two roles apart.
struct synced_storage_t {
    uint8_t which;
    param_t *boiler_offset; /* owned "hw-boiler-offset" pair */
    param_t *boiler_differential;
    param_t *tank_sub; /* owned, tank names only */
};

constexpr uint8_t which_offset = 0;

// Loads an inner parameter, then copies its value out; *out is to be used just when the result is
// PARAM_ERR_NONE.
param_error_t load_inner(param_t *inner, device_t *dev, float *out) {
    param_error_t err = param_load(inner, dev);
    if (err == PARAM_ERR_NONE) err = param_read_float(inner, out);
    return err;
}

// The differential is derived: with offset 5 and stored sum 12 it is 7. Both inner values are
// loaded whichever one is shown.
param_error_t load_939_hw_boiler_offset_diff(param_t *param, device_t *dev) {
    auto *s = storage_of<pair_storage_t>(param);
    float offset = 0.0f, sum = 0.0f;
    param_error_t err = load_inner(s->offset_sub, dev, &offset);
    if (err == PARAM_ERR_NONE) err = load_inner(s->difference_sub, dev, &sum);
    if (err != PARAM_ERR_NONE) return err;
    set_numeric(param, s->which == which_offset ? offset : sum - offset);
    return PARAM_ERR_NONE;
}

constexpr uint16_t pair_offset_register = 0x422F; /* low byte; 0x4230 high: the sum */
constexpr float pair_scale = 0.5f;

/* Offset and offset + differential in one request: a kill between two
 * writes would leave a differential nobody wrote. The other bytes of both
 * registers are the ones the controller holds. */
param_error_t write_pair_bytes(const pair_storage_t *s, device_t *dev, float offset, float sum) {
    int64_t raw_offset = 0, raw_sum = 0;
    // Both raw values are worked out before the bus is used, so if either does not fit its 8
    // unsigned bits nothing is written. At scale 0.5, an offset of 5 becomes 10 and a sum of 12
    // becomes 24.
    param_error_t err = scaled_raw(s->offset_sub, &offset, pair_scale, 0.0f, 8, false, &raw_offset);
    if (err == PARAM_ERR_NONE)
        err = scaled_raw(s->difference_sub, &sum, pair_scale, 0.0f, 8, false, &raw_sum);
    if (err != PARAM_ERR_NONE) return err;
    bic_t *bic = device_bic(dev);
    uint16_t words[2] = {0, 0};
    if (bic_read_confirmed(bic, pair_offset_register, 2, words) != BIC_OK) return PARAM_ERR_BIC;
    // The offset takes the low byte of the first word and the sum the high byte of the second.
    // With raw values 10 and 24, the words 0x1234 and 0x5678 become 0x120A and 0x1878.
    words[0] = static_cast<uint16_t>((words[0] & 0xFF00) | raw_offset);
    words[1] = static_cast<uint16_t>((words[1] & 0x00FF) | (raw_sum << 8));
    if (bic_write_range_normal(bic, pair_offset_register, 2, words) != BIC_OK) return PARAM_ERR_BIC;
    // Reloads both inner parameters so that they do not keep the values from before the write.
    err = param_load(s->offset_sub, dev);
    return err == PARAM_ERR_NONE ? param_load(s->difference_sub, dev) : err;
}

// An inner parameter without a validate hook accepts the value.
int pair_value_is_valid(param_t *inner, float value) {
    return inner->validate == NULL || inner->validate(inner, &value);
}

param_error_t store_939_hw_boiler_offset_diff(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<pair_storage_t>(param);
    if (value == NULL) return PARAM_ERR_INVALID_ARG;
    float v = *static_cast<const float *>(value);
    float offset = 0.0f, sum = 0.0f;
    // The partner value is loaded before the calculation, because the new bytes depend on it as
    // well as on the value given.
    param_error_t err = load_inner(s->offset_sub, dev, &offset);
    if (err == PARAM_ERR_NONE) err = load_inner(s->difference_sub, dev, &sum);
    if (err != PARAM_ERR_NONE) return err;
    // A new offset must move the sum too, or the differential would change: from 5 and 12, offset
    // 8 gives sum 15 and the differential stays 7. A new differential leaves the offset alone: 4
    // gives sum 9, in one write.
    if (s->which == which_offset) {
        err = write_pair_bytes(s, dev, v, v + (sum - offset));
    } else {
        err = param_write_float(s->difference_sub, dev, v + offset);
    }
    family_pause_ms(dev, store_pause_ms);
    return err;
}

/* The pair's new inner values must fit their registers. */
int bic939_pair_value_is_valid(param_t *param, const void *value) {
    auto *s = storage_of<pair_storage_t>(param);
    if (value == NULL) return 0;
    float v = *static_cast<const float *>(value);
    float offset = 0.0f, sum = 0.0f;
    /* Unloaded inner values count as 0: the store reloads them. */
    (void)param_read_float(s->offset_sub, &offset);
    (void)param_read_float(s->difference_sub, &sum);
    // Tests the values that would be written, not just the one given: an offset that fits can
    // still push the sum out of its register.
    if (s->which == which_offset)
        return pair_value_is_valid(s->offset_sub, v) &&
               pair_value_is_valid(s->difference_sub, v + (sum - offset));
    return pair_value_is_valid(s->difference_sub, v + offset);
}

void free_939_hw_boiler_offset_diff(param_t *param, void *storage) {
    (void)param;
    // The two inner parameters belong to this record and are released with it; the record itself
    // is not freed here.
    auto *s = static_cast<pair_storage_t *>(storage);
    param_free(&s->offset_sub);
    param_free(&s->difference_sub);
}

param_error_t create_pair(const char *name, uint8_t which, param_t **out) {
    param_error_t err =
        create_with_storage(__func__, name, PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE_DIFF,
                            "\xC2\xB0"
                            "C",
                            sizeof(pair_storage_t), false, out);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<pair_storage_t>(*out);
    // 0 makes an offset parameter; other values act as the differential, since the code compares
    // with which_offset alone.
    s->which = which;
    (*out)->load = load_939_hw_boiler_offset_diff;
    (*out)->store = store_939_hw_boiler_offset_diff;
    (*out)->validate = bic939_pair_value_is_valid;
    (*out)->free = free_939_hw_boiler_offset_diff;
    // The hooks, among them free, are set before the inner parameters are made. If the second
    // creation fails, the half-built parameter handed to abandon already has a hook that knows the
    // first. Both kinds of pair get the same two inner parameters.
    err = create_scaled_bic_param(
        "hw-boiler-offset-sub", PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE_DIFF,
        "\xC2\xB0"
        "C",
        pair_offset_register, REGISTER_PART_LSB, false, pair_scale, &s->offset_sub);
    if (err == PARAM_ERR_NONE)
        err = create_scaled_bic_param(
            "hw-boiler-differential-sub", PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE_DIFF,
            "\xC2\xB0"
            "C",
            pair_offset_register + 1, REGISTER_PART_MSB, false, pair_scale, &s->difference_sub);
    return err == PARAM_ERR_NONE ? err : abandon(out, err);
}

// The role is decided by the name alone, so renaming a parameter to contain "boiler", or no longer
// contain it, changes which register it reads and whether it can be written.
bool is_boiler_name(const param_t *param) { return strstr(param->name, "boiler") != NULL; }

param_t *synced_boiler_pair(const param_t *param) {
    auto *s = storage_of<synced_storage_t>(param);
    return s->which == which_offset ? s->boiler_offset : s->boiler_differential;
}

// Tank names read the tank's own register; boiler names read the matching value of the boiler
// pair.
param_error_t load_939_synced_offset_diff(param_t *param, device_t *dev) {
    auto *s = storage_of<synced_storage_t>(param);
    float value = 0.0f;
    param_error_t err =
        load_inner(s->tank_sub != NULL ? s->tank_sub : synced_boiler_pair(param), dev, &value);
    if (err == PARAM_ERR_NONE) set_numeric(param, value);
    return err;
}

// Sends one value to the tank register first and then to the boiler pair, which keeps the two
// equal. The pair is not written if the tank write fails.
param_error_t store_939_synced_offset_diff(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<synced_storage_t>(param);
    // A boiler name has nothing of its own to write, so the store logs, changes nothing and
    // returns success. The refusal the caller sees comes from the validate hook.
    if (s->tank_sub == NULL) {
        log_message(LOG_WARNING,
                    "%s: Ignored attempt to store value for synced boiler diff/offset. Use tank "
                    "diff/offset instead",
                    __func__);
        return PARAM_ERR_NONE;
    }
    if (value == NULL) return PARAM_ERR_INVALID_ARG;
    float v = *static_cast<const float *>(value);
    param_error_t err = param_write_float(s->tank_sub, dev, v);
    if (err == PARAM_ERR_NONE) err = param_write_float(synced_boiler_pair(param), dev, v);
    return err;
}

/* The boiler names only follow the tank: a write to them is refused. */
int bic939_synced_value_is_valid(param_t *param, const void *value) {
    auto *s = storage_of<synced_storage_t>(param);
    if (s->tank_sub == NULL) {
        log_message(LOG_ERR, "%s: '%s' follows the tank setting and cannot be written", __func__,
                    param->name);
        return 0;
    }
    // The value goes to both places, so it must pass both checks. The pair's validate hook is
    // called without a NULL test because create_pair sets it.
    param_t *pair = synced_boiler_pair(param);
    return pair_value_is_valid(s->tank_sub, *static_cast<const float *>(value)) &&
           pair->validate(pair, value);
}

void free_939_synced_offset_diff(param_t *param, void *storage) {
    (void)param;
    // Releases the pairs and the tank parameter; freeing a pair runs its own hook, which releases
    // the inner parameters below it.
    auto *s = static_cast<synced_storage_t *>(storage);
    param_free(&s->boiler_offset);
    param_free(&s->boiler_differential);
    param_free(&s->tank_sub);
}

/* ---- Oxygen-sensor presence -------------------------------------------------------- */

constexpr int32_t sensor_fresh_seconds = 10;

/* An unreadable time reads as not connected (logged); the pass goes on. */
param_error_t load_939_sorvel_connected(param_t *param, device_t *dev) {
    // False is set first, so the early returns below leave "not connected" rather than the value
    // of the last load.
    param->bool_value = false;
    param_t *status = dev != NULL ? param_list_find(dev->params, "sorvel-sensor-status") : NULL;
    if (status == NULL) {
        log_message(LOG_INFO, "%s: Could not find sorvel-sensor-status param", __func__);
        return PARAM_ERR_NONE;
    }
    char *last = NULL;
    // last_update belongs to another parameter and may be replaced by another thread, so it is
    // copied under that parameter's lock. The comparison then runs on the copy without holding the
    // lock.
    if (param_lock(status) != PARAM_ERR_NONE) return PARAM_ERR_MUTEX;
    if (status->last_update != NULL) last = strdup(status->last_update);
    param_unlock(status);
    if (last == NULL) return PARAM_ERR_NONE;
    iso_string now = get_current_timestamp_utc();
    struct tm *now_tm = NULL, *last_tm = NULL;
    if (now == NULL || !iso_string_is_valid(now)) {
        log_message(LOG_ERR, "%s: Current time %s is invalid", __func__,
                    now != NULL ? now : "(none)");
    } else if (!iso_string_is_valid(last)) {
        log_message(LOG_ERR, "%s: last_set_time %s is invalid", __func__, last);
    } else if ((now_tm = iso_string_to_utc_tm(now)) == NULL ||
               (last_tm = iso_string_to_utc_tm(last)) == NULL) {
        log_message(LOG_ERR, "%s: Could not convert time stamps", __func__);
    } else {
        // A negative result means the difference could not be found and leaves false. An update 9
        // seconds old counts as connected, one 10 seconds old does not.
        int32_t diff = abs_time_diff_seconds(now_tm, last_tm);
        if (diff < 0)
            log_message(LOG_ERR, "%s: Could not determine time difference between %s and %s",
                        __func__, now, last);
        else
            param->bool_value = diff < sensor_fresh_seconds;
    }
    // One clean-up for all branches: pointers not reached are still NULL, and free accepts NULL.
    free(now_tm);
    free(last_tm);
    free(now);
    free(last);
    return PARAM_ERR_NONE;
}

}  // namespace

extern "C" {

// The one place where a capacity code becomes BTU/h, used for single members and for the cascade
// sums, so the two cannot disagree about the fixed code.
int32_t bic939_member_capacity(uint8_t code) {
    return code == fixed_capacity_code ? fixed_capacity : get_size_for_byte(code);
}

// day runs from 0 to 6 and is checked here. The caller must see to it that write_register lies in
// the seven registers from write_base, because the store indexes its week array with the
// difference.
param_error_t create_939_setback_param(const char *name, uint32_t day, uint16_t read_base,
                                       uint16_t read_register, register_part_t read_part,
                                       uint16_t write_base, uint16_t write_register,
                                       register_part_t write_part, param_t **out) {
    if (day >= days_per_week) {
        log_message(LOG_ERR, "%s: Invalid day_of_week: %d", __func__, (int)day);
        return PARAM_ERR_INVALID_ARG;
    }
    param_error_t err =
        create_with_storage(__func__, name, PARAM_MODE_RW, PARAM_TYPE_INTEGER, "minute of week",
                            sizeof(setback_storage_t), false, out);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<setback_storage_t>(*out);
    *s = {day,        read_base,      read_register,       read_part,
          write_base, write_register, (uint32_t)write_part};
    (*out)->load = load_939_setback;
    (*out)->store = store_939_setback;
    (*out)->validate = bic939_setback_param_value_is_valid;
    return PARAM_ERR_NONE;
}

param_error_t create_939_date_param(const char *name, param_t **out) {
    param_error_t err =
        create_loaded(__func__, name, PARAM_MODE_RW, PARAM_TYPE_DATE, NULL, 0, load_939_date, out);
    // The hooks can be set just after a successful creation, because *out is not usable otherwise.
    if (err == PARAM_ERR_NONE) {
        (*out)->store = store_939_date;
        (*out)->validate = bic939_date_param_value_is_valid;
    }
    return err;
}

// Read-only, so it gets no store or validate hook. first_register is the start of a three-register
// slot.
param_error_t create_939_date_history_param(const char *name, uint32_t first_register, bool events,
                                            param_t **out) {
    param_error_t err =
        create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_DATE, NULL,
                      sizeof(date_history_storage_t), load_939_date_history, out, true);
    if (err != PARAM_ERR_NONE) return err;
    *storage_of<date_history_storage_t>(*out) = {first_register, events ? 1u : 0u};
    return PARAM_ERR_NONE;
}

param_error_t create_939_installer_param(const char *name, param_t **out) {
    param_error_t err = create_loaded(__func__, name, PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL, 0,
                                      load_939_installer, out);
    if (err == PARAM_ERR_NONE) {
        (*out)->store = store_939_installer;
        (*out)->validate = bic939_installer_param_value_is_valid;
    }
    return err;
}

param_error_t create_939_bas_sensor_param(const char *name, PARAM_TYPE type, const char *units,
                                          uint32_t control_bit, uint16_t value_register,
                                          float multiplier, param_t **out) {
    // bas_sensor_raw divides by the multiplier, so 0 is refused when the parameter is made and not
    // at the first store.
    if (multiplier == 0.0f) {
        log_message(LOG_ERR, "%s: Invalid multiplier for param '%s': %.2f", __func__,
                    name != NULL ? name : "(null)", (double)multiplier);
        return PARAM_ERR_INVALID_ARG;
    }
    // Write-only: a store and a validate hook are set, but no load, so nothing is read back into
    // the parameter.
    param_error_t err = create_with_storage(__func__, name, PARAM_MODE_W, type, units,
                                            sizeof(bas_storage_t), false, out);
    if (err != PARAM_ERR_NONE) return err;
    *storage_of<bas_storage_t>(*out) = {control_bit, value_register, multiplier, 0};
    (*out)->store = store_939_bas_sensor;
    (*out)->validate = bic939_bas_sensor_value_is_valid;
    return PARAM_ERR_NONE;
}

param_error_t create_939_bas_thermostat_param(const char *name, uint32_t control_bit,
                                              uint16_t value_register, uint32_t value_bit,
                                              param_t **out) {
    // Uses the sensor store, which tells the two kinds apart by the value type. The multiplier of
    // 0 does no harm, as the boolean branch never divides by it, and the sensor's validate hook,
    // which does, is not set.
    param_error_t err = create_with_storage(__func__, name, PARAM_MODE_W, PARAM_TYPE_SWITCH, NULL,
                                            sizeof(bas_storage_t), false, out);
    if (err != PARAM_ERR_NONE) return err;
    *storage_of<bas_storage_t>(*out) = {control_bit, value_register, 0.0f, value_bit};
    (*out)->store = store_939_bas_sensor;
    return PARAM_ERR_NONE;
}

param_error_t create_939_boiler_enable_param(const char *name, param_t **out) {
    param_error_t err = create_loaded(__func__, name, PARAM_MODE_RW, PARAM_TYPE_SWITCH, NULL, 0,
                                      load_939_boiler_enable, out);
    if (err == PARAM_ERR_NONE) (*out)->store = store_939_boiler_enable;
    return err;
}

param_error_t create_939_boiler_id_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0, load_939_boiler_id,
                         out);
}

param_error_t create_939_boiler_status_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0,
                         load_939_boiler_status, out);
}

param_error_t create_939_boiler_status_raw_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_INTEGER, NULL, 0,
                         load_939_boiler_status_raw, out);
}

param_error_t create_939_lockout_code_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_INTEGER, NULL, 0,
                         load_939_lockout_code, out);
}

param_error_t create_939_lockout_reason_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0,
                         load_939_lockout_reason_bic, out);
}

param_error_t create_939_active_setback_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0,
                         load_939_active_setback, out);
}

param_error_t create_939_actual_setpoint_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEMPERATURE,
                         "\xC2\xB0"
                         "C",
                         0, load_939_actual_setpoint, out);
}

param_error_t create_939_modulating_setpoint_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0,
                         load_939_modulating_setpoint, out);
}

param_error_t create_939_cascade_member_info_param(const char *name, PARAM_TYPE type,
                                                   uint32_t register_address, register_part_t part,
                                                   param_t **out) {
    // The loader fills the integer, float and text values; other types are refused before anything
    // is allocated.
    if (type != PARAM_TYPE_INTEGER && type != PARAM_TYPE_TEXT) return PARAM_ERR_INVALID_ARG;
    param_error_t err = create_loaded(
        __func__, name, PARAM_MODE_R, type, type == PARAM_TYPE_INTEGER ? "BTU/h" : NULL,
        sizeof(member_storage_t), load_939_cascade_member_info, out, true);
    if (err != PARAM_ERR_NONE) return err;
    *storage_of<member_storage_t>(*out) = {register_address, (uint32_t)part};
    return PARAM_ERR_NONE;
}

param_error_t create_939_cascade_total_power_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_FLOAT, "BTU/h", 0,
                         load_939_cascade_total_power, out);
}

param_error_t create_939_cascade_current_power_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_PERCENT, "%", 0,
                         load_939_cascade_current_power, out);
}

param_error_t create_939_power_fraction_param(const char *name, uint32_t counter_register,
                                              param_t **out) {
    param_error_t err =
        create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_PERCENT, "%",
                      sizeof(power_fraction_storage_t), load_939_power_fraction, out);
    // The counter's address is stored after creation, because the storage belongs to the new
    // parameter and exists from then on.
    if (err == PARAM_ERR_NONE) {
        storage_of<power_fraction_storage_t>(*out)->counter_register = counter_register;
        (*out)->free = free_939_power_fraction;
    }
    return err;
}

param_error_t create_939_modulation_upper_burner_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_PERCENT, "%", 0,
                         load_939_modulation_upper_burner, out);
}

param_error_t create_939_modulation_lower_burner_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_PERCENT, "%", 0,
                         load_939_modulation_lower_burner, out);
}

param_error_t create_939_min_boiler_rate_max_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_PERCENT, "%", 0,
                         load_939_min_boiler_rate_max, out);
}

param_error_t create_939_hw_boiler_offset_diff_param(const char *name, uint8_t which,
                                                     param_t **out) {
    return create_pair(name, which, out);
}

// Builds the offset or differential that tank and boiler share. Both boiler pairs are made
// whichever is asked for, and which selects one at run time. An error at a later step gives up the
// whole parameter through abandon.
param_error_t create_939_synced_offset_diff_param(const char *name, uint8_t which, param_t **out) {
    param_error_t err =
        create_with_storage(__func__, name, PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE_DIFF,
                            "\xC2\xB0"
                            "C",
                            sizeof(synced_storage_t), false, out);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<synced_storage_t>(*out);
    s->which = which;
    (*out)->load = load_939_synced_offset_diff;
    (*out)->store = store_939_synced_offset_diff;
    (*out)->validate = bic939_synced_value_is_valid;
    (*out)->free = free_939_synced_offset_diff;
    err = create_pair("hw-boiler-offset", 0, &s->boiler_offset);
    if (err == PARAM_ERR_NONE)
        err = create_pair("hw-boiler-differential", 1, &s->boiler_differential);
    // Just names without "boiler" get a tank register, the high byte of 0x4212 for the offset or
    // 0x4214 for the differential. The missing tank_sub is what makes a boiler name read-only in
    // practice.
    if (err == PARAM_ERR_NONE && !is_boiler_name(*out))
        err = create_scaled_bic_param(
            which == which_offset ? "hw-tank-offset-sub" : "hw-tank-differential-sub",
            PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE_DIFF,
            "\xC2\xB0"
            "C",
            which == which_offset ? 0x4212 : 0x4214, REGISTER_PART_MSB, false, 0.5f, &s->tank_sub);
    return err == PARAM_ERR_NONE ? err : abandon(out, err);
}

// Has no register of its own: the value follows from the age of "sorvel-sensor-status" in the same
// device, so it stays false while that parameter is missing or has never been updated.
param_error_t create_939_sorvel_connected_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_BOOLEAN, NULL, 0,
                         load_939_sorvel_connected, out);
}

}  // extern "C"
