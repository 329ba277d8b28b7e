/*
 * bic938_kinds.cpp - the parameter kinds of the BIC 938 family (see
 * bic938_kinds.h).
 *
 * Register layouts (plain numbers, not BCD):
 *
 *   boiler date   read 0x00AC-0x00B0, written 0x000A-0x000E:
 *                 {day, month, year - 2000, hour, minute}, local time
 *   history slot  +0 {high year - 2000, low month}  +1 {high day, low hour}
 *                 +2 {high minute, low event code}; all 0xFF: empty
 *   size code     low byte of a member register, bit 7 condensing
 *   curves        speeds 0x047A-0x047E, powers (tenths of %) 0x05DC-0x05E0
 *
 * Loads read the link's cache; stores write at priority 1.
 */
#include "bic938_kinds.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>
#include <time.h>

#include "bic938.h"
#include "encoders.h"
#include "family_dates.h"
#include "family_pause.h"
#include "param_kinds.h"
#include "param_kinds_base.h"

using namespace kinds;

namespace {

constexpr float temperature_scale = 1.0f / 45.0f;
constexpr float temperature_offset = 500.0f;
constexpr uint16_t status_register = 0x0054;
constexpr uint16_t block_register_0 = 0x0088;
constexpr uint16_t block_register_1 = 0x0089;
constexpr uint16_t demand_register = 0x008A;
constexpr uint16_t slave_frost_register = 0x00AA;
constexpr uint16_t slave_hw_register = 0x00A8;
constexpr uint16_t boiler_id_register = 0x001E;
constexpr uint32_t boiler_id_bytes = 60;
constexpr uint16_t system_flags_register = 0x042C;
// The clock is read from one block of registers and set through another, with the same five fields
// in the same order.
constexpr uint16_t date_read_register = 0x00AC;
constexpr uint16_t date_write_register = 0x000A;
constexpr uint16_t pump_mode_register = 0x0480;
constexpr uint16_t flame_register = 0x0042;
constexpr uint16_t fan_speed_register = 0x006E;
constexpr uint16_t speed_curve_register = 0x047A;
constexpr uint16_t power_curve_register = 0x05DC;
constexpr uint16_t target_speed_register = 0x0002;
// The skip flags are likewise read at one address and written at another; store_938_setback_skip
// has to bridge the two.
constexpr uint16_t setback_skip_read = 0x00AB;
constexpr uint16_t setback_skip_write = 0x0003;
constexpr unsigned setback_skip_pause_ms = 1000;
constexpr int curve_points = 5;

// Code 2 can come from the status register itself or from status_value, which substitutes it when
// the block bit is set.
const string_lookup_t status_texts[] = {
    {0, "Idle"},        {1, "Start"},   {2, "Blocked"},     {3, "Lock Out"},
    {4, "Standby"},     {5, "Louver"},  {6, "Pre Purge"},   {7, "Trial"},
    {8, "Inter Purge"}, {9, "Running"}, {10, "Post Purge"},
};

// Indexed directly by the result of block_code, so the order here and the numbers assigned there
// must change together.
const char *const block_reasons[] = {
    "Not Blocked",       "Anti-Cycling",       "24V",
    "Flow Gradient",     "Flue Gradient",      "Flue Sensor",
    "Delta Temperature", "Outlet Temperature",
};

// Zero is a real demand here, not the absence of one; values without a row are shown as "No
// Demand" by load_938_boiler_demand.
const string_lookup_t demand_texts[] = {
    {0, "Service Active"},
    {1, "HW"},
    {2, "CH Active: Cascade"},
    {3, "CH Active: BMS"},
    {4, "SH1"},
    {5, "SH2"},
    {6, "SH3"},
    {7, "Frost Protection, Active Burner"},
};

// The positions are the mode numbers used by the store: 1 sets bit 1 of the mode register, 2 sets
// bit 6, and 0 leaves both clear.
const char *const pump_modes[] = {"Always On", "Normal", "Always Off"};

/* A kind with a storage record whose failure to allocate is logged. */
param_error_t make_logged(const char *func, const char *name, PARAM_MODE mode, PARAM_TYPE type,
                          const char *units, size_t storage, param_load_fn_t load, param_t **out) {
    param_error_t err = param_create(name, mode, type, units, out);
    if (err != PARAM_ERR_NONE) {
        log_message(LOG_DEBUG, "%s: param_create() returned error %d", func, (int)err);
        return err;
    }
    (*out)->storage = calloc(1, storage);
    // The parameter already exists at this point, so it has to be given up through abandon()
    // instead of being returned without the storage its load function needs.
    if ((*out)->storage == NULL) {
        log_message(LOG_ERR, "%s: Could not allocate storage data", func);
        return abandon(out, PARAM_ERR_OOM);
    }
    (*out)->load = load;
    return PARAM_ERR_NONE;
}

/* ---- Range-limited temperature --------------------------------------------------- */

struct range_limited_storage_t {
    // Limits applied to stores, in the parameter's own unit, degrees C.
    float minimum;
    float maximum;
    // Does the register access and the scaling. It is owned by this storage and released by
    // free_range_limited_temperature.
    param_t *inner;
};

// Takes the value from the inner parameter without applying the limits, so a controller setting
// outside them is shown as it is.
param_error_t load_range_limited_temperature(param_t *param, device_t *dev) {
    auto *s = storage_of<range_limited_storage_t>(param);
    param_error_t err = param_load(s->inner, dev);
    float value = 0.0f;
    if (err == PARAM_ERR_NONE) err = param_read_float(s->inner, &value);
    if (err == PARAM_ERR_NONE) set_numeric(param, value);
    return err;
}

// A value outside the limits is moved to the nearer one and not refused. With limits of 20 and 80,
// a request for 95 writes 80, logs the change and leaves the parameter reporting 80.
param_error_t store_range_limited_temperature(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<range_limited_storage_t>(param);
    float v = 0.0f;
    param_error_t err = numeric_input(param, value, &v);
    if (err != PARAM_ERR_NONE) return err;
    float applied = v;
    if (applied < s->minimum) applied = s->minimum;
    if (applied > s->maximum) applied = s->maximum;
    if (applied != v)
        log_message(LOG_INFO, "%s: Param %s value %.2f adjusted to %.2f due to range limits",
                    __func__, param->name, (double)v, (double)applied);
    err = param_write_float(s->inner, dev, applied);
    /* The parameter reports what went to the controller. */
    if (err == PARAM_ERR_NONE && value_type_of(param) == VALUE_TYPE_FLOAT)
        param_store_applied(param, &applied);
    return err;
}

// The inner parameter is not in the caller's hands, so it has to go when the outer one does.
// Storage may be NULL here, in which case there is no inner parameter to release.
void free_range_limited_temperature(param_t *param, void *storage) {
    (void)param;
    auto *s = static_cast<range_limited_storage_t *>(storage);
    if (s != NULL) param_free(&s->inner);
}

/* ---- Status, block, demand -------------------------------------------------------- */

param_error_t status_value(device_t *dev, int *out) {
    // Bit 0 of 0x0089 overrides the status word: a status of 9 with that bit set is reported as 2,
    // "Blocked". Both registers must be readable, and on failure the output is left alone.
    uint16_t status = 0, w1 = 0;
    if (read_word(dev, status_register, &status) != PARAM_ERR_NONE ||
        read_word(dev, block_register_1, &w1) != PARAM_ERR_NONE)
        return PARAM_ERR_BIC;
    *out = (w1 & 1) ? 2 : (int)status;
    return PARAM_ERR_NONE;
}

param_error_t load_938_boiler_status_raw(param_t *param, device_t *dev) {
    int s = 0;
    param_error_t err = status_value(dev, &s);
    if (err == PARAM_ERR_NONE) set_numeric(param, (float)s);
    return err;
}

// An unknown code is not an error. The parameter gets a fixed text and the number goes to the log,
// so a status missing from the table does not make the load fail.
param_error_t load_938_boiler_status(param_t *param, device_t *dev) {
    int s = 0;
    param_error_t err = status_value(dev, &s);
    if (err != PARAM_ERR_NONE) return err;
    const char *text = lookup_text(status_texts, sizeof(status_texts) / sizeof(status_texts[0]), s);
    if (text == NULL) {
        text = "Unrecognized Status";
        log_message(LOG_WARNING,
                    "%s: Unrecognized boiler status value: %d, defaulting string value to '%s'.",
                    __func__, s, text);
    }
    return set_text(param, text);
}

// Reduces two words of block bits to one code from 0 to 7. load_938_block_code and
// load_938_block_reason share it, so the number and the text follow the same rule.
param_error_t block_code(device_t *dev, int *out) {
    uint16_t w0 = 0, w1 = 0;
    if (read_word(dev, block_register_0, &w0) != PARAM_ERR_NONE ||
        read_word(dev, block_register_1, &w1) != PARAM_ERR_NONE)
        return PARAM_ERR_BIC;
    // The order is the priority when several bits are set: bits 0 to 2 of the second word come
    // before bits 14, 12, 11 and 10 of the first. With w1 = 0x0002 and w0 = 0x1000 the code is 2,
    // although bit 12 alone would give 5.
    if (w1 & (1u << 0))
        *out = 1;
    else if (w1 & (1u << 1))
        *out = 2;
    else if (w1 & (1u << 2))
        *out = 3;
    else if (w0 & (1u << 14))
        *out = 4;
    else if (w0 & (1u << 12))
        *out = 5;
    else if (w0 & (1u << 11))
        *out = 6;
    else if (w0 & (1u << 10))
        *out = 7;
    else
        *out = 0;
    return PARAM_ERR_NONE;
}

param_error_t load_938_block_code(param_t *param, device_t *dev) {
    int code = 0;
    param_error_t err = block_code(dev, &code);
    if (err == PARAM_ERR_NONE) set_numeric(param, (float)code);
    return err;
}

// block_code yields nothing outside 0 to 7, which is exactly the span of block_reasons, so the
// index needs no check of its own.
param_error_t load_938_block_reason(param_t *param, device_t *dev) {
    int code = 0;
    param_error_t err = block_code(dev, &code);
    return err == PARAM_ERR_NONE ? set_text(param, block_reasons[code]) : err;
}

param_error_t load_938_active_setback(param_t *param, device_t *dev) {
    uint16_t w0 = 0;
    if (read_word(dev, block_register_0, &w0) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    // These two bits share the word with some of the block bits, so they are picked out singly. A
    // word of 0x0030 has both set and gives "both"; 0x0020 gives "hw".
    bool sh = (w0 >> 4) & 1, hw = (w0 >> 5) & 1;
    return set_text(param, sh && hw ? "both" : sh ? "sh" : hw ? "hw" : "none");
}

param_error_t load_938_boiler_demand(param_t *param, device_t *dev) {
    uint16_t d = 0;
    if (read_word(dev, demand_register, &d) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    // The codes 0 to 7 have texts; 8 and above fall through to "No Demand" without a log entry.
    const char *text = lookup_text(demand_texts, sizeof(demand_texts) / sizeof(demand_texts[0]), d);
    return set_text(param, text != NULL ? text : "No Demand");
}

/* ---- Boiler ID -------------------------------------------------------------------- */

param_error_t load_938_boiler_id(param_t *param, device_t *dev) {
    // Reads the same registers as the identification and applies the same flag rule, so the ID
    // shown here agrees with the one logged there. The string belongs to this function and is
    // released on each way out after it was read.
    char *id = NULL;
    if (bic_read_string(device_bic(dev), boiler_id_register, boiler_id_bytes,
                        BIC_STRING_ORDER_LOW_FIRST, &id) != BIC_OK ||
        id == NULL) {
        log_message(LOG_ERR, "%s: Could not read boiler ID from BIC", __func__);
        return PARAM_ERR_BIC;
    }
    int model = match_938_boiler_id(id);
    // An ID that matches no pattern is an error, and the parameter keeps its former text because
    // set_text is not reached.
    if (model == 0) {
        log_message(LOG_ERR, "%s: Boiler ID '%s' not recognized", __func__, id);
        free(id);
        return PARAM_ERR_LOOKUP;
    }
    uint16_t flags = 0;
    if (read_word(dev, system_flags_register, &flags) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not get sysflags to check for water heater or Combi",
                    __func__);
        free(id);
        return PARAM_ERR_BIC;
    }
    // Called for its edit of the ID text, so the returned model is dropped. It has to run before
    // set_text, and the NULL keeps repeated loads from filling the log.
    bic938_apply_system_flags(model, flags, id, NULL);
    param_error_t err = set_text(param, id);
    free(id);
    return err;
}

/* ---- Cascade ------------------------------------------------------------------------ */

struct slave_demand_storage_t {
    // Bit position of the cascade member, the same in the frost word and in the hot-water word;
    // the create function limits it to 0 to 15.
    uint32_t member_bit;
};

// Frost protection takes precedence when a member's bit is set in both words. For bit 3, a frost
// word of 0x0008 gives "frost protection" whatever the other word holds; with the frost bit clear,
// 0x0008 in the hot-water word gives "hw".
param_error_t load_938_slave_demand(param_t *param, device_t *dev) {
    auto *s = storage_of<slave_demand_storage_t>(param);
    uint16_t frost = 0, hw = 0;
    if (read_word(dev, slave_frost_register, &frost) != PARAM_ERR_NONE ||
        read_word(dev, slave_hw_register, &hw) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: error reading cascade demand parameter '%s'", __func__,
                    param->name);
        return PARAM_ERR_BIC;
    }
    const char *text = ((frost >> s->member_bit) & 1) ? "frost protection"
                       : ((hw >> s->member_bit) & 1)  ? "hw"
                                                      : "none";
    return set_text(param, text);
}

struct member_storage_t {
    uint32_t register_address;
};

// This is 32768 times 1000, one more than fits. Sizes below it divide down to 32767 at most, which
// leaves bit 15 of the packed value free for the condensing flag.
constexpr int32_t info_capacity_limit = 32768000;
constexpr int32_t info_kbtu_max = 32767;
constexpr int32_t info_condensing = 0x8000;
// A store takes the size from the low 13 bits, 0 to 8191 kBTU, and so ignores the condensing flag
// and the bits between.
constexpr int32_t info_size_mask = 0x1FFF;

// The size code fills just the low byte of the member register, hence the byte access here and in
// write_code.
param_error_t read_code(device_t *dev, uint32_t address, uint8_t *out) {
    return bic_read_byte(device_bic(dev), address, REGISTER_PART_LSB, out) == BIC_OK
               ? PARAM_ERR_NONE
               : PARAM_ERR_BIC;
}

// The caller passes its own name in func so that the log shows which store failed.
param_error_t write_code(const char *func, device_t *dev, uint32_t address, uint8_t code) {
    bic_error_t err = bic_write_byte(device_bic(dev), address, REGISTER_PART_LSB, code);
    if (err != BIC_OK) {
        log_message(LOG_ERR, "%s: BIC error: %d", func, (int)err);
        return PARAM_ERR_BIC;
    }
    return PARAM_ERR_NONE;
}

// Packs size and type into one integer: kBTU in the low bits, condensing in bit 15. A code that
// stands for 399000 BTU with bit 7 set becomes 399 + 32768 = 33167.
param_error_t load_938_cascade_info_bic(param_t *param, device_t *dev) {
    auto *s = storage_of<member_storage_t>(param);
    uint8_t c = 0;
    if (read_code(dev, s->register_address, &c) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    int32_t size = get_size_for_byte(c);
    // Without this check a larger size would run into bit 15 and be taken for the condensing flag.
    if (size >= info_capacity_limit) {
        log_message(
            LOG_ERR,
            "%s: Capacity value from boiler (%d kBTU) is greater than the maximum of %d kBTU",
            __func__, (int)(size / 1000), (int)info_kbtu_max);
        return PARAM_ERR_BIC;
    }
    int32_t value = size / 1000;
    if (c & 0x80) value |= info_condensing;
    // The packed value stays below 65536, which a float holds exactly, so no bit is lost on the
    // way.
    set_numeric(param, (float)value);
    return PARAM_ERR_NONE;
}

// Unpacks what load_938_cascade_info_bic packs: 33167 is split into 399 kBTU and series 2, and
// get_byte_for_size turns the pair into the register code. The value pointer must refer to an
// int32_t.
param_error_t store_938_cascade_info_bic(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<member_storage_t>(param);
    if (value == NULL) return PARAM_ERR_INVALID_ARG;
    int32_t v = *static_cast<const int32_t *>(value);
    uint8_t code = 0;
    // A size of zero writes code 0 whatever the condensing flag says, because the code is worked
    // out for nonzero sizes alone.
    if ((v & info_size_mask) != 0)
        code = get_byte_for_size((float)(v & info_size_mask), (v & info_condensing) ? 2 : 1);
    return write_code(__func__, dev, s->register_address, code);
}

// The type is bit 7 of the size code, so a member whose code is 0 also reads as "Non-Condensing".
param_error_t load_member_type(param_t *param, device_t *dev) {
    auto *s = storage_of<member_storage_t>(param);
    uint8_t c = 0;
    if (read_code(dev, s->register_address, &c) != PARAM_ERR_NONE) {
        log_message(
            LOG_ERR,
            "%s: error reading parameter '%s' at address 0x%x while loading cascade member type",
            __func__, param->name, s->register_address);
        return PARAM_ERR_BIC;
    }
    return set_text(param, (c & 0x80) ? "Condensing" : "Non-Condensing");
}

// Type and size share one byte, so changing the type means reading the present size and encoding
// it again for the other series. Skipping the read would lose the size. The parameter's text is
// updated once the write has succeeded.
param_error_t store_member_type(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<member_storage_t>(param);
    const char *text = static_cast<const char *>(value);
    // Series 1 is non-condensing and 2 condensing, as get_byte_for_size is given them throughout.
    // The comparison is case-sensitive, and NULL or other text is refused before the link is
    // touched.
    int series = 0;
    if (text != NULL && strcmp(text, "Non-Condensing") == 0)
        series = 1;
    else if (text != NULL && strcmp(text, "Condensing") == 0)
        series = 2;
    else
        return PARAM_ERR_INVALID_ARG;
    uint8_t c = 0;
    if (read_code(dev, s->register_address, &c) != PARAM_ERR_NONE) {
        log_message(
            LOG_ERR,
            "%s: error reading parameter '%s' at address 0x%x while storing cascade member type",
            __func__, param->name, s->register_address);
        return PARAM_ERR_BIC;
    }
    // The decoded size is in BTU/h and the encoder takes kBTU, hence the division: 399000 is
    // passed on as 399.
    uint8_t code = get_byte_for_size((float)(get_size_for_byte(c) / 1000), series);
    param_error_t err = write_code(__func__, dev, s->register_address, code);
    return err == PARAM_ERR_NONE ? set_text(param, text) : err;
}

// Reports the full BTU/h figure, unlike the packed cascade value, which is in thousands.
param_error_t load_member_size(param_t *param, device_t *dev) {
    auto *s = storage_of<member_storage_t>(param);
    uint8_t c = 0;
    if (read_code(dev, s->register_address, &c) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: error reading parameter '%s' at address 0x%x", __func__,
                    param->name, s->register_address);
        return PARAM_ERR_BIC;
    }
    set_numeric(param, (float)get_size_for_byte(c));
    return PARAM_ERR_NONE;
}

// The counterpart of store_member_type: it replaces the size and carries the type over from the
// present code. The value is in BTU/h and the part below a thousand is cut off, so 399999 is
// encoded as 399.
param_error_t store_member_size(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<member_storage_t>(param);
    if (value == NULL) return PARAM_ERR_INVALID_ARG;
    int32_t v = *static_cast<const int32_t *>(value);
    // Zero clears the whole code, including the condensing bit, so no read is needed to preserve
    // the type.
    if (v == 0) return write_code(__func__, dev, s->register_address, 0);
    uint8_t c = 0;
    if (read_code(dev, s->register_address, &c) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: error reading parameter '%s' at address 0x%x", __func__,
                    param->name, s->register_address);
        return PARAM_ERR_BIC;
    }
    return write_code(__func__, dev, s->register_address,
                      get_byte_for_size((float)(v / 1000), (c & 0x80) ? 2 : 1));
}

