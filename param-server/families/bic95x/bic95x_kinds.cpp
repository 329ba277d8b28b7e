/*
 * bic95x_kinds.cpp - the register kinds, dates, fuel type, controlling
 * sensor and wrapper kinds of the 95x family (see bic95x_kinds.h). The
 * outdoor reset and night-setback kinds are in bic95x_outdoor.cpp, the BMS
 * sets in bic95x_bms.cpp, the resettable counters in bic95x_resettable.cpp.
 *
 * Register layouts:
 *
 *   clock      752 s, 753 min, 754 h, 755 day, 756 month, 757 year - 2000,
 *              758 weekday (0 Sunday), 759 set flag (local time)
 *   history    +0 year - 2000, +1 month, +2 day, +3 (not read), +4 h,
 *              +5 min, +6 s; year, month, day, hour and minute all 255:
 *              an empty slot
 *   firmware   nine words: major, minor, patch, year, month, day, hour,
 *              minute, table version
 *
 * Loads read the link's cache; stores write at priority 1.
 */
#include "bic95x_kinds.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>
#include <time.h>

#include "bic95x.h"
#include "bic95x_kinds_private.h"
#include "param_kinds.h"
#include "param_kinds_base.h"

using namespace kinds;

static int64_t days_from_civil(int64_t y, int m, int d);

