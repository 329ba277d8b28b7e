/*
 * bic95x_pump.cpp - reading, parsing, formatting and storing the 95x pump
 * demand configuration (see bic95x_pump.h).
 *
 *   boiler pump mode  5698-5706 = Off | On No Changes 1 | On No Changes 2,
 *                     anything else Custom
 *   hw-type           Normal: pump Off/ONC1, 5312 = 0, 5553 bit 0 clear
 *                     Zone:   pump Off/ONC2, 5312 = 2, 5553 bit 0 set
 *                     anything else Custom
 *   system pump mode  5707-5715 = one of six patterns; the three HW-zone
 *                     patterns stand only while hw-type is Zone
 */
#include "bic95x_pump.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include "param_kinds.h"
#include "param_kinds_base.h"

using namespace kinds;

namespace {

// Only this bit of the cascade mask belongs to hw-type. store_hw_type changes it and carries the
// other fifteen bits over from the value it has read.
constexpr uint16_t hw_zone_bit = 1u << 0;
// Zone is recognised only when the supply fallback register holds exactly this value. With 1 in
// the register, for example, hw-type reads as Custom whatever the pump and the mask say.
constexpr uint16_t fallback_zone = 2;
constexpr const char *unknown = "Unknown";

// The array size is deduced from the table, so the bound follows when a name is added. With the
// four boiler names, mode 3 gives "Custom", while 4 or -1 gives "Unknown".
template <size_t N>
const char *name_of(const char *const (&names)[N], int mode) {
    return (mode >= 0 && (size_t)mode < N) ? names[mode] : unknown;
}

// One accepted spelling and the number it stands for. The parse functions cast code straight to
// the mode enums, so each number here has to equal the matching enum constant.
struct text_code {
    const char *text;
    int code;
};

// Code 2 is missing on purpose of the shared name: "On No Changes" parses to 1 even when the
// second pattern is meant. Which of the two patterns reaches the registers is decided in the store
// functions, from hw-type or the supply fallback.
const text_code boiler_texts[] = {{"Off", 0}, {"On No Changes", 1}, {"Custom", 3}};
const text_code hw_texts[] = {{"Normal", 0}, {"Zone", 1}, {"Custom", 2}};
// The codes are also the positions in bic95x_system_pump_mode_names, so a parsed text formats back
// to the same words in the table's spelling. Keep both lists in step.
const text_code system_texts[] = {{"Always Off", 0},
                                  {"On Demand", 1},
                                  {"On Demand - HW Zone On", 2},
                                  {"On Demand - HW Zone Off", 3},
                                  {"Always On", 4},
                                  {"Always On - HW Zone Off", 5},
                                  {"Custom", 6}};

// Compares the whole text without regard to case, so "zone" matches "Zone", but "On Demand" does
// not match the longer HW-zone texts. Returns 0 on a match; for a null or unknown text it returns
// -1 and leaves *out untouched.
template <size_t N>
int parse(const text_code (&table)[N], const char *text, int *out) {
    if (text == NULL) return -1;
    for (const text_code &row : table) {
        if (strcasecmp(row.text, text) == 0) {
            *out = row.code;
            return 0;
        }
    }
    return -1;
}

// These three modes mean something only together with hw-type Zone, so get_95x_system_pump_mode
// checks the type before it reports one of them.
bool is_hw_zone_mode(int mode) {
    return mode == BIC95X_SYSTEM_PUMP_ON_DEMAND_HW_ZONE_ON ||
           mode == BIC95X_SYSTEM_PUMP_ON_DEMAND_HW_ZONE_OFF ||
           mode == BIC95X_SYSTEM_PUMP_ALWAYS_ON_HW_ZONE_OFF;
}

/* The mode of the first pattern equal to the nine cached words, else custom. */
template <size_t N>
int read_block(bic_t *bic, uint32_t first, const bic95x_pump_pattern_t (&patterns)[N],
               const int *order, int custom, int *mode) {
    // bic_read_range hands back a buffer through this pointer, and this function owns it and frees
    // it after the comparison. If the read fails, the error code is returned and *mode keeps its
    // old value.
    uint16_t *words = NULL;
    bic_error_t err = bic_read_range(bic, first, BIC95X_PUMP_WORDS, &words);
    if (err != BIC_OK) return (int)err;
    *mode = custom;
    // order is a bare pointer without a length, so the caller must give it N entries, each a valid
    // index into patterns.
    for (size_t i = 0; i < N; i++) {
        const bic95x_pump_pattern_t &p = patterns[order[i]];
        // All words must agree: a single differing register rules the pattern out, and if no
        // pattern is left the mode stays custom.
        if (memcmp(p.words, words, sizeof(p.words)) == 0) {
            *mode = p.mode;
            // The first match wins, so order settles the result should two patterns hold the same
            // words.
            break;
        }
    }
    free(words);
    return 0;
}

// Looks up a key in a null-terminated list of pending settings; a null list counts as empty and
// the first entry with the name wins. A key with a non-string value gives present = true with a
// null text, so callers can reject it instead of falling back to the device.
const char *set_list_text(param_value_model_t **set_list, const char *key, bool *present) {
    *present = false;
    for (param_value_model_t **item = set_list; item != NULL && *item != NULL; item++) {
        if (strcasecmp((*item)->name, key) == 0) {
            *present = true;
            return (*item)->value_type == VALUE_TYPE_STRING ? (*item)->value.string_value : NULL;
        }
    }
    return NULL;
}

// The pattern is dereferenced here, so it must not be null. The stores turn Custom away before
// they look a pattern up.
bic_error_t write_pattern(bic_t *bic, uint32_t first, const bic95x_pump_pattern_t *pattern) {
    return bic_write_range_normal(bic, first, BIC95X_PUMP_WORDS, pattern->words);
}

/* ---- The three parameters ------------------------------------------------------ */

param_error_t set_display(param_t *param, const char *name) { return set_text(param, name); }

// Loads by reading the registers, classifying them and setting the resulting name as the
// parameter's text. Both On No Changes modes end up as the same text. On a read failure the text
// is not touched.
param_error_t load_boiler_pump_mode(param_t *param, device_t *dev) {
    bic95x_boiler_pump_mode_t mode;
    if (get_95x_boiler_pump_mode(device_bic(dev), &mode) != 0) return PARAM_ERR_BIC;
    return set_display(param, format_95x_boiler_pump_mode(mode));
}

param_error_t load_hw_type(param_t *param, device_t *dev) {
    bic95x_hw_type_t mode;
    if (get_95x_hw_type(device_bic(dev), &mode) != 0) return PARAM_ERR_BIC;
    return set_display(param, format_95x_hw_type(mode));
}

param_error_t load_system_pump_mode(param_t *param, device_t *dev) {
    bic95x_system_pump_mode_t mode;
    if (get_95x_system_pump_mode(device_bic(dev), &mode) != 0) return PARAM_ERR_BIC;
    return set_display(param, format_95x_system_pump_mode(mode));
}

/* The registers the pump and hot-water writes decide from (both pump
 * patterns, the supply sensor fallback and the cascade mask), read again
 * where no read has brought them since the link came up or the last read
 * failed; false when such a read fails. */
bool confirm_pump_registers(bic_t *bic) {
    static const uint32_t spans[][2] = {{BIC95X_BOILER_PUMP_FIRST, BIC95X_PUMP_WORDS},
                                        {BIC95X_SYSTEM_PUMP_FIRST, BIC95X_PUMP_WORDS},
                                        {BIC95X_SUPPLY_FALLBACK_REGISTER, 1},
                                        {BIC95X_CASCADE_MASK_REGISTER, 1}};
    // Each span is a first register and a count, while bic_confirm_range takes an inclusive end,
    // hence the -1: nine words from 5698 end at 5706, and a single register starts and ends at the
    // same number.
    for (const auto &span : spans)
        if (bic_confirm_range(bic, span[0], span[0] + span[1] - 1) != BIC_OK) return false;
    return true;
}

param_error_t refuse(const char *func, const param_t *param, const char *text) {
    log_message(LOG_ERR, "%s: Unexpected value for %s: '%s'", func, param->name,
                text != NULL ? text : "(null)");
    return PARAM_ERR_LOOKUP;
}

// Off is written directly; On No Changes depends on what the registers already hold. The function
// relies on hw-type being stored first when both change, because that store sets the fallback
// register and the running pump pattern.
param_error_t store_boiler_pump_mode(param_t *param, device_t *dev, const void *value) {
    const char *func = "store_boiler_pump_mode";
    const char *text = static_cast<const char *>(value);
    bic95x_boiler_pump_mode_t mode;
    // "Custom" parses successfully but only describes registers that match no pattern, so there is
    // nothing to write for it.
    if (parse_95x_boiler_pump_mode(text, &mode) != 0 || mode == BIC95X_BOILER_PUMP_CUSTOM)
        return refuse(func, param, text);
    bic_t *bic = device_bic(dev);
    // Off has a single pattern that suits both hardware types, so no current state has to be read
    // first.
    if (mode == BIC95X_BOILER_PUMP_OFF) {
        if (write_pattern(bic, BIC95X_BOILER_PUMP_FIRST,
                          bic95x_boiler_pump_pattern(BIC95X_BOILER_PUMP_OFF)) != BIC_OK) {
            log_message(LOG_ERR, "%s: Failed to write boiler pump mode to the BIC", func);
            return PARAM_ERR_BIC;
        }
        return set_display(param, format_95x_boiler_pump_mode(mode));
    }
    bic95x_boiler_pump_mode_t current;
    uint16_t fallback = 0;
    // The confirmation comes first so that the decision below does not rest on registers that were
    // never read, or whose last read failed, since the link came up.
    if (!confirm_pump_registers(bic) || get_95x_boiler_pump_mode(bic, &current) != 0 ||
        bic_read_register(bic, BIC95X_SUPPLY_FALLBACK_REGISTER, &fallback) != BIC_OK) {
        log_message(LOG_ERR,
                    "%s: Could not read current boiler pump mode or supply sensor fallback", func);
        return PARAM_ERR_BIC;
    }
    // A stopped pump does not tell which On No Changes pattern fits, so the fallback register
    // decides: 0 selects pattern 1, and any other value, such as the 2 written for Zone, selects
    // pattern 2.
    if (current == BIC95X_BOILER_PUMP_OFF) {
        int pattern =
            fallback == 0 ? BIC95X_BOILER_PUMP_ON_NO_CHANGES_1 : BIC95X_BOILER_PUMP_ON_NO_CHANGES_2;
        if (write_pattern(bic, BIC95X_BOILER_PUMP_FIRST, bic95x_boiler_pump_pattern(pattern)) !=
            BIC_OK) {
            log_message(LOG_ERR, "%s: Error writing boiler-pump-mode registers", func);
            return PARAM_ERR_BIC;
        }
    } else {
        // store_hw_type rewrites the pump pattern itself whenever the pump is not Off, so this
        // branch only logs and updates the text.
        log_message(LOG_INFO,
                    "%s: Skipping write of %s to the BIC because it should already have been "
                    "handled when writing hw-type",
                    func, param->name);
    }
    return set_display(param, format_95x_boiler_pump_mode(mode));
}

// Brings the fallback register, the mask bit and the pump pattern into line with the requested
// type, since get_95x_hw_type looks at all three. The current state is read before the text is
// parsed, so a read failure is reported ahead of a bad value.
param_error_t store_hw_type(param_t *param, device_t *dev, const void *value) {
    const char *func = "store_hw_type";
    const char *text = static_cast<const char *>(value);
    bic_t *bic = device_bic(dev);
    uint16_t mask = 0;
    bic95x_boiler_pump_mode_t current;
    if (!confirm_pump_registers(bic) ||
        bic_read_register(bic, BIC95X_CASCADE_MASK_REGISTER, &mask) != BIC_OK ||
        get_95x_boiler_pump_mode(bic, &current) != 0) {
        log_message(LOG_ERR, "%s: Could not read cascade mask register or current boiler pump mode",
                    func);
        return PARAM_ERR_BIC;
    }
    bic95x_hw_type_t type;
    if (parse_95x_hw_type(text, &type) != 0 || type == BIC95X_HW_TYPE_CUSTOM)
        return refuse(func, param, text);
    bool zone = type == BIC95X_HW_TYPE_ZONE;
    // Fallback is written before the mask, and the mask is written only if this succeeded.
    bool failed = bic_write_register_normal(bic, BIC95X_SUPPLY_FALLBACK_REGISTER,
                                            zone ? fallback_zone : 0) != BIC_OK;
    if (!failed) {
        // Only bit 0 moves: a mask of 6 becomes 7 for Zone, and 7 becomes 6 for Normal. The
        // operands are promoted to int, so the result is cast back to the register width.
        uint16_t new_mask = zone ? (uint16_t)(mask | hw_zone_bit) : (uint16_t)(mask & ~hw_zone_bit);
        failed = bic_write_register_normal(bic, BIC95X_CASCADE_MASK_REGISTER, new_mask) != BIC_OK;
    }
    // An Off pump stays Off, which fits either type. Any other state, Custom included, is replaced
    // by the pattern of the new type, because a pump left on the other pattern would make hw-type
    // read as Custom.
    if (current != BIC95X_BOILER_PUMP_OFF) {
        int pattern =
            zone ? BIC95X_BOILER_PUMP_ON_NO_CHANGES_2 : BIC95X_BOILER_PUMP_ON_NO_CHANGES_1;
        if (write_pattern(bic, BIC95X_BOILER_PUMP_FIRST, bic95x_boiler_pump_pattern(pattern)) !=
            BIC_OK)
            failed = true;
    }
    // The displayed text changes only when every write succeeded. Registers written before a
    // failure are not rolled back.
    if (failed) {
        log_message(LOG_ERR, "%s: Error while writing registers for HW type '%s'", func,
                    format_95x_hw_type(type));
        return PARAM_ERR_BIC;
    }
    return set_display(param, format_95x_hw_type(type));
}

// Writes the pattern without consulting hw-type. An HW-zone mode therefore reads back as such only
// while hw-type is Zone; otherwise the next load shows Custom.
param_error_t store_system_pump_mode(param_t *param, device_t *dev, const void *value) {
    const char *func = "store_system_pump_mode";
    const char *text = static_cast<const char *>(value);
    bic95x_system_pump_mode_t mode;
    if (parse_95x_system_pump_mode(text, &mode) != 0 || mode == BIC95X_SYSTEM_PUMP_CUSTOM)
        return refuse(func, param, text);
    if (write_pattern(device_bic(dev), BIC95X_SYSTEM_PUMP_FIRST,
                      bic95x_system_pump_pattern(mode)) != BIC_OK) {
        log_message(LOG_ERR, "%s: Could not write new registers for system pump mode %s", func,
                    text);
        return PARAM_ERR_BIC;
    }
    return set_display(param, format_95x_system_pump_mode(mode));
}

// Accepts the same texts as the store, so Custom is refused here as well. The && matters: mode is
// set only when parsing returns 0.
int boiler_pump_mode_is_valid(param_t *param, const void *value) {
    (void)param;
    bic95x_boiler_pump_mode_t mode;
    return parse_95x_boiler_pump_mode(static_cast<const char *>(value), &mode) == 0 &&
           mode != BIC95X_BOILER_PUMP_CUSTOM;
}

int hw_type_is_valid(param_t *param, const void *value) {
    (void)param;
    bic95x_hw_type_t mode;
    return parse_95x_hw_type(static_cast<const char *>(value), &mode) == 0 &&
           mode != BIC95X_HW_TYPE_CUSTOM;
}

int system_pump_mode_is_valid(param_t *param, const void *value) {
    (void)param;
    bic95x_system_pump_mode_t mode;
    return parse_95x_system_pump_mode(static_cast<const char *>(value), &mode) == 0 &&
           mode != BIC95X_SYSTEM_PUMP_CUSTOM;
}

// Creates a read-write text parameter and attaches its three callbacks. They are set only after
// creation succeeded, as *out is not relied on otherwise.
param_error_t make_text(const char *func, const char *name, param_load_fn_t load,
                        param_store_fn_t store, param_validate_fn_t validate, param_t **out) {
    param_error_t err =
        create_with_storage(func, name, PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL, 0, true, out);
    if (err != PARAM_ERR_NONE) return err;
    (*out)->load = load;
    (*out)->store = store;
    (*out)->validate = validate;
    return PARAM_ERR_NONE;
}

}  // namespace