/* ---- Dates ---------------------------------------------------------------------------- */

int bic938_date_param_value_is_valid(param_t *param, const void *value) {
    (void)param;
    // The same year rule is applied again by the store, which calls family_dates_year_supported
    // with the same last argument.
    return family_dates_value_is_valid(__func__, "BIC 938", value, 0);
}

// Bad fields are replaced one by one, so an unset or damaged clock still gives a date. The words
// {31, 13, 24, 25, 10} have an invalid month and hour, and become 31 January 2024, 00:10 local
// time.
param_error_t load_938_date(param_t *param, device_t *dev) {
    uint16_t w[5];
    if (read_words(dev, date_read_register, 5, w) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    int day = w[0], month = w[1], year = w[2], hour = w[3], minute = w[4];
    if (month < 1 || month > 12) {
        log_message(LOG_ERR, "%s: Invalid BIC month: %d at address 0x%04X, using 1", __func__,
                    month, date_read_register + 1);
        month = 1;
    }
    if (day < 1 || day > 31) {
        log_message(LOG_ERR, "%s: Invalid BIC day: %d at address 0x%04X, using 1", __func__, day,
                    date_read_register);
        day = 1;
    }
    if (hour >= 24) {
        log_message(LOG_ERR, "%s: Invalid BIC hour: %d at address 0x%04X, using 0", __func__, hour,
                    date_read_register + 3);
        hour = 0;
    }
    if (minute >= 60) {
        log_message(LOG_ERR, "%s: Invalid BIC minute: %d at address 0x%04X, using 0", __func__,
                    minute, date_read_register + 4);
        minute = 0;
    }
    // The registers carry no seconds, so the text is built with zero there.
    iso_string text = local_components_to_iso_string(2000 + year, month, day, hour, minute, 0);
    if (text == NULL) return PARAM_ERR_LOOKUP;
    param_error_t err = set_text(param, text);
    free(text);
    return err;
}

// Converts the text to local time, checks the year, then sends the five fields in a single write,
// so the clock does not receive them piecemeal. For 5 March 2024, 14:07 local time the words are
// {5, 3, 24, 14, 7}.
param_error_t store_938_date(param_t *param, device_t *dev, const void *value) {
    const char *text = static_cast<const char *>(value);
    struct tm local;
    if (!family_dates_local_time(text, &local)) {
        log_message(LOG_ERR, "%s: Invalid date: '%s'. Dates must be like '2015-10-04T15:32:01Z'",
                    __func__, text != NULL ? text : "(null)");
        return PARAM_ERR_LOOKUP;
    }
    // struct tm counts years from 1900 and, below, months from 0, while the controller wants years
    // from 2000 and months from 1. The year check has to come before the subtraction is narrowed
    // to 16 bits.
    int year = local.tm_year + 1900;
    if (!family_dates_year_supported(__func__, "BIC 938", year, 0)) return PARAM_ERR_LOOKUP;
    uint16_t words[5] = {(uint16_t)local.tm_mday, (uint16_t)(local.tm_mon + 1),
                         (uint16_t)(year - 2000), (uint16_t)local.tm_hour, (uint16_t)local.tm_min};
    if (bic_write_range_normal(device_bic(dev), date_write_register, 5, words) != BIC_OK)
        return PARAM_ERR_BIC;
    // Keeps the text as the caller gave it, seconds included; the next load replaces it with one
    // built from the registers.
    return set_text(param, text);
}

struct date_history_storage_t {
    uint32_t first_register;
    // Nonzero for slots whose change should mark the device as having events to collect.
    uint32_t events;
};

// 2037 is the last full year that a signed 32-bit time value can hold, since it runs out in
// January 2038.
constexpr int history_year_limit = 37;

// Decodes one history slot and, if the slot is marked for it, flags the device when its date has
// changed. Fields out of range are pulled back to fixed values so that one bad entry does not lose
// the slot.
param_error_t load_938_date_history(param_t *param, device_t *dev) {
    auto *s = storage_of<date_history_storage_t>(param);
    uint16_t w[3];
    if (read_words(dev, s->first_register, 3, w) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    // Two fields are packed in each word. The words 0x1803, 0x050E and 0x0721 give year 24, month
    // 3, day 5, hour 14 and minute 7; the event code 0x21 in the last low byte is not used here.
    int year = w[0] >> 8, month = w[0] & 0xFF, day = w[1] >> 8, hour = w[1] & 0xFF;
    int minute = w[2] >> 8;
    // An empty slot gets the fixed date 28 December 2037, 23:59, so it still holds a well-formed
    // date. The event code is not part of the test. This case is taken first because the checks
    // below would log a warning for each field.
    if (year == 0xFF && month == 0xFF && day == 0xFF && hour == 0xFF && minute == 0xFF) {
        year = history_year_limit;
        month = 12;
        day = 28;
        hour = 23;
        minute = 59;
    } else {
        // Both branches end at 37 but are logged differently: 100 and above cannot be a two-digit
        // year, while 38 to 99 is a possible year beyond the limit.
        if (year >= 100) {
            log_message(LOG_WARNING, "%s: Invalid BIC year: %d, using 37", __func__, year);
            year = history_year_limit;
        } else if (year > history_year_limit) {
            log_message(LOG_ERR,
                        "%s: BIC %d year is greater than 37, resetting to 37 (year 2038 problem)",
                        __func__, year);
            year = history_year_limit;
        }
        if (month > 12) {
            log_message(LOG_WARNING, "%s: Invalid BIC month: %d, using 12", __func__, month);
            month = 12;
        }
        // 28 is used because that day exists in every month, whichever month the slot holds.
        if (day > 31) {
            log_message(LOG_WARNING, "%s: Invalid BIC day: %d, using 28", __func__, day);
            day = 28;
        }
        if (hour >= 24) {
            log_message(LOG_WARNING, "%s: Invalid BIC hour: %d, using 23", __func__, hour);
            hour = 23;
        }
        if (minute >= 60) {
            log_message(LOG_WARNING, "%s: Invalid BIC minute: %d, using 59", __func__, minute);
            minute = 59;
        }
    }
    iso_string text = local_components_to_iso_string(2000 + year, month, day, hour, minute, 0);
    if (text == NULL) {
        log_message(LOG_ERR,
                    "%s: Could not build time string from components: year = %d, month = %d, day = "
                    "%d, hour = %d, minutes = %d",
                    __func__, year, month, day, hour, minute);
        return PARAM_ERR_LOOKUP;
    }
    // Has to be worked out before set_text replaces the old string. A parameter without a string
    // yet counts as changed, so the first load of a marked slot raises the flag too.
    bool changed = param->string_value == NULL || strcmp(param->string_value, text) != 0;
    param_error_t err = set_text(param, text);
    free(text);
    // Raised only when the new text was stored. The flag is set here and not cleared; this load
    // does no collecting of events itself.
    if (err == PARAM_ERR_NONE && changed && s->events && dev != NULL) dev->events_pending = true;
    return err;
}

/* ---- Hot-water system pump mode ------------------------------------------------------ */

int pump_mode_index(const char *text) {
    // Case is ignored, so "normal" finds mode 1. NULL and unknown texts give -1, which the
    // validator and the store both treat as a refusal.
    for (int i = 0; i < 3; i++) {
        if (text != NULL && strcasecmp(text, pump_modes[i]) == 0) return i;
    }
    return -1;
}

param_error_t load_938_hw_system_pump_mode(param_t *param, device_t *dev) {
    uint16_t w = 0;
    if (read_word(dev, pump_mode_register, &w) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    // Bit 6 decides first, so a word with both bits set reads as "Always Off". With neither set
    // the mode is "Always On".
    return set_text(param, (w & (1u << 6))   ? "Always Off"
                           : (w & (1u << 1)) ? "Normal"
                                             : "Always On");
}

int bic938_hw_system_pump_mode_param_value_is_valid(param_t *param, const void *value) {
    (void)param;
    return pump_mode_index(static_cast<const char *>(value)) >= 0 ? 1 : 0;
}

// Changes two bits of a register whose other bits belong to something else, so the word is read
// first and written back whole.
param_error_t store_938_hw_system_pump_mode(param_t *param, device_t *dev, const void *value) {
    const char *text = static_cast<const char *>(value);
    int mode = pump_mode_index(text);
    if (mode < 0) {
        log_message(LOG_ERR, "%s: Unexpected value '%s' for parameter %s", __func__,
                    text != NULL ? text : "(null)", param->name);
        return PARAM_ERR_LOOKUP;
    }
    uint16_t w = 0;
    if (read_word(dev, pump_mode_register, &w) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    // Both mode bits are cleared before one is set, or a change from "Always Off" to "Normal"
    // would leave bit 6 in force. With 0x0043 and mode 1, the word becomes 0x0001 here and 0x0003
    // after the bit is set.
    w = (uint16_t)(w & ~((1u << 1) | (1u << 6)));
    if (mode == 2)
        w |= 1u << 6;
    else if (mode == 1)
        w |= 1u << 1;
    if (bic_write_register_normal(device_bic(dev), pump_mode_register, w) != BIC_OK)
        return PARAM_ERR_BIC;
    // Stores the table's spelling and not the caller's, so the text matches what a later load
    // produces.
    return set_text(param, pump_modes[mode]);
}

/* ---- Modulation ---------------------------------------------------------------------- */

param_error_t read_curves(device_t *dev, uint16_t *speeds, uint16_t *powers) {
    // Speeds and powers are parallel: entry i of both arrays describes one point of the curve.
    // Powers are in tenths of a percent, so 1000 is full power.
    if (read_words(dev, speed_curve_register, curve_points, speeds) != PARAM_ERR_NONE ||
        read_words(dev, power_curve_register, curve_points, powers) != PARAM_ERR_NONE)
        return PARAM_ERR_BIC;
    return PARAM_ERR_NONE;
}

// Turns the measured fan speed into percent power by interpolating along the controller's own
// curve. store_938_modulation_rev goes the other way.
param_error_t load_938_modulation(param_t *param, device_t *dev) {
    uint16_t flame = 0;
    if (read_word(dev, flame_register, &flame) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not read BIC flame register", __func__);
        return PARAM_ERR_BIC;
    }
    // Without a flame there is no power, even if the fan is turning, so the curve is not read.
    if (flame == 0) {
        set_numeric(param, 0.0f);
        return PARAM_ERR_NONE;
    }
    uint16_t v = 0, s[curve_points], p[curve_points];
    if (read_word(dev, fan_speed_register, &v) != PARAM_ERR_NONE ||
        read_curves(dev, s, p) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not read BIC speed or power registers", __func__);
        return PARAM_ERR_BIC;
    }
    float value = 0.0f;
    // An empty curve has to be caught first: with a top speed of 0 the next test would hold for
    // every fan speed and report 100 percent.
    if (s[4] == 0) {
        value = 0.0f;
    } else if (v >= s[4]) {
        value = 100.0f;
    } else {
        // Finds the first point at or above the speed. With speeds 1000, 2000, 3000, 4000, 5000,
        // powers 200, 400, 600, 800, 1000 and a fan speed of 2500, k stops at 2, and halfway
        // between 40 and 60 percent the result is 50.
        int k = 0;
        while (k < curve_points - 1 && v > s[k]) k++;
        if (v == s[k]) {
            value = p[k] / 10.0f;
        } else {
            // Below the first point the line is drawn from the origin, so half the first speed
            // gives half the first power.
            float s_low = k == 0 ? 0.0f : (float)s[k - 1];
            float p_low = k == 0 ? 0.0f : p[k - 1] / 10.0f;
            float p_high = (float)(p[k] / 10);
            float s_high = (float)s[k];
            value = s_high == s_low
                        ? p_high
                        : p_low + (p_high - p_low) * ((float)v - s_low) / (s_high - s_low);
        }
    }
    set_numeric(param, value);
    return PARAM_ERR_NONE;
}

// The target speed is not turned back into a percentage. Loading succeeds without touching the
// value, so this parameter does not make a load of the list fail.
param_error_t load_938_modulation_rev(param_t *param, device_t *dev) {
    (void)param;
    (void)dev;
    return PARAM_ERR_NONE;
}

// The isfinite test rejects infinities and NaN, and both ends of the range, 0 and 100, are
// accepted.
int bic938_modulation_rev_param_value_is_valid(param_t *param, const void *value) {
    float v = 0.0f;
    if (numeric_input(param, value, &v) != PARAM_ERR_NONE) return 0;
    return isfinite(v) && v >= 0.0f && v <= 100.0f ? 1 : 0;
}

// Translates a percentage into a fan speed with the same curve that load_938_modulation reads,
// then writes it to the target speed register.
param_error_t store_938_modulation_rev(param_t *param, device_t *dev, const void *value) {
    float v = 0.0f;
    param_error_t err = numeric_input(param, value, &v);
    if (err != PARAM_ERR_NONE) return err;
    // Power in tenths of a percent, the unit of the curve: 45.5 becomes 455. The value is limited
    // again in case the validator was not run: over 100 and positive infinity give 1000, negative
    // values and NaN give 0. Testing isfinite first keeps NaN out of the integer conversion.
    int32_t t = 0;
    if (isfinite(v))
        t = v <= 0.0f ? 0 : v >= 100.0f ? 1000 : (int32_t)(v * 10.0f);
    else if (v > 0.0f)
        t = 1000;
    uint16_t s[curve_points], p[curve_points];
    if (read_curves(dev, s, p) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not read BIC speed or power registers for parameter %s",
                    __func__, param->name);
        return PARAM_ERR_BIC;
    }
    int32_t speed = 0;
    // Tested first for the same reason as in the load: t is at least 0, so an empty power curve
    // would otherwise select the top speed.
    if (p[4] == 0) {
        speed = 0;
    } else if (t >= p[4]) {
        speed = s[4];
    } else {
        // The search runs over the powers this time. With the example curve above and 50 percent,
        // t is 500, k stops at 2, and the speed is 2000 + 1000 * 100 / 200 = 2500.
        int k = 0;
        while (k < curve_points - 1 && t > p[k]) k++;
        if (t == p[k]) {
            speed = s[k];
        } else {
            int32_t p_low = k == 0 ? 0 : p[k - 1], s_low = k == 0 ? 0 : s[k - 1];
            int32_t p_high = p[k], s_high = s[k];
            // The multiplication comes before the division, so whole-number arithmetic loses less
            // than one speed step. t is at most 1000, which keeps the product well inside 32 bits.
            speed = p_high == p_low ? s_high
                                    : s_low + (s_high - s_low) * (t - p_low) / (p_high - p_low);
        }
    }
    if (bic_write_register_normal(device_bic(dev), target_speed_register, (uint16_t)speed) !=
        BIC_OK) {
        log_message(LOG_ERR, "%s: Could not write fan speed to BIC for parameter %s", __func__,
                    param->name);
        return PARAM_ERR_BIC;
    }
    return PARAM_ERR_NONE;
}

/* ---- Counters -------------------------------------------------------------------------- */

struct power_fraction_storage_t {
    // The two counters are handed in by the creator. This kind sets no free hook for them, so they
    // must outlive the parameter that points at them.
    param_t *first;
    param_t *second;
};

// Gives the share of the first counter in the sum of both, in percent: 300 and 100 hours give 75.
// Both are loaded first so that the share is worked out from fresh values, and either failing ends
// the load.
param_error_t load_938_power_fraction(param_t *param, device_t *dev) {
    auto *s = storage_of<power_fraction_storage_t>(param);
    param_error_t err = param_load(s->first, dev);
    if (err == PARAM_ERR_NONE) err = param_load(s->second, dev);
    if (err != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s, Could not load power hours parameters for percent calculation",
                    __func__);
        return err;
    }
    int32_t a = 0, b = 0;
    err = param_read_int(s->first, &a);
    if (err == PARAM_ERR_NONE) err = param_read_int(s->second, &b);
    if (err != PARAM_ERR_NONE) {
        log_message(LOG_ERR,
                    "%s, Could not get power hours parameter value(s) for percent calculation",
                    __func__);
        return err;
    }
    // Adding as doubles avoids overflow when both counters are large. With no hours counted the
    // result is 0, which also avoids a division by zero.
    double sum = (double)a + (double)b;
    set_numeric(param, sum == 0.0 ? 0.0f : (float)(100.0 * a / sum));
    return PARAM_ERR_NONE;
}

/* ---- Setback skips ---------------------------------------------------------------------- */

struct setback_skip_storage_t {
    // Bit position within the skip word, the same for reading and writing.
    uint32_t bit;
};

param_error_t load_938_setback_skip(param_t *param, device_t *dev) {
    auto *s = storage_of<setback_skip_storage_t>(param);
    uint16_t w = 0;
    if (read_word(dev, setback_skip_read, &w) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    param->bool_value = (w >> s->bit) & 1;
    return PARAM_ERR_NONE;
}

// Takes the present flags from the read register, changes one bit and sends the word to the write
// register. The read register is then fetched again, so that later loads see what the controller
// made of it.
param_error_t store_938_setback_skip(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<setback_skip_storage_t>(param);
    if (value == NULL) return PARAM_ERR_INVALID_ARG;
    bool on = *static_cast<const bool *>(value);
    uint16_t w = 0;
    if (read_word(dev, setback_skip_read, &w) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    // The whole word is written, so the other bits must be carried over. Switching bit 2 on in
    // 0x0001 sends 0x0005; switching it off again sends 0x0001.
    w = on ? (uint16_t)(w | (1u << s->bit)) : (uint16_t)(w & ~(1u << s->bit));
    if (bic_write_register_normal(device_bic(dev), setback_skip_write, w) != BIC_OK)
        return PARAM_ERR_BIC;
    // The two registers are separate, so the controller gets a second to act on the write before
    // the read register is fetched. Without the wait, the old flags could be loaded back.
    family_pause_ms(dev, setback_skip_pause_ms);
    if (bic_load_range_normal(device_bic(dev), setback_skip_read, setback_skip_read) != BIC_OK)
        return PARAM_ERR_BIC;
    // Another parameter may show the same word, so it is brought up to date as well. It may be
    // missing, and a failed refresh does not turn the completed store into an error.
    param_t *raw = dev != NULL ? param_list_find(dev->params, "setback-skip-raw") : NULL;
    if (raw != NULL) param_load(raw, dev);
    return PARAM_ERR_NONE;
}

/* Temperature in degrees C = signed raw / 45 + 500, whole register (the
 * list's temperatures are scaled rows of the same columns). */
param_error_t create_temperature(const char *name, PARAM_MODE mode, uint32_t register_address,
                                 param_t **out) {
    return create_scaled_offset_bic_param(name, mode, PARAM_TYPE_TEMPERATURE, "\302\260C",
                                          register_address, REGISTER_PART_WORD, true,
                                          temperature_scale, temperature_offset, out);
}

}  // namespace

extern "C" {

// Builds two parameters: an inner one named with the suffix "-raw" that talks to the register, and
// the outer one that applies the limits and holds the inner one in its storage.
param_error_t create_938_range_limited_temperature_param(const char *name, PARAM_MODE mode,
                                                         uint32_t register_address, float minimum,
                                                         float maximum, param_t **out) {
    if (name == NULL) return PARAM_ERR_INVALID_ARG;
    char *inner_name = sprintf_alloc("%s-raw", name);
    if (inner_name == NULL) return PARAM_ERR_OOM;
    param_t *inner = NULL;
    param_error_t err = create_temperature(inner_name, mode, register_address, &inner);
    free(inner_name);
    if (err != PARAM_ERR_NONE) return err;
    err = create_with_storage(__func__, name, mode, PARAM_TYPE_TEMPERATURE, "\302\260C",
                              sizeof(range_limited_storage_t), false, out);
    if (err != PARAM_ERR_NONE) {
        // Until the storage takes over the inner parameter nothing else refers to it, so it has to
        // be released here.
        param_free(&inner);
        return err;
    }
    *storage_of<range_limited_storage_t>(*out) = {minimum, maximum, inner};
    (*out)->load = load_range_limited_temperature;
    (*out)->store = store_range_limited_temperature;
    (*out)->free = free_range_limited_temperature;
    return PARAM_ERR_NONE;
}

// Like the other read-only kinds with fixed registers, it needs no storage, hence the size of 0.
param_error_t create_938_active_setback_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0,
                         load_938_active_setback, out);
}

param_error_t create_938_block_code_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_INTEGER, NULL, 0,
                         load_938_block_code, out);
}