namespace {

// Bit 0 of this register is the space heating setback and bit 1 the hot water one;
// load_95x_active_setback tests both.
constexpr uint32_t setback_register = 1046;
constexpr uint32_t block_register = 142;
constexpr uint32_t demand_register = 1241;
constexpr uint32_t setpoint_met_register = 1248;
constexpr uint32_t fan_retry_register = 115;
constexpr uint16_t fan_retry_value = 155;
constexpr uint32_t status_register = 1191;
constexpr uint32_t heat_function_register = 1195;
// The enable switch compares this with the low byte of register 1195, while the fuel type store
// compares it with the whole word.
constexpr uint8_t heat_function_off = 44;
// The enable switch is written here but read back from heat_function_register, so a load after a
// store shows the controller's heat function, not the word that was written.
constexpr uint32_t boiler_enable_write = 4442;
constexpr uint32_t lockout_code_register = 1251;
constexpr uint32_t cf_lockout_register = 1254;
constexpr uint32_t clock_register = 752;
constexpr uint32_t clock_words = 8;
constexpr uint32_t history_words = 7;
constexpr uint8_t empty_field = 255;
constexpr uint32_t fuel_register = 4449;
// Start of seven words in the history layout, filled by stamp_fuel_change.
constexpr uint32_t fuel_changed_register = 28777;
constexpr uint32_t sensor_register = 5153;
constexpr uint32_t inlet_register = 28766;
// The sensor byte has two uses: 255 selects the outlet, and other values are an inlet delay in
// steps of five seconds. That is why delay_max_byte stops at 254.
constexpr uint8_t outlet_code = 255;
constexpr int delay_step_s = 5;
// With five-second steps the accepted bytes span 12 * 5 = 60 s to 254 * 5 = 1270 s.
constexpr int delay_min_byte = 12;
constexpr int delay_max_byte = 254;
constexpr uint32_t lwco_level_register = 183;
constexpr uint32_t lwco_divisor_register = 4363;
constexpr uint32_t trigger_registers[2] = {1247, 1249};
// Splits the size codes into two series: 1 to 127 non-condensing, 128 to 255 condensing.
constexpr uint8_t condensing_bit = 0x80;

// The codes have gaps (20 to 23, 31 to 33 and 40 to 254). A code in a gap finds no row and is
// shown as "Unrecognized", whereas 255 has a row and is shown as "Unknown".
const string_lookup_t boiler_status_rows[] = {
    {0, "Rest Position"},     {1, "Pre Purge"},         {2, "Pre Purge 1"},
    {3, "Pre Purge 2"},       {4, "Ignition"},          {5, "Ignition 1"},
    {6, "Ignition 2"},        {7, "Ignition 3"},        {8, "Ignition 4"},
    {9, "Ignition 5"},        {10, "Running"},          {11, "Post Purge"},
    {12, "Post Purge 1"},     {13, "Inter Purge"},      {14, "Inter Purge 1"},
    {15, "Inter Purge 2"},    {16, "Lockout"},          {17, "Lockout 1"},
    {18, "Lockout 2"},        {19, "Post Purge 2"},     {24, "Run 1 Ignition"},
    {25, "Run 1 Ignition 1"}, {26, "Run 1 Ignition 2"}, {27, "Run 1 Ignition 3"},
    {28, "Run 1 Ignition 4"}, {29, "Run 1 Ignition 5"}, {30, "Running 2"},
    {34, "Run 2 Ignition"},   {35, "Run 2 Ignition 1"}, {36, "Run 2 Ignition 2"},
    {37, "Run 2 Ignition 3"}, {38, "Run 2 Ignition 4"}, {39, "Run 2 Ignition 5"},
    {255, "Unknown"},
};

// The range must match the three "Lockout" rows of boiler_status_rows, 16 to 18. Both the status
// text and the lockout reason depend on it.
bool in_lockout(uint16_t status) { return status >= 16 && status <= 18; }

// Takes the low byte alone, so a register holding 0x012C yields 0x2C, which is 44. Any link error
// is reduced to PARAM_ERR_BIC.
param_error_t read_low(device_t *dev, uint32_t address, uint8_t *out) {
    return bic_read_byte(device_bic(dev), address, REGISTER_PART_LSB, out) == BIC_OK
               ? PARAM_ERR_NONE
               : PARAM_ERR_BIC;
}

// The word is taken as unsigned, 0 to 65535, and a float holds each of those values exactly.
param_error_t load_int_register(param_t *param, device_t *dev, uint32_t address) {
    uint16_t value = 0;
    if (read_word(dev, address, &value) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    set_numeric(param, (float)value);
    return PARAM_ERR_NONE;
}

// Returns the error as well as logging it, so a store can refuse a text in one return statement. A
// null text is logged as "(null)" because passing null to %s is undefined.
param_error_t refuse_text(const char *func, const param_t *param, const char *text) {
    log_message(LOG_ERR, "%s: Unexpected value for %s: '%s'", func, param->name,
                text != NULL ? text : "(null)");
    return PARAM_ERR_LOOKUP;
}

/* ---- Simple register kinds ---------------------------------------------------------- */

param_error_t load_95x_active_setback(param_t *param, device_t *dev) {
    uint16_t value = 0;
    bic_error_t err = bic_read_register(device_bic(dev), setback_register, &value);
    if (err != BIC_OK) {
        log_message(LOG_ERR, "%s: BIC read error while reading setback bit %d in register %d: %d",
                    "read_bit", 0, (int)setback_register, (int)err);
        return PARAM_ERR_BIC;
    }
    // Bits above the lowest two are ignored. A value of 3 gives "both", 1 gives "sh", 2 gives "hw"
    // and 4 gives "none".
    bool sh = (value & 1u) != 0, hw = (value & 2u) != 0;
    return set_text(param, sh && hw ? "both" : sh ? "sh" : hw ? "hw" : "none");
}

param_error_t load_95x_block_code(param_t *param, device_t *dev) {
    return load_int_register(param, dev, block_register);
}

// Chooses the first reason that applies: setpoint met, then fan retry, then the text of the block
// code. All four registers are read up front, so a failed read of any of them fails the load even
// when an earlier reason would have decided it.
param_error_t load_95x_block_reason(param_t *param, device_t *dev) {
    uint16_t demand = 0, met = 0, retry = 0, code = 0;
    if (read_word(dev, demand_register, &demand) != PARAM_ERR_NONE ||
        read_word(dev, setpoint_met_register, &met) != PARAM_ERR_NONE ||
        read_word(dev, fan_retry_register, &retry) != PARAM_ERR_NONE ||
        read_word(dev, block_register, &code) != PARAM_ERR_NONE)
        return PARAM_ERR_BIC;
    /* A demand code above 15 names no bit of the register. */
    if (demand <= 15 && (met & (1u << demand)) != 0) return set_text(param, "Setpoint Met");
    // Comes before the block code lookup, so a pending fan retry hides whatever code the block
    // register holds.
    if (retry == fan_retry_value) return set_text(param, "Fan Retry");
    // Table texts are static and must not be freed, unlike the "Unknown block" text built below.
    const char *text = bic95x_block_reason_text(code);
    if (text != NULL) return set_text(param, text);
    log_message(LOG_ERR, "%s: Unrecognized block status value: %d at address 0x%04X", __func__,
                (int)code, block_register);
    // A code without a table row is still shown with its number, so code 77 without a row would
    // read "Unknown block: 77".
    char *unknown = sprintf_alloc("Unknown block: %d", (int)code);
    if (unknown == NULL) return PARAM_ERR_OOM;
    param_error_t err = set_text(param, unknown);
    free(unknown);
    return err;
}

param_error_t load_95x_boiler_status_raw(param_t *param, device_t *dev) {
    return load_int_register(param, dev, status_register);
}

// Runs through the block signs in turn and stops at the first one found. A failed read also stops
// it and is reported through err, so the caller must look at err before it uses the returned
// value.
bool is_blocked(device_t *dev, param_error_t *err) {
    // The length of this list is repeated as the literal 5 in the check_register_in_list call;
    // change both together.
    static const uint16_t blocked_functions[] = {1, 4, 5, 19, 20};
    uint16_t value = 0;
    *err = PARAM_ERR_NONE;
    if ((*err = read_word(dev, 1238, &value)) != PARAM_ERR_NONE || value != 0) return value != 0;
    if ((*err = read_word(dev, block_register, &value)) != PARAM_ERR_NONE || value != 0)
        return value != 0;
    // Reached only when registers 1238 and 142 both read zero. The status and the result come back
    // in one struct, and the status has to be tested first.
    register_check_t check =
        check_register_in_list(dev, heat_function_register, 5, blocked_functions);
    if ((*err = check.status) != PARAM_ERR_NONE || check.value != 0) return check.value != 0;
    // Here just the exact value 90 means blocked, unlike the first two registers, where any
    // nonzero value does. Register 2198 is read only when 2197 holds something else.
    if ((*err = read_word(dev, 2197, &value)) != PARAM_ERR_NONE || value == 90) return value == 90;
    *err = read_word(dev, 2198, &value);
    return *err == PARAM_ERR_NONE && value == 90;
}

// Starts from the text of the status code and then lets "Blocked" replace it, for example when the
// status is 10 ("Running") but the block register is nonzero.
param_error_t load_95x_boiler_status(param_t *param, device_t *dev) {
    uint16_t status = 0;
    if (read_word(dev, status_register, &status) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    const char *text = lookup_text(
        boiler_status_rows, sizeof(boiler_status_rows) / sizeof(boiler_status_rows[0]), status);
    if (text == NULL) {
        log_message(LOG_ERR, "%s: Unrecognized boiler status value: %d at address 0x%04X", __func__,
                    (int)status, status_register);
        text = "Unrecognized";
    }
    // Lockout states skip the block check, so a boiler that is both locked out and blocked is
    // shown as locked out. Outside lockout, a failed read in is_blocked fails the whole load, even
    // though the status text is already known.
    if (!in_lockout(status)) {
        param_error_t err = PARAM_ERR_NONE;
        bool blocked = is_blocked(dev, &err);
        if (err != PARAM_ERR_NONE) return err;
        if (blocked) text = "Blocked";
    }
    return set_text(param, text);
}

param_error_t load_95x_boiler_enable(param_t *param, device_t *dev) {
    uint8_t function = 0;
    if (read_low(dev, heat_function_register, &function) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    // Anything but 44 counts as enabled, including the heat functions that is_blocked treats as
    // blocked.
    param->bool_value = function != heat_function_off;
    return PARAM_ERR_NONE;
}

// Writes 1 or 0 and leaves the parameter object alone. There is no validate hook for this kind, so
// the null check here is what protects the dereference.
param_error_t store_95x_boiler_enable(param_t *param, device_t *dev, const void *value) {
    (void)param;
    if (value == NULL) return PARAM_ERR_INVALID_ARG;
    uint16_t word = *static_cast<const bool *>(value) ? 1 : 0;
    return bic_write_register_normal(device_bic(dev), boiler_enable_write, word) == BIC_OK
               ? PARAM_ERR_NONE
               : PARAM_ERR_BIC;
}

param_error_t load_95x_lockout_code(param_t *param, device_t *dev) {
    return load_int_register(param, dev, lockout_code_register);
}

// Draws on two sources: the controller's own lockout, signalled by the status register, and the
// separate code in cf_lockout_register. The text comes from the device's lockout table, which
// bic95x_set_error_codes fills for the model group.
param_error_t load_95x_lockout_reason_bic(param_t *param, device_t *dev) {
    uint16_t status = 0, cf_code = 0, code = 0;
    if (read_word(dev, status_register, &status) != PARAM_ERR_NONE ||
        read_word(dev, cf_lockout_register, &cf_code) != PARAM_ERR_NONE)
        return PARAM_ERR_BIC;
    // No lockout from either source gives an empty text, not an error.
    if (!in_lockout(status) && cf_code == 0) return set_text(param, "");
    if (read_word(dev, lockout_code_register, &code) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    // When both sources report a lockout the controller's code wins; the other code is used only
    // while the status is outside 16 to 18.
    bool from_cf = !in_lockout(status);
    if (from_cf) code = cf_code;
    char *message = NULL;
    // The message returned belongs to this function and is freed below. DEVICE_OK with a null
    // message means that the code has no text.
    device_error_t derr = device_get_error_message(dev, ERROR_TYPE_LOCKOUT, code, &message, NULL);
    if (derr != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Error fetching error message for code %d type %d: %d", __func__,
                    (int)code, (int)ERROR_TYPE_LOCKOUT, (int)derr);
        return PARAM_ERR_BIC;
    }
    char *text = NULL;
    if (message == NULL) {
        log_message(LOG_WARNING, "%s: Unrecognized lockout code: %d", __func__, (int)code);
        text = sprintf_alloc("Unknown lockout: %d", (int)code);
    } else {
        // Both arms allocate, so text can be freed the same way whichever was taken. With status
        // 10 and a nonzero code in register 1254, the message gets the suffix " [CF]".
        text = from_cf ? sprintf_alloc("%s [CF]", message) : strdup(message);
    }
    free(message);
    if (text == NULL) return PARAM_ERR_OOM;
    param_error_t err = set_text(param, text);
    free(text);
    return err;
}

// Holds the single register address of a kind; the firmware version, cascade power byte and
// cascade member type kinds share it.
struct first_register_storage_t {
    uint32_t first_register;
};

// Formats nine consecutive words. For 1, 2, 3, 2020, 4, 5, 6, 7, 8 the text is "1.2.3 2020-04-05
// 06:07 table v8". The year is printed as it stands, without the 2000 that the clock and history
// layouts need.
param_error_t load_95x_cc_firmware_version(param_t *param, device_t *dev) {
    auto *s = storage_of<first_register_storage_t>(param);
    uint16_t w[9];
    if (read_words(dev, s->first_register, 9, w) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: error reading parameter '%s'", __func__, param->name);
        return PARAM_ERR_BIC;
    }
    char *text = sprintf_alloc("%d.%d.%d %d-%02d-%02d %02d:%02d table v%d", w[0], w[1], w[2], w[3],
                               w[4], w[5], w[6], w[7], w[8]);
    if (text == NULL) return PARAM_ERR_OOM;
    param_error_t err = set_text(param, text);
    free(text);
    return err;
}

// The level counts sixteenths of the divisor's unit: level 80 with divisor 10 gives 80 * 0.0625 =
// 5, then 5 / 10 * 100 = 50 percent.
param_error_t load_95x_low_water_cutoff_percentage(param_t *param, device_t *dev) {
    uint8_t level = 0, divisor = 0;
    if (read_low(dev, lwco_level_register, &level) != PARAM_ERR_NONE ||
        read_low(dev, lwco_divisor_register, &divisor) != PARAM_ERR_NONE)
        return PARAM_ERR_BIC;
    // A zero divisor would make the division meaningless, so the value becomes 0 and is flagged
    // unknown, while the load itself still succeeds.
    if (divisor == 0) {
        set_numeric(param, 0.0f);
        param->is_unknown = true;
        return PARAM_ERR_NONE;
    }
    // Clears the flag that an earlier load with a zero divisor may have left.
    param->is_unknown = false;
    set_numeric(param, (float)level * 0.0625f / (float)divisor * 100.0f);
    return PARAM_ERR_NONE;
}

param_error_t load_95x_cascade_power_byte(param_t *param, device_t *dev) {
    auto *s = storage_of<first_register_storage_t>(param);
    uint8_t code = 0;
    if (read_low(dev, s->first_register, &code) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: error reading parameter '%s' at address 0x%x", __func__,
                    param->name, s->first_register);
        return PARAM_ERR_BIC;
    }
    int32_t size = get_size_for_byte(code);
    // A byte that decodes to a size below 1 names no usable size. The decoded number is still
    // stored, so readers have to look at is_unknown.
    param->is_unknown = size < 1;
    set_numeric(param, (float)size);
    return PARAM_ERR_NONE;
}

/* The size code of size (in BTU/h) in the series of the condensing flag; 11
 * when the size has no code. */
param_error_t size_code(const param_t *param, float size, bool condensing, uint8_t *out) {
    /* The series spans the sizes of its first and last codes; the encoder
     * would clamp anything beyond them. */
    float low = (float)get_size_for_byte(condensing ? 128 : 1);
    // The bounds come from the decoder itself: codes 1 and 127 for the non-condensing series, 128
    // and 255 for the condensing one.
    float high = (float)get_size_for_byte(condensing ? 255 : 127);
    // The decoder works in BTU/h and the encoder in thousands, so a size of 150000 is encoded as
    // 150.
    float thousands = size / 1000.0f;
    // isfinite keeps NaN and infinities away from the encoder. A refused size becomes code 0,
    // which the check below turns into the error.
    uint8_t code = isfinite(size) && size >= low && size <= high
                       ? get_byte_for_size(thousands, condensing ? 2 : 1)
                       : 0;
    // The code must also lie in the requested series: code 5 is refused for condensing because bit
    // 0x80 is clear. The output is written only after both checks, so a caller never gets a bad
    // code.
    if (!size_byte_is_valid(code) || ((code & condensing_bit) != 0) != condensing) {
        log_message(LOG_ERR, "%s: PowerByte %d is out of range", param->name, (int)code);
        return PARAM_ERR_OUT_OF_RANGE;
    }
    *out = code;
    return PARAM_ERR_NONE;
}

// Addresses the low byte alone, as read_low does, because the size code occupies just that part of
// the register.
param_error_t write_low(device_t *dev, uint32_t address, uint8_t byte) {
    bic_error_t err = bic_write_byte(device_bic(dev), address, REGISTER_PART_LSB, byte);
    if (err != BIC_OK) {
        log_message(LOG_ERR, "%s: BIC error: %d", "write_power_byte", (int)err);
        return PARAM_ERR_BIC;
    }
    return PARAM_ERR_NONE;
}

// Changes the size but keeps the member type. The type is taken from the byte now in the register,
// so when both are to change, the type has to be written first for the size to be checked against
// the right series.
param_error_t store_95x_cascade_power_byte(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<first_register_storage_t>(param);
    float size = 0.0f;
    param_error_t err = numeric_input(param, value, &size);
    if (err != PARAM_ERR_NONE) return err;
    uint8_t present = 0, code = 0;
    // Needed before encoding, since bit 0x80 of the present byte picks the series. Nothing has
    // been written yet if this read or the encoding fails.
    if (read_low(dev, s->first_register, &present) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    err = size_code(param, size, (present & condensing_bit) != 0, &code);
    if (err != PARAM_ERR_NONE) return err;
    err = write_low(dev, s->first_register, code);
    // The register now holds a valid code, so a flag left by an earlier load no longer applies.
    if (err == PARAM_ERR_NONE) param->is_unknown = false;
    return err;
}

constexpr const char *condensing_text = "Condensing";
constexpr const char *non_condensing_text = "Non-Condensing";

// Looks at bit 0x80 alone: 0x85 is "Condensing" and 5 is "Non-Condensing". A byte of 0 also reads
// as "Non-Condensing", although the power byte kind may flag it as unknown.
param_error_t load_95x_cascade_member_type(param_t *param, device_t *dev) {
    auto *s = storage_of<first_register_storage_t>(param);
    uint8_t code = 0;
    if (read_low(dev, s->first_register, &code) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    return set_text(param, (code & condensing_bit) ? condensing_text : non_condensing_text);
}

// The comparison is exact, case included, unlike that of the controlling sensor texts.
int member_type_is_valid(param_t *param, const void *value) {
    (void)param;
    const char *text = static_cast<const char *>(value);
    return text != NULL &&
           (strcmp(text, condensing_text) == 0 || strcmp(text, non_condensing_text) == 0);
}

// Keeps the size and moves it to the other series: the present byte is decoded to BTU/h and
// encoded again with the wanted type. A size that the new series cannot express gives
// PARAM_ERR_OUT_OF_RANGE, and the register keeps its old byte.
param_error_t store_95x_cascade_member_type(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<first_register_storage_t>(param);
    const char *text = static_cast<const char *>(value);
    // Also rejects null, which the strcmp below could not take.
    if (!member_type_is_valid(param, text)) return PARAM_ERR_INVALID_ARG;
    bool condensing = strcmp(text, condensing_text) == 0;
    uint8_t present = 0, code = 0;
    if (read_low(dev, s->first_register, &present) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    param_error_t err = size_code(param, (float)get_size_for_byte(present), condensing, &code);
    if (err == PARAM_ERR_NONE) err = write_low(dev, s->first_register, code);
    return err == PARAM_ERR_NONE ? set_text(param, text) : err;
}

// Ownership differs by user. The cascade maximum setpoint kind only borrows its two parameters and
// sets no free hook, while the BAS dual kind creates its own and releases them in free_inner_pair.
struct pair_storage_t {
    param_t *first;
    param_t *second;
};

// Shows two parameters as one. The higher value is reported, and a difference marks the result
// unknown: 80 and 75 give 80 with is_unknown set.
param_error_t load_95x_cascade_max_setpt_cond(param_t *param, device_t *dev) {
    auto *s = storage_of<pair_storage_t>(param);
    float a = 0.0f, b = 0.0f;
    param_error_t err = bic95x_load_float(s->first, dev, &a);
    if (err == PARAM_ERR_NONE) err = bic95x_load_float(s->second, dev, &b);
    if (err != PARAM_ERR_NONE) return err;
    param->is_unknown = a != b;
    set_numeric(param, a > b ? a : b);
    return PARAM_ERR_NONE;
}

// Writes the same value to both, first then second, and stops at the first failure. If the second
// write fails, the first keeps the new value and a later load flags the mismatch through
// is_unknown.
param_error_t store_95x_cascade_max_setpt_cond(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<pair_storage_t>(param);
    float v = 0.0f;
    param_error_t err = numeric_input(param, value, &v);
    if (err == PARAM_ERR_NONE) err = param_write_float(s->first, dev, v);
    if (err == PARAM_ERR_NONE) err = param_write_float(s->second, dev, v);
    if (err == PARAM_ERR_NONE) param->is_unknown = false;
    return err;
}

param_error_t load_95x_local_heat_demand_triggers(param_t *param, device_t *dev) {
    uint16_t a = 0, b = 0;
    if (read_word(dev, trigger_registers[0], &a) != PARAM_ERR_NONE ||
        read_word(dev, trigger_registers[1], &b) != PARAM_ERR_NONE)
        return PARAM_ERR_BIC;
    // The bits of both registers are merged, so a trigger shows if either has it: 5 and 2 give 7.
    // Which register a bit came from is lost.
    set_numeric(param, (float)(a | b));
    return PARAM_ERR_NONE;
}

/* ---- Dates ------------------------------------------------------------------------------ */

struct date_fields {
    // Plain ints, so that adding 2000 to a raw word cannot wrap and out-of-range values survive
    // until default_fields has checked them.
    int year, month, day, hour, minute, second;
};

/* Replaces out-of-range fields by their defaults, logging each by register. */
void default_fields(const char *func, date_fields *f, const uint32_t regs[6], bool log_day) {
    // Only the upper bound is tested, because callers build the year as 2000 plus an unsigned
    // word. A raw 150 gives 2150 and is replaced by 2000. The regs array must follow the field
    // order, year first and seconds last, for the log to name the right address.
    if (f->year > 2100) {
        log_message(LOG_ERR, "%s: Invalid BIC year: %d at address 0x%04X, using 2000", func,
                    f->year, regs[0]);
        f->year = 2000;
    }
    if (f->month < 1 || f->month > 12) {
        log_message(LOG_ERR, "%s: Invalid BIC month: %d at address 0x%04X, using 1", func, f->month,
                    regs[1]);
        f->month = 1;
    }
    // The day is not checked against the month. 31 February 2021 passes and comes out as 3 March,
    // because the date arithmetic in bic95x_local_to_iso simply counts on. With log_day false the
    // day is still replaced, just without a log line.
    if (f->day < 1 || f->day > 31) {
        if (log_day)
            log_message(LOG_ERR, "%s: Invalid BIC day: %d at address 0x%04X, using 1", func, f->day,
                        regs[2]);
        f->day = 1;
    }
    if (f->hour > 23) {
        log_message(LOG_ERR, "%s: Invalid BIC hour: %d at address 0x%04X, using 0", func, f->hour,
                    regs[3]);
        f->hour = 0;
    }
    if (f->minute > 59) {
        log_message(LOG_ERR, "%s: Invalid BIC minute: %d at address 0x%04X, using 0", func,
                    f->minute, regs[4]);
        f->minute = 0;
    }
    if (f->second > 59) {
        log_message(LOG_ERR, "%s: Invalid BIC seconds: %d at address 0x%04X, using 0", func,
                    f->second, regs[5]);
        f->second = 0;
    }
}

// Turns local fields into the ISO text and stores it. The text is allocated by bic95x_local_to_iso
// and freed here.
param_error_t set_date_text(param_t *param, const date_fields &f, bool *changed) {
    iso_string text = bic95x_local_to_iso(f.year, f.month, f.day, f.hour, f.minute, f.second);
    if (text == NULL) {
        log_message(LOG_ERR, "%s: Could not build time string for '%s'", __func__, param->name);
        return PARAM_ERR_LOOKUP;
    }
    // Must run before set_text, which replaces the old string. A parameter that has no text yet
    // counts as changed.
    if (changed != NULL)
        *changed = param->string_value == NULL || strcmp(param->string_value, text) != 0;
    param_error_t err = set_text(param, text);
    free(text);
    return err;
}

param_error_t load_95x_date(param_t *param, device_t *dev) {
    uint16_t w[clock_words];
    if (read_words(dev, clock_register, clock_words, w) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    // The clock words run from seconds up to year, so the indexes go backwards: w[5] = 24 becomes
    // 2024. The weekday and the set flag are read with the rest but not used.
    date_fields f = {2000 + w[5], w[4], w[3], w[2], w[1], w[0]};
    const uint32_t regs[6] = {clock_register + 5, clock_register + 4, clock_register + 3,
                              clock_register + 2, clock_register + 1, clock_register};
    default_fields(__func__, &f, regs, true);
    return set_date_text(param, f, NULL);
}

/* The local time of an ISO text within 2000-2099; false otherwise. */
bool supported_local_time(const char *text, struct tm *out) {
    if (text == NULL || !iso_string_is_valid(text) || !bic95x_iso_to_local(text, out)) return false;
    // The range applies to the local year, not to the year in the text. Late on 31 December 2099
    // UTC is already 2100 in a zone east of it and is refused. Inside the range, the year word
    // written to the clock is 0 to 99.
    int year = out->tm_year + 1900;
    return year >= 2000 && year <= 2099;
}

int date_is_valid(param_t *param, const void *value) {
    (void)param;
    struct tm local;
    return supported_local_time(static_cast<const char *>(value), &local) ? 1 : 0;
}

// Converts the ISO text to local time, as the controller's clock keeps local time. In a UTC zone
// 2015-10-04T15:32:01Z becomes the words 1, 32, 15, 4, 10, 15, 0, 1: that day was a Sunday, and
// the last word is the set flag.
param_error_t store_95x_date(param_t *param, device_t *dev, const void *value) {
    const char *text = static_cast<const char *>(value);
    struct tm t;
    if (!supported_local_time(text, &t)) {
        log_message(LOG_ERR, "%s: Invalid date: '%s'. Dates must be like '2015-10-04T15:32:01Z'",
                    __func__, text != NULL ? text : "(null)");
        return PARAM_ERR_LOOKUP;
    }
    uint16_t words[clock_words] = {(uint16_t)t.tm_sec,       (uint16_t)t.tm_min,
                                   (uint16_t)t.tm_hour,      (uint16_t)t.tm_mday,
                                   (uint16_t)(t.tm_mon + 1), (uint16_t)(t.tm_year + 1900 - 2000),
                                   (uint16_t)t.tm_wday,      1};
    // All eight words go out in one range write, so the set flag travels with the time it belongs
    // to.
    if (bic_write_range_normal(device_bic(dev), clock_register, clock_words, words) != BIC_OK)
        return PARAM_ERR_BIC;
    // Keeps the caller's text as given; the next load replaces it with one built from the clock
    // words.
    return set_text(param, text);
}

// The events field is 0 or 1 and tells whether a changed date should raise the device's
// events_pending flag.
struct date_history_storage_t {
    uint32_t first_register;
    uint32_t events;
};

param_error_t load_95x_date_history(param_t *param, device_t *dev) {
    auto *s = storage_of<date_history_storage_t>(param);
    uint32_t r = s->first_register;
    uint16_t w[history_words];
    if (read_words(dev, r, history_words, w) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    date_fields f = {2000 + w[0], w[1], w[2], w[4], w[5], w[6]};
    // Tests the raw words, not the fields in f, where an empty year already reads 2255. It has to
    // come before default_fields, which would turn an empty slot into 1 January 2000, a date in
    // the past. The seconds word plays no part in the test.
    if (w[0] == empty_field && w[1] == empty_field && w[2] == empty_field && w[4] == empty_field &&
        w[5] == empty_field) {
        /* An empty slot: a date no event check takes as past. */
        f = {2100, 12, 28, 23, 59, w[6] <= 59 ? (int)w[6] : 0};
    } else {
        // Skips r + 3, the word that this layout does not use, so that logged addresses match the
        // fields.
        const uint32_t regs[6] = {r, r + 1, r + 2, r + 4, r + 5, r + 6};
        default_fields("load_95x_date_history", &f, regs, false);
    }
    bool changed = false;
    param_error_t err = set_date_text(param, f, &changed);
    // The first load counts as a change, so it raises the flag too. The flag is only ever set
    // here, never cleared, and a failed load leaves it as it was.
    if (err == PARAM_ERR_NONE && changed && s->events && dev != NULL) dev->events_pending = true;
    return err;
}

/* ---- Fuel type ------------------------------------------------------------------------ */

constexpr const char *fuel_texts[2] = {"natural-gas", "liquid-propane"};

// The index in fuel_texts is also the register value: "natural-gas" is 0 and "liquid-propane" is
// 1. Reordering the array would swap the fuels that are read and written. Null or any other text
// gives -1.
int fuel_code(const char *text) {
    for (int i = 0; i < 2; i++) {
        if (text != NULL && strcmp(text, fuel_texts[i]) == 0) return i;
    }
    return -1;
}

param_error_t load_95x_fuel_type(param_t *param, device_t *dev) {
    uint16_t value = 0;
    if (read_word(dev, fuel_register, &value) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    // Guards the array index below, as fuel_texts has entries for 0 and 1 only.
    if (value > 1) {
        log_message(LOG_ERR, "%s: Invalid fuel type value: %d", __func__, (int)value);
        return PARAM_ERR_LOOKUP;
    }
    return set_text(param, fuel_texts[value]);
}

int fuel_type_is_valid(param_t *param, const void *value) {
    (void)param;
    return fuel_code(static_cast<const char *>(value)) >= 0;
}

// Records the local time of a fuel change in the history layout, weekday in the fourth word, so a
// date history parameter can read it. It is best effort: a failed time conversion skips it, and
// the result of the write is ignored.
void stamp_fuel_change(device_t *dev) {
    time_t now = time(NULL);
    struct tm t;
    if (localtime_r(&now, &t) == NULL) return;
    uint16_t words[history_words] = {(uint16_t)(t.tm_year + 1900 - 2000),
                                     (uint16_t)(t.tm_mon + 1),
                                     (uint16_t)t.tm_mday,
                                     (uint16_t)t.tm_wday,
                                     (uint16_t)t.tm_hour,
                                     (uint16_t)t.tm_min,
                                     (uint16_t)t.tm_sec};
    (void)bic_write_range_normal(device_bic(dev), fuel_changed_register, history_words, words);
}

// Changes the fuel only while the heat function is off. The order is: check the text, read the
// heat function afresh, write the fuel register, then update the parameter and the time stamp. Any
// refusal comes before the first write.
param_error_t store_95x_fuel_type(param_t *param, device_t *dev, const void *value) {
    const char *func = "store_95x_fuel_type";
    const char *text = static_cast<const char *>(value);
    int code = fuel_code(text);
    if (code < 0) return refuse_text(func, param, text);
    bic_t *bic = device_bic(dev);
    // Reads from the cache could be out of date, and the off check must see the present state, so
    // the register is loaded from the controller first.
    bic_error_t berr = bic_load_range_normal(bic, heat_function_register, heat_function_register);
    uint16_t function = 0;
    if (berr == BIC_OK) berr = bic_read_register(bic, heat_function_register, &function);
    if (berr != BIC_OK) {
        if (berr == BIC_ERR_MODBUS)
            log_message(LOG_ERR, "%s: Modbus error: %s", func, bic_get_error_string(bic));
        else
            log_message(LOG_ERR, "%s: Failed to load boiler-enable register: %d", func, (int)berr);
        return PARAM_ERR_BIC;
    }
    // The whole word must be 44; an on state, or 44 with anything in the high byte, refuses the
    // change.
    if (function != heat_function_off) {
        log_message(LOG_ERR,
                    "%s: Cannot change fuel-type-toggle when boiler-enable is not 44 (OFF). "
                    "Current value: %d",
                    func, (int)function);
        return PARAM_ERR_BIC;
    }
    if (bic_write_register_normal(bic, fuel_register, (uint16_t)code) != BIC_OK) {
        log_message(LOG_ERR, "%s: Failed to write fuel-type-toggle to the BIC", func);
        return PARAM_ERR_BIC;
    }
    param_error_t err = set_text(param, text);
    // Comes after the fuel write has succeeded, so a refused or failed change leaves no stamp. The
    // returned result is that of set_text and does not depend on the stamp.
    stamp_fuel_change(dev);
    return err;
}

/* ---- Controlling sensor and inlet delay -------------------------------------------------- */

param_error_t load_95x_sh_controlling_sensor(param_t *param, device_t *dev) {
    uint8_t sensor = 0, inlet = 0;
    if (read_low(dev, sensor_register, &sensor) != PARAM_ERR_NONE ||
        read_low(dev, inlet_register, &inlet) != PARAM_ERR_NONE)
        return PARAM_ERR_BIC;
    // The sensor byte decides by comparison: 255 is the outlet, a byte equal to the one in
    // inlet_register is the inlet, and anything else is "custom". The outlet test comes first, so
    // it wins even if the inlet byte is 255 as well.
    return set_text(param, sensor == outlet_code ? "outlet" : sensor == inlet ? "inlet" : "custom");
}

// Letter case is ignored. "custom" can be the result of a load but is not accepted as input.
int controlling_sensor_is_valid(param_t *param, const void *value) {
    (void)param;
    const char *text = static_cast<const char *>(value);
    return text_equals_ignore_case(text, "outlet") || text_equals_ignore_case(text, "inlet");
}

param_error_t store_95x_sh_controlling_sensor(param_t *param, device_t *dev, const void *value) {
    const char *text = static_cast<const char *>(value);
    // Starts as the outlet code, so the outlet branch needs no read; only "inlet" replaces it.
    uint8_t byte = outlet_code;
    if (text_equals_ignore_case(text, "inlet")) {
        // Selecting the inlet means copying the delay kept in inlet_register into the sensor
        // register, which brings the last inlet delay back into force.
        if (read_low(dev, inlet_register, &byte) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    } else if (!text_equals_ignore_case(text, "outlet")) {
        return refuse_text(__func__, param, text);
    }
    if (bic_write_byte(device_bic(dev), sensor_register, REGISTER_PART_LSB, byte) != BIC_OK)
        return PARAM_ERR_BIC;
    // The text is derived from the byte written, not from the input, so "INLET" is stored as
    // "inlet", and an inlet byte of 255 is recorded as "outlet".
    return set_text(param, byte == outlet_code ? "outlet" : "inlet");
}

param_error_t load_95x_inlet_control_delay(param_t *param, device_t *dev) {
    uint8_t sensor = 0, inlet = 0;
    if (read_low(dev, sensor_register, &sensor) != PARAM_ERR_NONE ||
        read_low(dev, inlet_register, &inlet) != PARAM_ERR_NONE)
        return PARAM_ERR_BIC;
    // While the outlet is in control the sensor byte holds no delay, so the kept inlet byte is
    // used. Otherwise the sensor byte is the delay in force: 24 gives 120 s.
    set_numeric(param, (float)((sensor == outlet_code ? inlet : sensor) * delay_step_s));
    return PARAM_ERR_NONE;
}

// Takes seconds as an int32_t and rounds down to whole steps: 62 becomes byte 12, which is 60 s.
// 59 gives 11 and is refused, and so is 1275, whose byte would be the outlet code 255. Validation
// and store share it, so they accept the same values.
bool delay_byte(const void *value, int *byte) {
    if (value == NULL) return false;
    *byte = *static_cast<const int32_t *>(value) / delay_step_s;
    return *byte >= delay_min_byte && *byte <= delay_max_byte;
}

int inlet_control_delay_is_valid(param_t *param, const void *value) {
    (void)param;
    int byte = 0;
    return delay_byte(value, &byte) ? 1 : 0;
}

param_error_t store_95x_inlet_control_delay(param_t *param, device_t *dev, const void *value) {
    int byte = 0;
    if (!delay_byte(value, &byte)) {
        log_message(LOG_ERR, "%s: Inlet delay out of range for '%s'", __func__, param->name);
        return PARAM_ERR_OUT_OF_RANGE;
    }
    uint8_t sensor = 0;
    // Read before either write, so a failure here leaves both registers as they were.
    if (read_low(dev, sensor_register, &sensor) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    bic_t *bic = device_bic(dev);
    // The kept delay is updated whichever sensor is in control, so it is there when the inlet is
    // selected later.
    if (bic_write_byte(bic, inlet_register, REGISTER_PART_LSB, (uint8_t)byte) != BIC_OK)
        return PARAM_ERR_BIC;
    // With the inlet or a custom value in control, the sensor byte has to follow. If the two bytes
    // differed, the sensor would read as "custom". In outlet control it must stay 255.
    if (sensor != outlet_code &&
        bic_write_byte(bic, sensor_register, REGISTER_PART_LSB, (uint8_t)byte) != BIC_OK)
        return PARAM_ERR_BIC;
    return PARAM_ERR_NONE;
}

/* ---- Internal-bic and BAS dual --------------------------------------------------------- */

struct internal_bic_storage_t {
    // Created with the wrapper and owned by it; free_internal_bic releases it.
    param_t *inner;
    uint32_t companion_register;
};

// The value comes from the inner parameter alone; the companion register is not read.
param_error_t load_95x_internal_bic(param_t *param, device_t *dev) {
    auto *s = storage_of<internal_bic_storage_t>(param);
    float v = 0.0f;
    param_error_t err = bic95x_load_float(s->inner, dev, &v);
    if (err == PARAM_ERR_NONE) set_numeric(param, v);
    return err;
}

// Storing takes two writes, the companion register and then the value. The value is converted
// beforehand as a trial, so one that does not fit is refused while both registers are untouched.
param_error_t store_95x_internal_bic(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<internal_bic_storage_t>(param);
    float v = 0.0f;
    param_error_t err = numeric_input(param, value, &v);
    if (err != PARAM_ERR_NONE) return err;
    /* Refuse what the inner register cannot hold before the companion is touched. */
    auto *inner = storage_of<scaled_bic_storage_t>(s->inner);
    int64_t raw = 0;
    // Follows the scaling of the inner parameter: with scale 0.5 a value of 20 gives a raw 40.
    float quotient = v / inner->scale;
    if (isfinite(quotient) && value_type_of(s->inner) == VALUE_TYPE_FLOAT)
        quotient = param_round_float(quotient);
    // Only the error matters here; the raw number is discarded and the inner parameter converts
    // the value again when it is written.
    err = raw_from_float(param, quotient, part_bits(inner->part), inner->is_signed != 0, &raw);
    if (err != PARAM_ERR_NONE) return err;
    // The companion goes first, and the value is not written if this fails. If the value write
    // fails afterwards, the companion stays at 0xFFFF.
    if (bic_write_register_normal(device_bic(dev), s->companion_register, 0xFFFF) != BIC_OK)
        return PARAM_ERR_BIC;
    return bic95x_write_number(s->inner, dev, v);
}

void free_inner_pair(param_t *param, void *storage) {
    (void)param;
    auto *s = static_cast<pair_storage_t *>(storage);
    param_free(&s->first);
    param_free(&s->second);
}

void free_internal_bic(param_t *param, void *storage) {
    (void)param;
    param_free(&static_cast<internal_bic_storage_t *>(storage)->inner);
}

// Reports the scaled value only. The enable bit is not consulted, so a nonzero value may be shown
// while the bit is clear.
param_error_t load_95x_bas_dual(param_t *param, device_t *dev) {
    auto *s = storage_of<pair_storage_t>(param);
    float v = 0.0f;
    param_error_t err = bic95x_load_float(s->first, dev, &v);
    if (err == PARAM_ERR_NONE) set_numeric(param, v);
    return err;
}

// Keeps the enable bit in step with the value: zero clears it and any other value, such as 0.5,
// sets it. The bit is written first, and if that fails the value is left alone. If the second
// write fails, the bit has already changed.
param_error_t store_95x_bas_dual(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<pair_storage_t>(param);
    float v = 0.0f;
    param_error_t err = numeric_input(param, value, &v);
    if (err != PARAM_ERR_NONE) return err;
    err = param_write_bool(s->second, dev, v != 0.0f);
    if (err != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Failed to store bit_param", __func__);
        return err;
    }
    err = param_write_float(s->first, dev, v);
    if (err != PARAM_ERR_NONE) log_message(LOG_ERR, "%s: Failed to store scaled_param", __func__);
    return err;
}

}  // namespace

/* ---- Shared with the family's other kind files ----------------------------------------- */

param_error_t bic95x_make(const char *func, const char *name, PARAM_MODE mode, PARAM_TYPE type,
                          const char *units, size_t storage_size, param_load_fn_t load,
                          param_t **out) {
    // The new parameter gets just its load hook here. Creators of writable kinds add store and
    // validate themselves, and must first see PARAM_ERR_NONE before they touch *out.
    param_error_t err = create_with_storage(func, name, mode, type, units, storage_size, true, out);
    if (err == PARAM_ERR_NONE) (*out)->load = load;
    return err;
}

// Loads a parameter and returns its value as a float whether it is an integer or a float kind, so
// wrappers can treat both alike. Integers beyond 2^24 lose precision in the conversion. The output
// is meaningful only when the result is PARAM_ERR_NONE.
param_error_t bic95x_load_float(param_t *param, device_t *dev, float *out) {
    if (param == NULL) return PARAM_ERR_INVALID_ARG;
    param_error_t err = param_load(param, dev);
    if (err != PARAM_ERR_NONE) return err;
    if (param_get_value_type(param) == VALUE_TYPE_INTEGER) {
        int32_t v = 0;
        err = param_read_int(param, &v);
        *out = (float)v;
        return err;
    }
    return param_read_float(param, out);
}

// Counterpart of bic95x_load_float for writing. For an integer kind the cast drops the fraction,
// so 12.9 is written as 12.
param_error_t bic95x_write_number(param_t *param, device_t *dev, float value) {
    if (param_get_value_type(param) == VALUE_TYPE_INTEGER)
        return param_write_int(param, dev, (int32_t)value);
    return param_write_float(param, dev, value);
}

// Loads first, so the text reflects the current registers. The caller frees the string, as
// is_commissioning does with the one it reads.
param_error_t bic95x_load_text(param_t *param, device_t *dev, char **out) {
    if (param == NULL) return PARAM_ERR_INVALID_ARG;
    param_error_t err = param_load(param, dev);
    return err == PARAM_ERR_NONE ? param_read_string(param, out) : err;
}

/* Days since 1970-01-01 of a proleptic Gregorian date (64-bit). */
static int64_t days_from_civil(int64_t y, int m, int d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the end of a year.
    y -= m <= 2;
    // An era is 400 years. Subtracting 399 first makes the division round down for negative years,
    // since C++ rounds toward zero.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // Day of the March-based year, 0 for 1 March. For 1 January the month term is 10, giving (153
    // * 10 + 2) / 5 = 306.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years and 719468 the distance from 1 March of year 0 to
    // 1970-01-01. For that date era is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil, with the same March-based years. Day 0 gives era 4, doe 135080, yoe
// 369, doy 306 and mp 10, which is 1 January; the final step adds the year back for January and
// February, giving 1970.
static void civil_from_days(int64_t z, int *y, int *m, int *d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Takes the leap days out of the day count before dividing by 365, so the last day of a leap
    // year does not spill into the next year.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    *d = (int)(doy - (153 * mp + 2) / 5 + 1);
    *m = (int)(mp < 10 ? mp + 3 : mp - 9);
    *y = (int)(yoe + era * 400 + (*m <= 2));
}

/* 28 Gregorian years between 1901 and 2099 hold 7 leap days and keep the
 * weekdays. */
static const int64_t cycle_seconds = (28 * 365 + 7) * 86400LL;

// Computes the UTC seconds in 64 bits and leaves the zone rules to localtime_r. Returns false for
// a text that does not parse or a time the platform cannot convert.
bool bic95x_iso_to_local(const char *text, struct tm *out) {
    struct tm *utc = iso_string_to_utc_tm(text);
    if (utc == NULL) return false;
    int64_t seconds = days_from_civil(utc->tm_year + 1900, utc->tm_mon + 1, utc->tm_mday) * 86400 +
                      utc->tm_hour * 3600 + utc->tm_min * 60 + utc->tm_sec;
    free(utc);
    int shifted_years = 0;
    // Runs only where time_t is narrower than 64 bits. Later times are moved back in whole 28-year
    // cycles, and the two-day margin leaves room for the zone offset.
    while (sizeof(time_t) < 8 && seconds > (int64_t)INT32_MAX - 2 * 86400) {
        seconds -= cycle_seconds;
        shifted_years += 28;
    }
    time_t t = (time_t)seconds;
    if (localtime_r(&t, out) == NULL) return false;
    // Puts the skipped years back. The weekday needs no correction, because a 28-year cycle keeps
    // it; store_95x_date writes that weekday to the clock.
    out->tm_year += shifted_years;
    return true;
}

iso_string bic95x_local_to_iso(int year, int month, int day, int hour, int minute, int second) {
    /* The zone's offset comes from the platform for a year its time_t can
     * hold; later years borrow it from a year 28 years (one calendar cycle
     * of weekdays and leap years) earlier. The conversion itself is 64-bit. */
    int probe_year = year;
    while (sizeof(time_t) < 8 && probe_year > 2037) probe_year -= 28;
    struct tm probe;
    memset(&probe, 0, sizeof probe);
    probe.tm_year = probe_year - 1900;
    probe.tm_mon = month - 1;
    probe.tm_mday = day;
    probe.tm_hour = hour;
    probe.tm_min = minute;
    probe.tm_sec = second;
    // Lets mktime decide whether daylight saving applies on that date.
    probe.tm_isdst = -1;
    time_t t = mktime(&probe);
    // The value -1 is how mktime reports failure; it is also the last second before 1970, which is
    // therefore refused too.
    if (t == (time_t)-1) return NULL;
    // Built from the arguments and not from probe, because mktime may have normalized the fields
    // of probe.
    int64_t local_probe =
        days_from_civil(probe_year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // Local minus UTC in seconds, 7200 for a zone two hours ahead. There, 12:00:00 local comes out
    // as 10:00:00 UTC.
    int64_t offset = local_probe - (int64_t)t;
    int64_t utc =
        days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    // Rounds down for times before 1970 as well: -1 second is day -1 with 86399 seconds left, so
    // rest is never negative.
    int64_t days = utc >= 0 ? utc / 86400 : -((-utc + 86399) / 86400);
    int64_t rest = utc - days * 86400;
    int y = 0, m = 0, d = 0;
    civil_from_days(days, &y, &m, &d);
    // The ISO text has four digits for the year. Crossing midnight on New Year's Eve may have
    // moved the year beyond the one passed in.
    if (y < 0 || y > 9999) return NULL;
    struct tm utc_tm;
    memset(&utc_tm, 0, sizeof utc_tm);
    utc_tm.tm_year = y - 1900;
    utc_tm.tm_mon = m - 1;
    utc_tm.tm_mday = d;
    utc_tm.tm_hour = (int)(rest / 3600);
    utc_tm.tm_min = (int)(rest / 60 % 60);
    utc_tm.tm_sec = (int)(rest % 60);
    // The returned string is allocated and passes to the caller, which frees it.
    return utc_tm_to_iso_string(&utc_tm);
}

extern "C" {

// Read-only kinds like this one have no store hook, and a storage size of 0 because their
// registers are fixed in the load function.
param_error_t create_95x_active_setback_param(const char *name, param_t **out) {
    return bic95x_make(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0,
                       load_95x_active_setback, out);
}

param_error_t create_95x_block_code_param(const char *name, param_t **out) {
    return bic95x_make(__func__, name, PARAM_MODE_R, PARAM_TYPE_INTEGER, NULL, 0,
                       load_95x_block_code, out);
}

param_error_t create_95x_block_reason_param(const char *name, param_t **out) {
    return bic95x_make(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0,
                       load_95x_block_reason, out);
}

param_error_t create_95x_boiler_status_raw_param(const char *name, param_t **out) {
    return bic95x_make(__func__, name, PARAM_MODE_R, PARAM_TYPE_INTEGER, NULL, 0,
                       load_95x_boiler_status_raw, out);
}

param_error_t create_95x_boiler_status_param(const char *name, param_t **out) {
    return bic95x_make(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0,
                       load_95x_boiler_status, out);
}

// The switch is writable but has no validate hook, because both values of a bool are acceptable.
param_error_t create_95x_boiler_enable_param(const char *name, param_t **out) {
    param_error_t err = bic95x_make(__func__, name, PARAM_MODE_RW, PARAM_TYPE_SWITCH, NULL, 0,
                                    load_95x_boiler_enable, out);
    if (err == PARAM_ERR_NONE) (*out)->store = store_95x_boiler_enable;
    return err;
}

param_error_t create_95x_lockout_code_param(const char *name, param_t **out) {
    return bic95x_make(__func__, name, PARAM_MODE_R, PARAM_TYPE_INTEGER, NULL, 0,
                       load_95x_lockout_code, out);
}

param_error_t create_95x_lockout_reason_param(const char *name, param_t **out) {
    return bic95x_make(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0,
                       load_95x_lockout_reason_bic, out);
}

// The register address goes into the storage after creation; loading before that would read from
// the wrong place.
param_error_t create_95x_cc_firmware_version_param(const char *name, uint32_t first_register,
                                                   param_t **out) {
    param_error_t err =
        bic95x_make(__func__, name, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL,
                    sizeof(first_register_storage_t), load_95x_cc_firmware_version, out);
    if (err == PARAM_ERR_NONE)
        storage_of<first_register_storage_t>(*out)->first_register = first_register;
    return err;
}

param_error_t create_95x_low_water_cutoff_percentage_param(const char *name, param_t **out) {
    return bic95x_make(__func__, name, PARAM_MODE_R, PARAM_TYPE_PERCENT, "%", 0,
                       load_95x_low_water_cutoff_percentage, out);
}

// No validate hook is set, because the permitted sizes depend on the member type now in the
// register. The store checks them once it has read that byte.
param_error_t create_95x_cascade_power_byte_param(const char *name, uint32_t register_address,
                                                  param_t **out) {
    param_error_t err =
        bic95x_make(__func__, name, PARAM_MODE_RW, PARAM_TYPE_INTEGER, NULL,
                    sizeof(first_register_storage_t), load_95x_cascade_power_byte, out);
    if (err == PARAM_ERR_NONE) {
        storage_of<first_register_storage_t>(*out)->first_register = register_address;
        (*out)->store = store_95x_cascade_power_byte;
    }
    return err;
}

// Can be given the same register as a power byte parameter: this kind handles the series bit, the
// other one the size within the series.
param_error_t create_95x_cascade_member_type_param(const char *name, uint32_t register_address,
                                                   param_t **out) {
    param_error_t err =
        bic95x_make(__func__, name, PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL,
                    sizeof(first_register_storage_t), load_95x_cascade_member_type, out);
    if (err == PARAM_ERR_NONE) {
        storage_of<first_register_storage_t>(*out)->first_register = register_address;
        (*out)->store = store_95x_cascade_member_type;
        (*out)->validate = member_type_is_valid;
    }
    return err;
}

// Borrows first and second, so both must outlive the new parameter and stay owned by the caller.
param_error_t create_95x_cascade_max_setpt_cond(const char *name, param_t *first, param_t *second,
                                                param_t **out) {
    if (first == NULL || second == NULL || out == NULL) return PARAM_ERR_INVALID_ARG;
    // The unit is split into two literals because a hex escape takes in all hex digits that
    // follow, and the C would otherwise become part of \xB0.
    param_error_t err = bic95x_make(__func__, name, PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE,
                                    "\xC2\xB0"
                                    "C",
                                    sizeof(pair_storage_t), load_95x_cascade_max_setpt_cond, out);
    if (err == PARAM_ERR_NONE) {
        *storage_of<pair_storage_t>(*out) = {first, second};
        (*out)->store = store_95x_cascade_max_setpt_cond;
    }
    return err;
}

param_error_t create_95x_local_heat_demand_triggers_param(const char *name, param_t **out) {
    return bic95x_make(__func__, name, PARAM_MODE_R, PARAM_TYPE_INTEGER, NULL, 0,
                       load_95x_local_heat_demand_triggers, out);
}

// Validation and store both rely on supported_local_time, so a date that passes one is not refused
// by the range check of the other.
param_error_t create_95x_date_param(const char *name, param_t **out) {
    param_error_t err =
        bic95x_make(__func__, name, PARAM_MODE_RW, PARAM_TYPE_DATE, NULL, 0, load_95x_date, out);
    if (err == PARAM_ERR_NONE) {
        (*out)->store = store_95x_date;
        (*out)->validate = date_is_valid;
    }
    return err;
}

// Pass true for events when a new date in this slot should make the device look for events.
param_error_t create_95x_date_history_param(const char *name, uint32_t first_register, bool events,
                                            param_t **out) {
    param_error_t err = bic95x_make(__func__, name, PARAM_MODE_R, PARAM_TYPE_DATE, NULL,
                                    sizeof(date_history_storage_t), load_95x_date_history, out);
    if (err == PARAM_ERR_NONE)
        *storage_of<date_history_storage_t>(*out) = {first_register, events ? 1u : 0u};
    return err;
}

// Validation checks the text only; whether the boiler is off is tested at the time of the store.
param_error_t create_95x_fuel_type_toggle_param(const char *name, param_t **out) {
    param_error_t err = bic95x_make(__func__, name, PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL, 0,
                                    load_95x_fuel_type, out);
    if (err == PARAM_ERR_NONE) {
        (*out)->store = store_95x_fuel_type;
        (*out)->validate = fuel_type_is_valid;
    }
    return err;
}

param_error_t create_95x_sh_controlling_sensor_param(const char *name, param_t **out) {
    param_error_t err = bic95x_make(__func__, name, PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL, 0,
                                    load_95x_sh_controlling_sensor, out);
    if (err == PARAM_ERR_NONE) {
        (*out)->store = store_95x_sh_controlling_sensor;
        (*out)->validate = controlling_sensor_is_valid;
    }
    return err;
}

// Values are in seconds, but the registers hold five-second steps, so a load may return up to 4 s
// less than was stored.
param_error_t create_95x_inlet_control_delay_param(const char *name, param_t **out) {
    param_error_t err = bic95x_make(__func__, name, PARAM_MODE_RW, PARAM_TYPE_INTEGER, "s", 0,
                                    load_95x_inlet_control_delay, out);
    if (err == PARAM_ERR_NONE) {
        (*out)->store = store_95x_inlet_control_delay;
        (*out)->validate = inlet_control_delay_is_valid;
    }
    return err;
}

param_error_t create_95x_internal_bic_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                            const char *units, uint32_t register_address,
                                            uint32_t companion_register, register_part_t part,
                                            bool is_signed, float scale, param_t **out) {
    // Other value types are refused before anything is created, because the load and store hooks
    // handle numbers only.
    VALUE_TYPE vt = param_get_value_type_for_param_type(type);
    if (vt != VALUE_TYPE_INTEGER && vt != VALUE_TYPE_FLOAT) {
        log_message(LOG_ERR, "%s: Invalid value type for parameter '%s'", "verify_value_type",
                    name != NULL ? name : "(null)");
        return PARAM_ERR_INVALID_ARG;
    }
    param_error_t err = bic95x_make(__func__, name, mode, type, units,
                                    sizeof(internal_bic_storage_t), load_95x_internal_bic, out);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<internal_bic_storage_t>(*out);
    // The storage and both hooks are filled in before the inner parameter is created, so the
    // wrapper is complete apart from it if that step fails.
    s->companion_register = companion_register;
    (*out)->store = store_95x_internal_bic;
    (*out)->free = free_internal_bic;
    // The inner parameter gets a name of its own, derived from the wrapper's, and is always
    // read-write; the mode passed in applies to the wrapper alone.
    char *inner = sprintf_alloc("%s-%s", name, "internal-bic");
    err = inner == NULL
              ? PARAM_ERR_OOM
              : create_scaled_bic_param(inner, PARAM_MODE_RW, type, units, register_address, part,
                                        is_signed, scale, &s->inner);
    free(inner);
    // On failure the half-built wrapper is given up through abandon and the original error is
    // returned.
    return err == PARAM_ERR_NONE ? err : abandon(out, err);
}

// Builds one percent parameter from two inner ones: the scaled value and the enable bit. For the
// name "x" they are called "x-power" and "x-hd-req-power-req".
param_error_t create_95x_bas_dual_param(const char *name, uint32_t value_register,
                                        register_part_t part, float scale, uint32_t enable_register,
                                        uint8_t enable_bit, param_t **out) {
    param_error_t err = bic95x_make(__func__, name, PARAM_MODE_RW, PARAM_TYPE_PERCENT, "%",
                                    sizeof(pair_storage_t), load_95x_bas_dual, out);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<pair_storage_t>(*out);
    (*out)->store = store_95x_bas_dual;
    (*out)->free = free_inner_pair;
    char *scaled = sprintf_alloc("%s-power", name);
    char *bit = sprintf_alloc("%s-hd-req-power-req", name);
    // One test covers both names; if just one allocation failed, the other name is still freed
    // below, and free accepts null.
    err = scaled == NULL || bit == NULL
              ? PARAM_ERR_OOM
              : create_scaled_bic_param(scaled, PARAM_MODE_RW, PARAM_TYPE_PERCENT, "%",
                                        value_register, part, false, scale, &s->first);
    // The bit parameter is created only when the scaled one exists, so err keeps the first
    // failure.
    if (err == PARAM_ERR_NONE)
        err = create_bit_bool_bic_param(bit, PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, enable_register,
                                        enable_bit, false, &s->second);
    free(scaled);
    free(bit);
    return err == PARAM_ERR_NONE ? err : abandon(out, err);
}

}  // extern "C"