extern "C" {

// Indexed by mode number, so the order is fixed by the enum. Entries 1 and 2 share a name, which
// hides the choice of pattern from the user.
const char *const bic95x_boiler_pump_mode_names[4] = {"Off", "On No Changes", "On No Changes",
                                                      "Custom"};
const char *const bic95x_hw_type_names[3] = {"Normal", "Zone", "Custom"};
const char *const bic95x_system_pump_mode_names[7] = {"Always Off",
                                                      "On Demand",
                                                      "On Demand - HW Zone On",
                                                      "On Demand - HW Zone Off",
                                                      "Always On",
                                                      "Always On - HW Zone Off",
                                                      "Custom"};

// Returns a pointer into the static pattern table, not to be freed, or NULL when no row carries
// the mode.
const bic95x_pump_pattern_t *bic95x_boiler_pump_pattern(int mode) {
    for (const bic95x_pump_pattern_t &p : bic95x_boiler_pump_mode_patterns) {
        if (p.mode == mode) return &p;
    }
    return NULL;
}

const bic95x_pump_pattern_t *bic95x_system_pump_pattern(int mode) {
    for (const bic95x_pump_pattern_t &p : bic95x_system_pump_mode_patterns) {
        if (p.mode == mode) return &p;
    }
    return NULL;
}

// Returns 0 and sets *out, or returns a nonzero error and leaves *out unset. Registers that match
// no pattern are not an error; they give Custom.
int get_95x_boiler_pump_mode(bic_t *bic, bic95x_boiler_pump_mode_t *out) {
    static const int order[] = {0, 1, 2};
    int mode = BIC95X_BOILER_PUMP_CUSTOM;
    int err = read_block(bic, BIC95X_BOILER_PUMP_FIRST, bic95x_boiler_pump_mode_patterns, order,
                         BIC95X_BOILER_PUMP_CUSTOM, &mode);
    if (err != 0) {
        log_message(LOG_ERR, "%s: Could not read BIC registers to get boiler pump mode", __func__);
        return err;
    }
    *out = (bic95x_boiler_pump_mode_t)mode;
    return 0;
}

// Combines the pump pattern, the fallback and the mask bit. A pump that is Off fits both types, so
// the other two decide: fallback 2 with the bit set is Zone, but fallback 2 with the bit clear is
// Custom.
int get_95x_hw_type(bic_t *bic, bic95x_hw_type_t *out) {
    bic95x_boiler_pump_mode_t pump;
    int err = get_95x_boiler_pump_mode(bic, &pump);
    if (err != 0) return err;
    uint16_t fallback = 0, mask = 0;
    if (bic_read_register(bic, BIC95X_SUPPLY_FALLBACK_REGISTER, &fallback) != BIC_OK ||
        bic_read_register(bic, BIC95X_CASCADE_MASK_REGISTER, &mask) != BIC_OK) {
        log_message(LOG_ERR,
                    "%s: Could not read registers for supply sensor fallback or cascade mask",
                    __func__);
        return 1;
    }
    bool zone_bit = (mask & hw_zone_bit) != 0;
    if ((pump == BIC95X_BOILER_PUMP_OFF || pump == BIC95X_BOILER_PUMP_ON_NO_CHANGES_1) &&
        fallback == 0 && !zone_bit)
        *out = BIC95X_HW_TYPE_NORMAL;
    else if ((pump == BIC95X_BOILER_PUMP_OFF || pump == BIC95X_BOILER_PUMP_ON_NO_CHANGES_2) &&
             fallback == fallback_zone && zone_bit)
        *out = BIC95X_HW_TYPE_ZONE;
    else
        *out = BIC95X_HW_TYPE_CUSTOM;
    return 0;
}

int get_95x_system_pump_mode(bic_t *bic, bic95x_system_pump_mode_t *out) {
    /* Always Off, On Demand, HW Zone Off, HW Zone On, Always On, Always On - HW Zone Off. */
    static const int order[] = {0, 1, 3, 2, 4, 5};
    int mode = BIC95X_SYSTEM_PUMP_CUSTOM;
    int err = read_block(bic, BIC95X_SYSTEM_PUMP_FIRST, bic95x_system_pump_mode_patterns, order,
                         BIC95X_SYSTEM_PUMP_CUSTOM, &mode);
    if (err != 0) {
        log_message(LOG_ERR, "%s: Could not read BIC registers to get system pump mode", __func__);
        return err;
    }
    // The extra reads for hw-type are needed only for the HW-zone patterns. If they fail the error
    // is returned, because the mode cannot be settled without the type.
    if (is_hw_zone_mode(mode)) {
        bic95x_hw_type_t type;
        err = get_95x_hw_type(bic, &type);
        if (err != 0) return err;
        // The words still match the pattern, but without a Zone setup the mode does not stand.
        if (type != BIC95X_HW_TYPE_ZONE) mode = BIC95X_SYSTEM_PUMP_CUSTOM;
    }
    *out = (bic95x_system_pump_mode_t)mode;
    return 0;
}

// Never yields On No Changes 2, so callers should treat the parsed value 1 as "on" rather than as
// a particular register pattern.
int parse_95x_boiler_pump_mode(const char *text, bic95x_boiler_pump_mode_t *out) {
    int code = 0;
    if (parse(boiler_texts, text, &code) != 0) return -1;
    *out = (bic95x_boiler_pump_mode_t)code;
    return 0;
}

int parse_95x_hw_type(const char *text, bic95x_hw_type_t *out) {
    int code = 0;
    if (parse(hw_texts, text, &code) != 0) return -1;
    *out = (bic95x_hw_type_t)code;
    return 0;
}

int parse_95x_system_pump_mode(const char *text, bic95x_system_pump_mode_t *out) {
    int code = 0;
    if (parse(system_texts, text, &code) != 0) return -1;
    *out = (bic95x_system_pump_mode_t)code;
    return 0;
}

const char *format_95x_boiler_pump_mode(int mode) {
    return name_of(bic95x_boiler_pump_mode_names, mode);
}
const char *format_95x_hw_type(int mode) { return name_of(bic95x_hw_type_names, mode); }
const char *format_95x_system_pump_mode(int mode) {
    return name_of(bic95x_system_pump_mode_names, mode);
}

// Gives the mode that will hold once the pending settings are applied: the set list takes
// precedence over the device. Returns 0 on success, 2 for an invalid pending value and 4 when the
// device cannot be read. Custom counts as valid here, unlike in the stores.
int get_new_or_current_boiler_pump_mode(param_value_model_t **set_list, bic_t *bic,
                                        bic95x_boiler_pump_mode_t *out) {
    bool present = false;
    const char *text = set_list_text(set_list, "boiler-pump-mode", &present);
    if (present) {
        if (parse_95x_boiler_pump_mode(text, out) == 0) return 0;
        log_message(LOG_ERR, "%s: Invalid boiler-pump-mode value: %s", __func__,
                    text != NULL ? text : "(null)");
        return 2;
    }
    // Reached only when the key is absent. A present but invalid value has already returned 2, so
    // it is never masked by the device's current mode.
    if (!confirm_pump_registers(bic) || get_95x_boiler_pump_mode(bic, out) != 0) {
        log_message(LOG_ERR, "%s: Cannot get current boiler pump mode", __func__);
        return 4;
    }
    return 0;
}

int get_new_or_current_hw_type(param_value_model_t **set_list, bic_t *bic, bic95x_hw_type_t *out) {
    bool present = false;
    const char *text = set_list_text(set_list, "hw-type", &present);
    if (present) {
        if (parse_95x_hw_type(text, out) == 0) return 0;
        log_message(LOG_ERR, "%s: Invalid hw-type value: %s", __func__,
                    text != NULL ? text : "(null)");
        return 2;
    }
    // The confirmation covers the fallback and mask registers as well as the pump words, and
    // hw-type is derived from all of them.
    if (!confirm_pump_registers(bic) || get_95x_hw_type(bic, out) != 0) {
        log_message(LOG_ERR, "%s: Could not load current hw-type", __func__);
        return 4;
    }
    return 0;
}

int get_new_or_current_system_pump_mode(param_value_model_t **set_list, bic_t *bic,
                                        bic95x_system_pump_mode_t *out) {
    bool present = false;
    const char *text = set_list_text(set_list, "system-pump-mode", &present);
    if (present) {
        if (parse_95x_system_pump_mode(text, out) == 0) return 0;
        log_message(LOG_ERR, "%s: Invalid system-pump-mode value: %s", __func__,
                    text != NULL ? text : "(null)");
        return 2;
    }
    // All spans are confirmed, not just the system pump words, because an HW-zone pattern makes
    // the getter work out hw-type too.
    if (!confirm_pump_registers(bic) || get_95x_system_pump_mode(bic, out) != 0) {
        log_message(LOG_ERR, "%s: Could not load current system-pump-mode", __func__);
        return 4;
    }
    return 0;
}

param_error_t create_95x_boiler_pump_mode_param(const char *name, param_t **out) {
    return make_text(__func__, name, load_boiler_pump_mode, store_boiler_pump_mode,
                     boiler_pump_mode_is_valid, out);
}

param_error_t create_95x_hw_type_param(const char *name, param_t **out) {
    return make_text(__func__, name, load_hw_type, store_hw_type, hw_type_is_valid, out);
}

param_error_t create_95x_system_pump_mode_param(const char *name, param_t **out) {
    return make_text(__func__, name, load_system_pump_mode, store_system_pump_mode,
                     system_pump_mode_is_valid, out);
}

}  // extern "C"