param_error_t create_938_block_reason_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0,
                         load_938_block_reason, out);
}

param_error_t create_938_boiler_id_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0, load_938_boiler_id,
                         out);
}

param_error_t create_938_boiler_status_raw_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_INTEGER, NULL, 0,
                         load_938_boiler_status_raw, out);
}

param_error_t create_938_boiler_status_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0,
                         load_938_boiler_status, out);
}

param_error_t create_938_cascade_slave_demand_param(const char *name, uint32_t member_bit,
                                                    param_t **out) {
    // The load shifts a 16-bit word by this number, so 16 and above could not name a member.
    if (member_bit >= 16) return PARAM_ERR_INVALID_ARG;
    param_error_t err = create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL,
                                      sizeof(slave_demand_storage_t), load_938_slave_demand, out);
    if (err == PARAM_ERR_NONE) storage_of<slave_demand_storage_t>(*out)->member_bit = member_bit;
    return err;
}

param_error_t create_938_cascade_info_param(const char *name, uint32_t register_address,
                                            param_t **out) {
    param_error_t err = make_logged(__func__, name, PARAM_MODE_RW, PARAM_TYPE_INTEGER, NULL,
                                    sizeof(member_storage_t), load_938_cascade_info_bic, out);
    if (err != PARAM_ERR_NONE) return err;
    // The address goes into the storage for the load and store functions, and into the parameter's
    // own field below for code that looks parameters up by register.
    storage_of<member_storage_t>(*out)->register_address = register_address;
    (*out)->store = store_938_cascade_info_bic;
    (*out)->register_address = register_address;
    return PARAM_ERR_NONE;
}

param_error_t create_938_cascade_member_type_param(const char *name, uint32_t register_address,
                                                   bool read_only, param_t **out) {
    param_error_t err =
        make_logged(__func__, name, read_only ? PARAM_MODE_R : PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL,
                    sizeof(member_storage_t), load_member_type, out);
    if (err != PARAM_ERR_NONE) return err;
    storage_of<member_storage_t>(*out)->register_address = register_address;
    // A read-only parameter gets neither a store function nor a register address of its own; its
    // load uses the address kept in the storage.
    if (!read_only) {
        (*out)->store = store_member_type;
        (*out)->register_address = register_address;
    }
    return PARAM_ERR_NONE;
}

// May be given the same register as a member type parameter, since the two stores change their own
// part of the code and keep the other.
param_error_t create_938_cascade_member_size_param(const char *name, uint32_t register_address,
                                                   bool read_only, param_t **out) {
    param_error_t err =
        make_logged(__func__, name, read_only ? PARAM_MODE_R : PARAM_MODE_RW, PARAM_TYPE_INTEGER,
                    "BTU/h", sizeof(member_storage_t), load_member_size, out);
    if (err != PARAM_ERR_NONE) return err;
    storage_of<member_storage_t>(*out)->register_address = register_address;
    if (!read_only) {
        (*out)->store = store_member_size;
        (*out)->register_address = register_address;
    }
    return PARAM_ERR_NONE;
}

param_error_t create_938_date_param(const char *name, param_t **out) {
    param_error_t err =
        create_loaded(__func__, name, PARAM_MODE_RW, PARAM_TYPE_DATE, NULL, 0, load_938_date, out);
    // The validator and the store are set together, after creation has succeeded, because *out is
    // not usable before that.
    if (err == PARAM_ERR_NONE) {
        (*out)->store = store_938_date;
        (*out)->validate = bic938_date_param_value_is_valid;
    }
    return err;
}

param_error_t create_938_date_history_param(const char *name, uint32_t first_register, bool events,
                                            param_t **out) {
    param_error_t err = make_logged(__func__, name, PARAM_MODE_R, PARAM_TYPE_DATE, NULL,
                                    sizeof(date_history_storage_t), load_938_date_history, out);
    // The bool is kept as 1 or 0 to fit the storage field that load_938_date_history tests.
    if (err == PARAM_ERR_NONE)
        *storage_of<date_history_storage_t>(*out) = {first_register, events ? 1u : 0u};
    return err;
}

param_error_t create_938_boiler_demand_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0,
                         load_938_boiler_demand, out);
}

param_error_t create_938_hw_system_pump_mode_param(const char *name, param_t **out) {
    param_error_t err = create_loaded(__func__, name, PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL, 0,
                                      load_938_hw_system_pump_mode, out);
    if (err == PARAM_ERR_NONE) {
        (*out)->store = store_938_hw_system_pump_mode;
        (*out)->validate = bic938_hw_system_pump_mode_param_value_is_valid;
    }
    return err;
}

param_error_t create_938_modulation_param(const char *name, param_t **out) {
    return create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_PERCENT, "%", 0,
                         load_938_modulation, out);
}

// Writable but in effect one-way: the load does nothing, and the store turns the percentage into a
// target fan speed.
param_error_t create_938_modulation_rev_param(const char *name, param_t **out) {
    param_error_t err = create_loaded(__func__, name, PARAM_MODE_RW, PARAM_TYPE_PERCENT, "%", 0,
                                      load_938_modulation_rev, out);
    if (err == PARAM_ERR_NONE) {
        (*out)->store = store_938_modulation_rev;
        (*out)->validate = bic938_modulation_rev_param_value_is_valid;
    }
    return err;
}

// The order matters: the result is the share of first, and swapping the two gives the remainder to
// 100. Both are needed by each load, so NULL is refused at creation.
param_error_t create_938_power_fraction_param(const char *name, param_t *first, param_t *second,
                                              param_t **out) {
    if (first == NULL || second == NULL) return PARAM_ERR_INVALID_ARG;
    param_error_t err =
        create_loaded(__func__, name, PARAM_MODE_R, PARAM_TYPE_PERCENT, "%",
                      sizeof(power_fraction_storage_t), load_938_power_fraction, out);
    if (err == PARAM_ERR_NONE) *storage_of<power_fraction_storage_t>(*out) = {first, second};
    return err;
}

param_error_t create_938_setback_skip_param(const char *name, uint32_t bit, param_t **out) {
    // The skip word has 16 bits, and a higher number would make the store shift past it and write
    // the word back unchanged.
    if (bit >= 16) {
        log_message(LOG_ERR, "%s: Invalid bit number: %d", __func__, (int)bit);
        return PARAM_ERR_INVALID_ARG;
    }
    param_error_t err = create_loaded(__func__, name, PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, NULL,
                                      sizeof(setback_skip_storage_t), load_938_setback_skip, out);
    if (err == PARAM_ERR_NONE) {
        storage_of<setback_skip_storage_t>(*out)->bit = bit;
        (*out)->store = store_938_setback_skip;
    }
    return err;
}

}  // extern "C"
