/*
 * bic95x_bms.cpp - the building-management (BMS) kinds of the two 95x
 * model groups (see bic95x_kinds.h).
 *
 * Group 1 combines "heat-demand-mode" with companions handed in by
 * pointer; "bms-mode" owns the local-store flag "local-bms-mode" (false
 * "Setpoint", true "Power"), which "bms-active" finds through the device's
 * "bms-mode" at each call. Group 2 finds its companions by name in the
 * device at each call.
 *
 * Group 2 "bms-enable-mode" (c = "hw-1-demand-sources-and", key =
 * "bms-tstat-pers-key", PV/PD = "bms-power-control-voltage"/"-delta"):
 *
 *   heat-demand-mode          c    key                 PV, PD   reads
 *   BMS Controlled Setpoint   4    any                 both 0   tstat
 *   BMS Controlled Setpoint   4    any                 not 0    custom (unknown)
 *   BMS Controlled Setpoint   40   any                 any      voltage
 *   BMS Controlled Setpoint   else any                 any      custom (unknown)
 *   User Setpoint             any  tstat               any      tstat
 *   User Setpoint             any  unknown/voltage/    any      voltage
 *                                  custom
 *   anything else                                               custom (unknown)
 *
 *   store tstat:   key := tstat; in BMS Controlled Setpoint c := 4, PV := PD := 0
 *   store voltage: key := voltage; in BMS Controlled Setpoint c := 40
 *   then both volts parameters are rewritten with their present values.
 *
 * Group 2 volts (K = "<name>-pers-key", V = PV for "bms-enable-volts", PD
 * for "bms-stop-differential-volts"):
 *
 *   heat-demand-mode          enable mode  condition       reads
 *   BMS Controlled Setpoint   tstat        K < 11          K
 *   BMS Controlled Setpoint   voltage      K = V           V
 *   User Setpoint             any          PV = PD = 0,    K
 *                                          K <= 10
 *   anything else                                          K (unknown)
 *
 *   store v: K := v when it differs; in BMS Controlled Setpoint with
 *   "voltage" also V := v.
 */
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "bic95x_kinds.h"
#include "bic95x_kinds_private.h"
#include "param_kinds.h"
#include "param_kinds_base.h"

using namespace kinds;

namespace {

// Two group 1 kinds share this one register: "bms-active" asks whether it holds 4 or 5 at all, and
// "bms-mode" asks which of the two it holds. Both also write it, so a change in how one kind uses
// the codes must keep the reading of the other intact.
constexpr uint32_t strategy_register = 5140;
constexpr uint8_t strategy_setpoint = 4;
constexpr uint8_t strategy_power = 5;
// Written when "bms-active" is switched off. The loads do not test for it: every code other than 4
// and 5 counts as inactive.
constexpr uint8_t strategy_off = 3;
constexpr uint32_t tstat_key_register = 28763;
// Codes of the demand sources companion: 65 and 80 in group 1, 4 and 40 in group 2. The first of
// each pair goes with "tstat" and the second with "voltage", so while a BMS mode is in force this
// number carries the enable mode.
constexpr int32_t sources_tstat_1 = 65;
constexpr int32_t sources_voltage_1 = 80;
constexpr int32_t sources_tstat_2 = 4;
constexpr int32_t sources_voltage_2 = 40;
// The two limits are compared differently, this one with < and the next with <=. A value of 10.5 V
// is therefore known in a BMS mode under "tstat", but unknown in the outdoor reset and user
// setpoint modes, where 10.0 is the last known value.
constexpr float tstat_volts_limit = 11.0f;
constexpr float raw_volts_limit = 10.0f;

// The heat demand decisions hand out these very pointers, not copies. Callers must not free them,
// and may test for custom by address.
constexpr const char *orfs = "Outdoor Reset Fixed Setpoint";
constexpr const char *bms_setpoint = "BMS Controlled Setpoint";
constexpr const char *bms_power = "BMS Controlled Power";
constexpr const char *user_setpoint = "User Setpoint";
constexpr const char *custom = "Custom";

// Where the enable mode depends on the key, only "tstat" is tested for. The texts of codes 0, 1
// and 3 all lead to "voltage" there.
const string_lookup_t tstat_key_rows[] = {
    {0, "unknown"}, {1, "voltage"}, {2, "tstat"}, {3, "custom"}};

// NULL equals nothing, not even another NULL, so a text that was not read, or an enable mode of
// NULL (custom), falls through every comparison. Case matters here, unlike in the validators; this
// works because the stores pass on the exact spellings, whatever case the caller used.
bool same(const char *a, const char *b) { return a != NULL && b != NULL && strcmp(a, b) == 0; }

/* ---- The local BMS mode flag ------------------------------------------------------------ */

constexpr const char *bms_mode_name = "bms-mode";

// Declared ahead of its body because local_bms_flag recognises a group 1 "bms-mode" by this
// function's address.
param_error_t load_95x_bms_mode(param_t *param, device_t *dev);

/* The storage of group 1 "bms-mode": the flag it owns. */
struct bms_mode_storage_t {
    // Owned: created just before the parameter itself and released by free_95x_bms_mode.
    param_t *flag;
};

/* The device's flag: the one of its "bms-mode", or NULL. */
param_t *local_bms_flag(device_t *dev) {
    param_t *mode = dev != NULL ? param_list_find(dev->params, bms_mode_name) : NULL;
    // The group 2 kind meant for the same role is created without storage, so the name alone does
    // not prove what the storage holds. The load pointer does, and it has to be compared before
    // the cast.
    if (mode == NULL || mode->load != load_95x_bms_mode) return NULL;
    return storage_of<bms_mode_storage_t>(mode)->flag;
}

/* true for "Power"; "Setpoint" whenever the flag cannot be read. */
bool get_local_bms(device_t *dev) {
    const char *func = "get_local_bms";
    param_t *flag = local_bms_flag(dev);
    bool power = false;
    if (flag == NULL) {
        log_message(LOG_ERR, "%s: local_store_param is NULL!  Defaulting to '%s'", func,
                    "Setpoint");
    } else if (param_load(flag, dev) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not load '%s'. Defaulting to '%s'", func, flag->name,
                    "Setpoint");
    } else if (param_read_bool(flag, &power) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not read value for '%s'. Defaulting to '%s'", func,
                    flag->name, "Setpoint");
        // Set again in case the failed read touched the variable, so that the result matches the
        // default just logged.
        power = false;
    }
    return power;
}

param_error_t write_local_bms(device_t *dev, bool power) {
    const char *func = "write_local_bms";
    param_t *flag = local_bms_flag(dev);
    // A device without a group 1 "bms-mode" yields PARAM_ERR_INVALID_ARG and is logged like a
    // failed write. The load of "bms-mode" ignores this result, while its store stops on it.
    param_error_t err = flag == NULL ? PARAM_ERR_INVALID_ARG : param_write_bool(flag, dev, power);
    if (err != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Error saving '%s': ls error %d", func, "local-bms-mode",
                    (int)err);
        log_message(LOG_ERR, "%s: Could not store value to local storage for '%s'", func,
                    "local-bms-mode");
    }
    return err;
}

param_error_t read_strategy(device_t *dev, uint8_t *out) {
    // All BIC failures are folded into PARAM_ERR_BIC, so callers can pass the result straight on
    // but cannot tell the causes apart.
    return bic_read_byte(device_bic(dev), strategy_register, REGISTER_PART_LSB, out) == BIC_OK
               ? PARAM_ERR_NONE
               : PARAM_ERR_BIC;
}

param_error_t write_strategy(device_t *dev, uint8_t code) {
    return bic_write_byte(device_bic(dev), strategy_register, REGISTER_PART_LSB, code) == BIC_OK
               ? PARAM_ERR_NONE
               : PARAM_ERR_BIC;
}

/* ---- Companion access ----------------------------------------------------------------- */

param_error_t load_int(param_t *param, device_t *dev, int32_t *out) {
    // Companions are read through the common float path and cut toward zero, so 3.9 would count as
    // 3. On failure the output is still assigned, so callers have to look at the error before
    // using the number.
    float v = 0.0f;
    param_error_t err = bic95x_load_float(param, dev, &v);
    *out = (int32_t)v;
    return err;
}

param_t *named(device_t *dev, const char *name) {
    // Nothing is remembered between calls. Group 2 kinds can therefore be created in any order, as
    // long as their companions are in the device by the time they are loaded or stored.
    return dev != NULL ? param_list_find(dev->params, name) : NULL;
}

/* ---- Group 1: heat-demand-mode --------------------------------------------------------- */

struct heat_demand_storage_t {
    // Borrowed from the caller and not freed here, so the companions have to live as long as the
    // parameter that points to them.
    param_t *before, *after, *sources, *strategy_1, *strategy_4;
};

/* The mode from the companions alone, without the lock of the parameter
 * itself, so that kinds reading it lock only plain parameters (the lock
 * order is always composite, then companion). */
param_error_t decide_heat_demand_mode(const param_t *param, device_t *dev, const char **out) {
    // The storage is cast without a check, so param must come from
    // create_95x_heat_demand_mode_param. The creators of the dependent kinds compare the load
    // pointer of what they are given for this reason.
    auto *s = storage_of<heat_demand_storage_t>(param);
    int32_t a = 0, b = 0, c = 0;
    char *s1 = NULL, *s4 = NULL;
    param_error_t err = load_int(s->before, dev, &a);
    if (err == PARAM_ERR_NONE) err = load_int(s->after, dev, &b);
    if (err == PARAM_ERR_NONE) err = load_int(s->sources, dev, &c);
    if (err == PARAM_ERR_NONE) err = bic95x_load_text(s->strategy_1, dev, &s1);
    if (err == PARAM_ERR_NONE) err = bic95x_load_text(s->strategy_4, dev, &s4);
    const char *text = custom;
    if (err == PARAM_ERR_NONE) {
        // Example: with 65, "Strategy A", 0, 0 and "None" the mode is the outdoor reset one; with
        // 65 or 80, "Strategy A", 3, 3 and "Strategy D" it is BMS Controlled Setpoint. Sources of
        // 4 give Custom whatever the other companions hold, and so does "Strategy A" with 3 and 0.
        if (c != sources_voltage_1 && c != sources_tstat_1)
            text = custom;
        else if (c == sources_tstat_1 && same(s1, "Strategy A") && a == 0 && b == 0 &&
                 same(s4, "None"))
            text = orfs;
        else if (same(s1, "Strategy A") && a == 3 && b == 3 && same(s4, "Strategy D"))
            text = bms_setpoint;
        else if (same(s1, "Strategy F") && same(s4, "Strategy D"))
            text = bms_power;
    }
    // Also reached after a failed read, when one or both texts may still be NULL, which free
    // accepts.
    free(s1);
    free(s4);
    *out = text;
    // Whichever companion failed, the caller sees PARAM_ERR_OOM, so this code says nothing about
    // memory in particular.
    return err == PARAM_ERR_NONE ? PARAM_ERR_NONE : PARAM_ERR_OOM;
}

param_error_t load_95x_heat_demand_mode(param_t *param, device_t *dev) {
    const char *text = custom;
    param_error_t err = decide_heat_demand_mode(param, dev, &text);
    if (err != PARAM_ERR_NONE) return err;
    // A comparison of addresses, not of characters. It holds because the decision returns the
    // constant custom itself when no mode fits.
    param->is_unknown = text == custom;
    return set_text(param, text);
}

int heat_demand_mode_is_valid(param_t *param, const void *value) {
    (void)param;
    // "Custom" is missing on purpose from the accepted texts: it describes companions that match
    // no mode, so there is nothing definite to write for it.
    const char *t = static_cast<const char *>(value);
    return text_equals_ignore_case(t, orfs) || text_equals_ignore_case(t, bms_setpoint) ||
           text_equals_ignore_case(t, bms_power);
}

param_error_t store_95x_heat_demand_mode(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<heat_demand_storage_t>(param);
    const char *t = static_cast<const char *>(value);
    param_error_t err = PARAM_ERR_NONE;
    const char *text = NULL;
    if (text_equals_ignore_case(t, orfs)) {
        text = orfs;
        // The companions are written one by one and the first failure ends the chain. Nothing is
        // rolled back, so after an error they can hold a mixture, which the next load judges
        // afresh.
        err = param_write_string(s->strategy_1, dev, "Strategy A");
        if (err == PARAM_ERR_NONE) err = param_write_int(s->before, dev, 0);
        if (err == PARAM_ERR_NONE) err = param_write_int(s->after, dev, 0);
        if (err == PARAM_ERR_NONE) err = param_write_string(s->strategy_4, dev, "None");
        // The outdoor reset mode is recognised with 65 only, so the sources must be set here. The
        // two BMS branches leave them alone, because both 65 and 80 fit those modes and the number
        // holds the choice between "tstat" and "voltage".
        if (err == PARAM_ERR_NONE) err = param_write_int(s->sources, dev, sources_tstat_1);
    } else if (text_equals_ignore_case(t, bms_setpoint)) {
        text = bms_setpoint;
        err = param_write_string(s->strategy_1, dev, "Strategy A");
        if (err == PARAM_ERR_NONE) err = param_write_int(s->before, dev, 3);
        if (err == PARAM_ERR_NONE) err = param_write_int(s->after, dev, 3);
        if (err == PARAM_ERR_NONE) err = param_write_string(s->strategy_4, dev, "Strategy D");
    } else if (text_equals_ignore_case(t, bms_power)) {
        text = bms_power;
        err = param_write_string(s->strategy_1, dev, "Strategy F");
        // The before and after values are not written in this branch, since the decision does not
        // look at them for "Strategy F".
        if (err == PARAM_ERR_NONE) err = param_write_string(s->strategy_4, dev, "Strategy D");
    } else {
        return PARAM_ERR_INVALID_ARG;
    }
    if (err != PARAM_ERR_NONE) return PARAM_ERR_OOM;
    param->is_unknown = false;
    return set_text(param, text);
}

/* ---- Group 1: bms-mode and bms-active ---------------------------------------------------- */

param_error_t load_95x_bms_mode(param_t *param, device_t *dev) {
    uint8_t strategy = 0;
    if (read_strategy(dev, &strategy) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    // While a BMS strategy is running the register has the last word, and the flag is brought in
    // line with it. With 5 in the register and the flag at false, the flag becomes true and the
    // text is "Power".
    if (strategy == strategy_setpoint || strategy == strategy_power) {
        bool power = strategy == strategy_power;
        // Written only on a difference, which spares the local store a write at each load. The
        // result is dropped because the text comes from the register and is right even if the flag
        // could not be saved.
        if (get_local_bms(dev) != power) (void)write_local_bms(dev, power);
        return set_text(param, power ? "Power" : "Setpoint");
    }
    // With any other strategy the register does not tell the mode, so the flag answers with the
    // mode last chosen or last seen running.
    return set_text(param, get_local_bms(dev) ? "Power" : "Setpoint");
}

int bms_mode_is_valid(param_t *param, const void *value) {
    (void)param;
    const char *t = static_cast<const char *>(value);
    return text_equals_ignore_case(t, "power") || text_equals_ignore_case(t, "setpoint");
}

param_error_t store_95x_bms_mode(param_t *param, device_t *dev, const void *value) {
    const char *t = static_cast<const char *>(value);
    if (!bms_mode_is_valid(param, t)) return PARAM_ERR_INVALID_ARG;
    bool power = text_equals_ignore_case(t, "power");
    // The flag goes first because it must hold the choice even when BMS control is not running. If
    // the register access below fails, the flag already has the new value although the store
    // reports an error.
    param_error_t err = write_local_bms(dev, power);
    if (err != PARAM_ERR_NONE) return err;
    uint8_t strategy = 0;
    if (read_strategy(dev, &strategy) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not load strategy code from BIC", __func__);
        return PARAM_ERR_BIC;
    }
    // The register is changed only if it already holds 4 or 5, so that choosing a mode does not
    // start BMS control. With 3 in the register, storing "power" sets the flag alone; switching
    // "bms-active" on later then writes 5.
    if ((strategy == strategy_setpoint || strategy == strategy_power) &&
        write_strategy(dev, power ? strategy_power : strategy_setpoint) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Could not write strategy code to BIC", __func__);
        return PARAM_ERR_BIC;
    }
    return set_text(param, power ? "Power" : "Setpoint");
}

void free_95x_bms_mode(param_t *param, void *storage) {
    (void)param;
    param_free(&static_cast<bms_mode_storage_t *>(storage)->flag);
}

param_error_t load_95x_bms_active(param_t *param, device_t *dev) {
    uint8_t strategy = 0;
    if (read_strategy(dev, &strategy) != PARAM_ERR_NONE) return PARAM_ERR_BIC;
    // The parameter is true for both BMS codes; which one it is belongs to "bms-mode".
    param->bool_value = strategy == strategy_setpoint || strategy == strategy_power;
    return PARAM_ERR_NONE;
}

param_error_t store_95x_bms_active(param_t *param, device_t *dev, const void *value) {
    (void)param;
    // Must come before the value is dereferenced below.
    if (value == NULL) return PARAM_ERR_INVALID_ARG;
    // Switching on has to pick one of two codes, and the flag kept by "bms-mode" decides: true
    // writes 5, false writes 4. An unreadable flag counts as false, so 4 is written then.
    // Switching off writes 3 and leaves the flag alone, so the chosen mode survives until the next
    // start.
    uint8_t code = !*static_cast<const bool *>(value) ? strategy_off
                   : get_local_bms(dev)               ? strategy_power
                                                      : strategy_setpoint;
    return write_strategy(dev, code);
}

/* ---- Group 1: bms-enable-mode ------------------------------------------------------------ */

struct enable_mode_storage_t {
    param_t *key; /* owned: "bms-tstat-pers-key" */
    // These and the following companions are borrowed; the free callback releases the key only.
    param_t *heat_demand_mode, *sources;
    // One pair for each BMS mode. The decision looks at the pair of the mode in force, while
    // storing "tstat" clears both pairs.
    param_t *setpoint_voltage, *setpoint_delta, *power_voltage, *power_delta;
    param_t *enable_volts, *stop_volts; /* linked afterwards */
};

// A false result can mean "not zero" or "not read", so callers have to check err as well. The
// second value is read even if the first is not zero, but not if the first read failed.
bool both_zero(param_t *a, param_t *b, device_t *dev, param_error_t *err) {
    float x = 0.0f, y = 0.0f;
    *err = bic95x_load_float(a, dev, &x);
    if (*err == PARAM_ERR_NONE) *err = bic95x_load_float(b, dev, &y);
    return *err == PARAM_ERR_NONE && x == 0.0f && y == 0.0f;
}

/* "tstat", "voltage" or NULL (custom), from the companions alone. */
param_error_t decide_enable_mode(const param_t *param, device_t *dev, const char **out) {
    auto *s = storage_of<enable_mode_storage_t>(param);
    const char *mode = NULL;
    char *key = NULL;
    int32_t c = 0;
    // Calls the decision directly instead of loading the parameter, which would take the lock of
    // another composite.
    param_error_t err = decide_heat_demand_mode(s->heat_demand_mode, dev, &mode);
    if (err == PARAM_ERR_NONE) err = load_int(s->sources, dev, &c);
    if (err == PARAM_ERR_NONE) err = bic95x_load_text(s->key, dev, &key);
    const char *text = NULL;
    if (err == PARAM_ERR_NONE) {
        bool sp = same(mode, bms_setpoint), pw = same(mode, bms_power);
        // Example: in BMS Controlled Setpoint with sources 65, setpoint voltage 0 and delta 0 give
        // "tstat", while a delta of 2 leaves the result NULL. With sources 80 the answer is
        // "voltage" and the control values are not read.
        if ((sp || pw) && c == sources_tstat_1) {
            bool zero = sp ? both_zero(s->setpoint_voltage, s->setpoint_delta, dev, &err)
                           : both_zero(s->power_voltage, s->power_delta, dev, &err);
            if (zero) text = "tstat";
        } else if ((sp || pw) && c == sources_voltage_1) {
            text = "voltage";
        } else if (same(mode, orfs)) {
            // The outdoor reset mode always has sources 65, so the number cannot express the
            // choice there and the stored key does it instead.
            text = same(key, "tstat") ? "tstat" : "voltage";
        }
    }
    free(key);
    *out = text;
    // A failure inside both_zero arrives here through err, so an unreadable control value is
    // reported as an error and not as custom.
    return err == PARAM_ERR_NONE ? PARAM_ERR_NONE : PARAM_ERR_OOM;
}

param_error_t load_95x_bms_enable_mode(param_t *param, device_t *dev) {
    const char *text = NULL;
    param_error_t err = decide_enable_mode(param, dev, &text);
    if (err != PARAM_ERR_NONE) return err;
    // NULL is the mark for custom inside this code; only here does it turn into a text and the
    // unknown state.
    param->is_unknown = text == NULL;
    return set_text(param, text != NULL ? text : "custom");
}

int enable_mode_is_valid(param_t *param, const void *value) {
    (void)param;
    const char *t = static_cast<const char *>(value);
    // "custom" is a result of loading only and is refused as input.
    return text_equals_ignore_case(t, "tstat") || text_equals_ignore_case(t, "voltage");
}

/* Sets the key parameter to text unless it already reads so. */
param_error_t update_key(param_t *key, device_t *dev, const char *text) {
    char *present = NULL;
    param_error_t err = bic95x_load_text(key, dev, &present);
    // A key that cannot be read counts as different, so the write is still attempted and its
    // result decides. If the texts agree, the register is not written at all.
    bool differs = err != PARAM_ERR_NONE || !same(present, text);
    free(present);
    return differs ? param_write_string(key, dev, text) : PARAM_ERR_NONE;
}

param_error_t store_95x_bms_enable_mode(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<enable_mode_storage_t>(param);
    const char *t = static_cast<const char *>(value);
    if (!enable_mode_is_valid(param, t)) return PARAM_ERR_INVALID_ARG;
    bool tstat = text_equals_ignore_case(t, "tstat");
    const char *text = tstat ? "tstat" : "voltage";
    const char *mode = NULL;
    // The key is updated in every mode, even where the decision ignores it, so the choice is still
    // there when the device goes over to the outdoor reset mode.
    param_error_t err = update_key(s->key, dev, text);
    if (err == PARAM_ERR_NONE) err = decide_heat_demand_mode(s->heat_demand_mode, dev, &mode);
    if (err == PARAM_ERR_NONE && (same(mode, bms_setpoint) || same(mode, bms_power))) {
        // Only a BMS mode takes its enable mode from the sources. In the outdoor reset mode they
        // have to stay at 65, because 80 would turn that mode into Custom.
        err = param_write_int(s->sources, dev, tstat ? sources_tstat_1 : sources_voltage_1);
        param_t *voltages[4] = {s->setpoint_voltage, s->setpoint_delta, s->power_voltage,
                                s->power_delta};
        // For "tstat" the controls must be zero, or the next load would report custom. All four
        // are cleared, so the result also holds after a change between the two BMS modes. For
        // "voltage" the loop body does not run and the controls keep their values.
        for (int i = 0; tstat && i < 4 && err == PARAM_ERR_NONE; i++)
            err = param_write_float(voltages[i], dev, 0.0f);
    }
    if (err != PARAM_ERR_NONE) return PARAM_ERR_OOM;
    param->is_unknown = false;
    return set_text(param, text);
}

void free_95x_bms_enable_mode(param_t *param, void *storage) {
    (void)param;
    param_free(&static_cast<enable_mode_storage_t *>(storage)->key);
}

/* ---- Group 1: volts ------------------------------------------------------------------------ */

struct volts_storage_t {
    // Read-only in practice: the load consults it as the fallback value and in the outdoor reset
    // mode, while the store writes the key and the controls.
    param_t *raw; /* owned: the register itself */
    param_t *key, *heat_demand_mode, *enable_mode, *setpoint_control, *power_control;
};

param_error_t load_95x_bms_volts(param_t *param, device_t *dev) {
    auto *s = storage_of<volts_storage_t>(param);
    const char *mode = NULL, *enable = NULL;
    float raw = 0.0f, key = 0.0f;
    // Both decisions work on the companions alone, so this load does not lock the heat demand or
    // enable mode parameters.
    param_error_t err = decide_heat_demand_mode(s->heat_demand_mode, dev, &mode);
    if (err == PARAM_ERR_NONE) err = decide_enable_mode(s->enable_mode, dev, &enable);
    if (err == PARAM_ERR_NONE) err = bic95x_load_float(s->raw, dev, &raw);
    if (err == PARAM_ERR_NONE) err = bic95x_load_float(s->key, dev, &key);
    bool known = false;
    // Fallback for a mode that matches none of the cases below: the register value is shown, but
    // marked unknown.
    float value = raw;
    if (err == PARAM_ERR_NONE) {
        bool sp = same(mode, bms_setpoint), pw = same(mode, bms_power);
        if ((sp || pw) && same(enable, "tstat")) {
            value = key;
            // Under "tstat" the controls are zero, so the voltage can only come from the key. A
            // key of 10.5 is known; 11.0 is still shown but marked unknown.
            known = key < tstat_volts_limit;
        } else if ((sp || pw) && same(enable, "voltage")) {
            float control = 0.0f;
            // The control in force is what gets shown, and the key serves as a cross-check. With
            // control 6 and key 6 the value is a known 6; with control 6 and key 5 it is still 6
            // but unknown. The comparison is exact, which fits a store that writes the same number
            // to both.
            err = bic95x_load_float(sp ? s->setpoint_control : s->power_control, dev, &control);
            value = control;
            known = err == PARAM_ERR_NONE && control == key;
        } else if (same(mode, orfs)) {
            // In the outdoor reset mode the register value counts, provided that neither control
            // is set. With both at 0 a value of 10.0 is known; with one control at 2 the same 10.0
            // is unknown.
            bool zero = both_zero(s->setpoint_control, s->power_control, dev, &err);
            known = zero && raw <= raw_volts_limit;
        }
    }
    if (err != PARAM_ERR_NONE) return PARAM_ERR_OOM;
    param->is_unknown = !known;
    set_numeric(param, value);
    return PARAM_ERR_NONE;
}

param_error_t store_95x_bms_volts(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<volts_storage_t>(param);
    float v = 0.0f;
    param_error_t err = numeric_input(param, value, &v);
    // A rejected input keeps its own error code; failures from here on are reported as
    // PARAM_ERR_OOM.
    if (err != PARAM_ERR_NONE) return err;
    float key = 0.0f;
    const char *mode = NULL, *enable = NULL;
    err = bic95x_load_float(s->key, dev, &key);
    // The key is kept in all modes, and written only when it differs. It is what the load shows
    // under "tstat" and compares with under "voltage".
    if (err == PARAM_ERR_NONE && key != v) err = param_write_float(s->key, dev, v);
    if (err == PARAM_ERR_NONE) err = decide_heat_demand_mode(s->heat_demand_mode, dev, &mode);
    if (err == PARAM_ERR_NONE) err = decide_enable_mode(s->enable_mode, dev, &enable);
    // Under "tstat" the controls must stay at zero, since any other value there would make the
    // enable mode custom. So the new voltage reaches them only under "voltage".
    if (err == PARAM_ERR_NONE && (same(mode, bms_setpoint) || same(mode, bms_power)) &&
        same(enable, "voltage")) {
        // Both controls get the value, whichever BMS mode is in force, so a later change between
        // the two modes finds the key and the control in agreement.
        err = param_write_float(s->setpoint_control, dev, v);
        if (err == PARAM_ERR_NONE) err = param_write_float(s->power_control, dev, v);
    }
    if (err != PARAM_ERR_NONE) return PARAM_ERR_OOM;
    param->is_unknown = false;
    return PARAM_ERR_NONE;
}

void free_95x_bms_volts(param_t *param, void *storage) {
    (void)param;
    param_free(&static_cast<volts_storage_t *>(storage)->raw);
}

param_error_t create_volts(const char *func, const char *name, uint32_t reg, param_t *key,
                           param_t *hdm, param_t *enable, param_t *sp, param_t *pw, param_t **out) {
    // The load pointers prove that the two mode parameters carry the storage types which the
    // decisions cast to. A parameter of another kind would be misread there, so it is refused
    // here.
    if (key == NULL || hdm == NULL || hdm->load != load_95x_heat_demand_mode || enable == NULL ||
        enable->load != load_95x_bms_enable_mode || sp == NULL || pw == NULL || out == NULL)
        return PARAM_ERR_INVALID_ARG;
    param_error_t err = bic95x_make(func, name, PARAM_MODE_RW, PARAM_TYPE_FLOAT, "V",
                                    sizeof(volts_storage_t), load_95x_bms_volts, out);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<volts_storage_t>(*out);
    *s = {NULL, key, hdm, enable, sp, pw};
    (*out)->store = store_95x_bms_volts;
    (*out)->free = free_95x_bms_volts;
    // The register gets a parameter of its own, named after the public one: "bms-enable-volts"
    // would give "bms-enable-volts-raw". It is kept in the storage and is not added to the device
    // here.
    char *raw_name = sprintf_alloc("%s-raw", name);
    // With no memory for the name the creation is skipped and the raw pointer stays NULL as set
    // above.
    err = raw_name == NULL ? PARAM_ERR_OOM
                           : create_scaled_bic_param(raw_name, PARAM_MODE_RW, PARAM_TYPE_FLOAT, "V",
                                                     reg, REGISTER_PART_LSB, false, 1.0f, &s->raw);
    free(raw_name);
    // The outer parameter exists already at this point, so a failure has to go through abandon and
    // not just return.
    return err == PARAM_ERR_NONE ? err : abandon(out, err);
}

/* ---- Group 2 ----------------------------------------------------------------------------- */

param_error_t decide_su_enable_mode(device_t *dev, const char **out);

/* The group-2 mode from "hw-1-demand-sources-and" and "hw-direct-strategy"
 * alone (no lock of a composite). */
param_error_t decide_su_heat_demand_mode(device_t *dev, const char **out) {
    int32_t c = 0;
    char *strategy = NULL;
    param_error_t err = load_int(named(dev, "hw-1-demand-sources-and"), dev, &c);
    if (err == PARAM_ERR_NONE)
        err = bic95x_load_text(named(dev, "hw-direct-strategy"), dev, &strategy);
    const char *text = custom;
    if (err == PARAM_ERR_NONE) {
        // Example: 4 with "Strategy E" is User Setpoint, and 4 or 40 with "Strategy F" is BMS
        // Controlled Setpoint. The pair 40 and "Strategy E" fits neither and gives Custom.
        if (c == sources_tstat_2 && same(strategy, "Strategy E"))
            text = user_setpoint;
        else if ((c == sources_tstat_2 || c == sources_voltage_2) && same(strategy, "Strategy F"))
            text = bms_setpoint;
    }
    free(strategy);
    *out = text;
    return err == PARAM_ERR_NONE ? PARAM_ERR_NONE : PARAM_ERR_OOM;
}

param_error_t load_su_heat_demand_mode(param_t *param, device_t *dev) {
    const char *text = custom;
    param_error_t err = decide_su_heat_demand_mode(dev, &text);
    if (err != PARAM_ERR_NONE) return err;
    // Compares addresses, as in group 1; the decision returns the constant itself.
    param->is_unknown = text == custom;
    return set_text(param, text);
}

int su_heat_demand_mode_is_valid(param_t *param, const void *value) {
    (void)param;
    const char *t = static_cast<const char *>(value);
    return text_equals_ignore_case(t, user_setpoint) || text_equals_ignore_case(t, bms_setpoint);
}

param_error_t store_su_heat_demand_mode(param_t *param, device_t *dev, const void *value) {
    const char *t = static_cast<const char *>(value);
    param_t *strategy = named(dev, "hw-direct-strategy");
    param_t *sources = named(dev, "hw-1-demand-sources-and");
    param_t *enable = named(dev, "bms-enable-mode");
    // All companions are looked up before the first write, so a device that lacks one of them is
    // left unchanged.
    if (strategy == NULL || sources == NULL || enable == NULL) return PARAM_ERR_INVALID_ARG;
    const char *text = NULL;
    param_error_t err = PARAM_ERR_NONE;
    if (text_equals_ignore_case(t, user_setpoint)) {
        text = user_setpoint;
        err = param_write_string(strategy, dev, "Strategy E");
        // User Setpoint is valid with 4 only, so a 40 left over from "voltage" has to be replaced.
        if (err == PARAM_ERR_NONE) err = param_write_int(sources, dev, sources_tstat_2);
        if (err != PARAM_ERR_NONE) return PARAM_ERR_OOM;
    } else if (text_equals_ignore_case(t, bms_setpoint)) {
        text = bms_setpoint;
        // The sources are not touched here, because 4 and 40 both fit this mode; the write to
        // "bms-enable-mode" below settles which one applies.
        err = param_write_string(strategy, dev, "Strategy F");
        if (err != PARAM_ERR_NONE) return err;
    } else {
        return PARAM_ERR_INVALID_ARG;
    }
    param->is_unknown = false;
    err = set_text(param, text);
    const char *mode = NULL;
    // Decided after the writes above, so it reflects the new mode. Coming from User Setpoint with
    // sources 4, both power controls at 0 give "tstat", while a control voltage of 5 gives NULL.
    // The latter is stored as "voltage" below, which moves the sources to 40 and ends the custom
    // state.
    if (err == PARAM_ERR_NONE) err = decide_su_enable_mode(dev, &mode);
    if (err == PARAM_ERR_NONE)
        err = param_write_string(enable, dev, same(mode, "tstat") ? "tstat" : "voltage");
    return err;
}

param_error_t load_su_bms_active(param_t *param, device_t *dev) {
    const char *mode = NULL;
    param_error_t err = decide_su_heat_demand_mode(dev, &mode);
    if (err != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Failed to read heat-demand-mode parameter, error: %d", __func__,
                    (int)err);
        return err;
    }
    // Group 2 has no switch of its own for this: BMS control is active exactly when the heat
    // demand mode is the BMS one. Custom counts as inactive.
    param->bool_value = same(mode, bms_setpoint);
    return PARAM_ERR_NONE;
}

// Reports success without changing anything, because the state follows from "heat-demand-mode" and
// is changed there.
param_error_t store_su_bms_active(param_t *param, device_t *dev, const void *value) {
    (void)param;
    (void)dev;
    (void)value;
    return PARAM_ERR_NONE;
}

param_error_t load_su_bms_mode(param_t *param, device_t *dev) {
    (void)dev;
    // Group 2 knows no "Power" mode, so the text is fixed and the device is not read.
    return set_text(param, "Setpoint");
}

int su_bms_mode_is_valid(param_t *param, const void *value) {
    (void)param;
    return text_equals_ignore_case(static_cast<const char *>(value), "setpoint");
}

param_error_t store_su_bms_mode(param_t *param, device_t *dev, const void *value) {
    (void)dev;
    // "Setpoint" in any case is accepted and stored in the fixed spelling; "Power" is refused.
    if (!su_bms_mode_is_valid(param, value)) return PARAM_ERR_INVALID_ARG;
    return set_text(param, "Setpoint");
}

/* The group-2 enable mode (table above) from plain parameters alone; NULL
 * is custom. */
param_error_t decide_su_enable_mode(device_t *dev, const char **out) {
    const char *mode = NULL;
    char *key = NULL;
    int32_t c = 0;
    // Uses the decision and not the parameter "heat-demand-mode". The store of that parameter
    // calls this function, so loading it here would come back to a composite that is already in
    // use.
    param_error_t err = decide_su_heat_demand_mode(dev, &mode);
    if (err == PARAM_ERR_NONE) err = bic95x_load_text(named(dev, "bms-tstat-pers-key"), dev, &key);
    if (err == PARAM_ERR_NONE) err = load_int(named(dev, "hw-1-demand-sources-and"), dev, &c);
    const char *text = NULL;
    if (err == PARAM_ERR_NONE) {
        if (same(mode, bms_setpoint)) {
            if (c == sources_voltage_2)
                text = "voltage";
            else if (c == sources_tstat_2 &&
                     both_zero(named(dev, "bms-power-control-voltage"),
                               named(dev, "bms-power-control-delta"), dev, &err))
                text = "tstat";
        } else if (same(mode, user_setpoint)) {
            // User Setpoint always has sources 4, so the key alone makes the choice, and anything
            // but "tstat" reads as "voltage".
            text = same(key, "tstat") ? "tstat" : "voltage";
        }
    }
    free(key);
    *out = text;
    // Failures come back as PARAM_ERR_INVALID_ARG, in contrast to the other decisions, which use
    // PARAM_ERR_OOM. An unreadable control value counts as a failure too, not as custom.
    return err == PARAM_ERR_NONE ? PARAM_ERR_NONE : PARAM_ERR_INVALID_ARG;
}

param_error_t load_su_bms_enable_mode(param_t *param, device_t *dev) {
    const char *text = NULL;
    param_error_t err = decide_su_enable_mode(dev, &text);
    if (err != PARAM_ERR_NONE) return err;
    param->is_unknown = text == NULL;
    return set_text(param, text != NULL ? text : "custom");
}

/* Rewrites a volts parameter with its present value. */
param_error_t rewrite_volts(device_t *dev, const char *name) {
    // The read follows the enable mode now in force and the write passes the result on to the key
    // and, under "voltage", to the control. With control 7 and key 5 under "voltage" it reads 7
    // and writes 7, so the key becomes 7 and both agree.
    param_t *param = named(dev, name);
    float v = 0.0f;
    if (param == NULL || bic95x_load_float(param, dev, &v) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "store_tstat_enable_param: Failed to read parameter values");
        return PARAM_ERR_OOM;
    }
    if (param_write_float(param, dev, v) != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "store_tstat_enable_param: Failed to write float parameters");
        return PARAM_ERR_OOM;
    }
    return PARAM_ERR_NONE;
}

param_error_t store_tstat_enable_param(param_t *param, device_t *dev, const void *value) {
    const char *t = static_cast<const char *>(value);
    if (!enable_mode_is_valid(param, t)) return PARAM_ERR_INVALID_ARG;
    param_t *key = named(dev, "bms-tstat-pers-key");
    param_t *sources = named(dev, "hw-1-demand-sources-and");
    param_t *pv = named(dev, "bms-power-control-voltage");
    param_t *pd = named(dev, "bms-power-control-delta");
    // Checked before the first write, so a missing companion leaves the key and the sources as
    // they were.
    if (key == NULL || sources == NULL || pv == NULL || pd == NULL) return PARAM_ERR_INVALID_ARG;
    bool tstat = text_equals_ignore_case(t, "tstat");
    const char *text = tstat ? "tstat" : "voltage";
    const char *mode = NULL;
    // Done in both modes: User Setpoint depends on the key, and in the BMS mode it keeps the
    // choice for later.
    param_error_t err = update_key(key, dev, text);
    if (err == PARAM_ERR_NONE) err = decide_su_heat_demand_mode(dev, &mode);
    // In User Setpoint the key is enough. Writing 40 to the sources there would turn the mode into
    // Custom.
    if (err == PARAM_ERR_NONE && same(mode, bms_setpoint)) {
        err = param_write_int(sources, dev, tstat ? sources_tstat_2 : sources_voltage_2);
        if (err != PARAM_ERR_NONE)
            log_message(LOG_ERR, tstat ? "store_tstat_enable_param: Failed to write "
                                         "dhw_1_demand_sources_and for ENABLED"
                                       : "store_tstat_enable_param: Failed to write "
                                         "dhw_1_demand_sources_and for DISABLED");
        // "tstat" is recognised only with both power controls at zero. For "voltage" they are left
        // alone, because they hold the voltages to be used.
        if (err == PARAM_ERR_NONE && tstat) err = param_write_float(pv, dev, 0.0f);
        if (err == PARAM_ERR_NONE && tstat) err = param_write_float(pd, dev, 0.0f);
    }
    if (err != PARAM_ERR_NONE) return PARAM_ERR_OOM;
    param->is_unknown = false;
    err = set_text(param, text);
    // Must follow the writes to the sources and the controls, since what a volts parameter reads
    // depends on them. If one of these steps fails, the enable mode itself has already been
    // changed.
    if (err == PARAM_ERR_NONE) err = rewrite_volts(dev, "bms-enable-volts");
    if (err == PARAM_ERR_NONE) err = rewrite_volts(dev, "bms-stop-differential-volts");
    return err;
}

struct su_volts_storage_t {
    // Points to a string literal given by the creator, so it needs no release and the kind has no
    // free callback set here.
    const char *control; /* "bms-power-control-voltage" or "-delta" */
};

struct su_volts_companions {
    // Filled anew for each load or store and not kept, so no pointer outlives the call.
    param_t *key, *hdm, *enable, *control, *pv, *pd;
};

bool su_companions(const param_t *param, device_t *dev, su_volts_companions *c) {
    // The key name is built from the parameter's own name: "bms-enable-volts" looks for
    // "bms-enable-volts-pers-key". The names used in the device therefore have to follow this
    // pattern.
    char *key_name = sprintf_alloc("%s-pers-key", param->name);
    c->key = key_name != NULL ? named(dev, key_name) : NULL;
    free(key_name);
    // This one and the enable mode are only checked for presence. The modes themselves come from
    // the decide functions, which read plain parameters.
    c->hdm = named(dev, "heat-demand-mode");
    c->enable = named(dev, "bms-enable-mode");
    c->control = named(dev, storage_of<su_volts_storage_t>(param)->control);
    c->pv = named(dev, "bms-power-control-voltage");
    c->pd = named(dev, "bms-power-control-delta");
    // The struct is filled in either case, so after a false result some pointers may be NULL and
    // none should be used.
    return c->key != NULL && c->hdm != NULL && c->enable != NULL && c->control != NULL &&
           c->pv != NULL && c->pd != NULL;
}

param_error_t load_su_bms_volts(param_t *param, device_t *dev) {
    su_volts_companions c;
    if (!su_companions(param, dev, &c)) return PARAM_ERR_INVALID_ARG;
    const char *mode = NULL, *enable = NULL;
    float key = 0.0f;
    param_error_t err = decide_su_heat_demand_mode(dev, &mode);
    if (err == PARAM_ERR_NONE) err = decide_su_enable_mode(dev, &enable);
    if (err == PARAM_ERR_NONE) err = bic95x_load_float(c.key, dev, &key);
    bool known = false;
    // The key is the starting value and stays the result in all cases but "voltage"; those cases
    // only decide whether it counts as known.
    float value = key;
    if (err == PARAM_ERR_NONE) {
        if (same(mode, bms_setpoint) && same(enable, "tstat")) {
            known = key < tstat_volts_limit;
        } else if (same(mode, bms_setpoint) && same(enable, "voltage")) {
            // Replaces the key by the control value in force. Control 6 with key 5 shows 6 and
            // marks it unknown.
            err = bic95x_load_float(c.control, dev, &value);
            known = err == PARAM_ERR_NONE && value == key;
        } else if (same(mode, user_setpoint)) {
            // both_zero stands first so that its reads, and any failure in them, are noted in err
            // even if the key is above 10. Both controls are tested for either volts parameter,
            // not just its own.
            known = both_zero(c.pv, c.pd, dev, &err) && key <= raw_volts_limit;
        }
    }
    if (err != PARAM_ERR_NONE) return PARAM_ERR_OOM;
    param->is_unknown = !known;
    set_numeric(param, value);
    return PARAM_ERR_NONE;
}

param_error_t store_su_bms_volts(param_t *param, device_t *dev, const void *value) {
    su_volts_companions c;
    if (!su_companions(param, dev, &c)) return PARAM_ERR_INVALID_ARG;
    float v = 0.0f, key = 0.0f;
    param_error_t err = numeric_input(param, value, &v);
    if (err != PARAM_ERR_NONE) return err;
    const char *mode = NULL, *enable = NULL;
    err = bic95x_load_float(c.key, dev, &key);
    // The key takes the value in every mode; an equal value is not written again.
    if (err == PARAM_ERR_NONE && key != v) err = param_write_float(c.key, dev, v);
    if (err == PARAM_ERR_NONE) err = decide_su_heat_demand_mode(dev, &mode);
    if (err == PARAM_ERR_NONE) err = decide_su_enable_mode(dev, &enable);
    // Only the parameter's own control is written, and only under "voltage". Under "tstat" a value
    // other than zero would make the enable mode custom.
    if (err == PARAM_ERR_NONE && same(mode, bms_setpoint) && same(enable, "voltage"))
        err = param_write_float(c.control, dev, v);
    if (err != PARAM_ERR_NONE) return PARAM_ERR_OOM;
    param->is_unknown = false;
    return PARAM_ERR_NONE;
}

param_error_t create_su_volts(const char *func, const char *name, const char *control,
                              param_t **out) {
    param_error_t err = bic95x_make(func, name, PARAM_MODE_RW, PARAM_TYPE_FLOAT, "V",
                                    sizeof(su_volts_storage_t), load_su_bms_volts, out);
    if (err == PARAM_ERR_NONE) {
        // Decides which of the two controls this instance follows; all else is common to both
        // group 2 volts parameters.
        storage_of<su_volts_storage_t>(*out)->control = control;
        (*out)->store = store_su_bms_volts;
    }
    return err;
}

// Passes an error through and touches the parameter only on success, so creators can call it right
// after bic95x_make without a test of their own. validate may be NULL, as for the two "bms-active"
// kinds.
param_error_t with_callbacks(param_error_t err, param_t **out, param_store_fn_t store,
                             param_validate_fn_t validate) {
    if (err == PARAM_ERR_NONE) {
        (*out)->store = store;
        (*out)->validate = validate;
    }
    return err;
}

}  // namespace

extern "C" {

param_error_t create_95x_heat_demand_mode_param(const char *name, param_t *before, param_t *after,
                                                param_t *sources_and, param_t *strategy_1,
                                                param_t *strategy_4, param_t **out) {
    if (before == NULL || after == NULL || sources_and == NULL || strategy_1 == NULL ||
        strategy_4 == NULL || out == NULL)
        return PARAM_ERR_INVALID_ARG;
    param_error_t err = bic95x_make(__func__, name, PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL,
                                    sizeof(heat_demand_storage_t), load_95x_heat_demand_mode, out);
    if (err != PARAM_ERR_NONE) return err;
    *storage_of<heat_demand_storage_t>(*out) = {before, after, sources_and, strategy_1, strategy_4};
    (*out)->is_unknown = true;
    // The parameter counts as unknown until a load or a store has settled the mode.
    return with_callbacks(err, out, store_95x_heat_demand_mode, heat_demand_mode_is_valid);
}

param_error_t create_95x_bms_mode_param(const char *name, param_t **out) {
    param_t *flag = NULL;
    // Made before the parameter, so that the storage can take over a finished flag and a failure
    // here leaves nothing else to undo.
    param_error_t err =
        create_boolean_ls_param("local-bms-mode", PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, false, &flag);
    if (err != PARAM_ERR_NONE) return err;
    err = bic95x_make(__func__, name, PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL,
                      sizeof(bms_mode_storage_t), load_95x_bms_mode, out);
    if (err != PARAM_ERR_NONE) {
        // Until the storage takes the flag over, it belongs to this function and has to be freed
        // here.
        param_free(&flag);
        return err;
    }
    storage_of<bms_mode_storage_t>(*out)->flag = flag;
    (*out)->free = free_95x_bms_mode;
    return with_callbacks(err, out, store_95x_bms_mode, bms_mode_is_valid);
}

param_error_t create_95x_bms_active_param(const char *name, param_t **out) {
    // Needs no storage: the state sits in the register, and the flag is found through the device's
    // "bms-mode" when switching on.
    param_error_t err = bic95x_make(__func__, name, PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, NULL, 0,
                                    load_95x_bms_active, out);
    return with_callbacks(err, out, store_95x_bms_active, NULL);
}

param_error_t create_95x_bms_enable_mode_param(const char *name, param_t *heat_demand_mode,
                                               param_t *sources_and,
                                               param_t *setpoint_control_voltage,
                                               param_t *setpoint_control_delta,
                                               param_t *power_control_voltage,
                                               param_t *power_control_delta, param_t **out) {
    // The load pointer is compared because decide_heat_demand_mode casts the storage of this
    // parameter without a check.
    if (heat_demand_mode == NULL || heat_demand_mode->load != load_95x_heat_demand_mode ||
        sources_and == NULL || setpoint_control_voltage == NULL || setpoint_control_delta == NULL ||
        power_control_voltage == NULL || power_control_delta == NULL || out == NULL)
        return PARAM_ERR_INVALID_ARG;
    param_error_t err = bic95x_make(__func__, name, PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL,
                                    sizeof(enable_mode_storage_t), load_95x_bms_enable_mode, out);
    if (err != PARAM_ERR_NONE) return err;
    auto *s = storage_of<enable_mode_storage_t>(*out);
    *s = {NULL,
          heat_demand_mode,
          sources_and,
          setpoint_control_voltage,
          setpoint_control_delta,
          power_control_voltage,
          power_control_delta,
          NULL,
          NULL};
    (*out)->free = free_95x_bms_enable_mode;
    // The key is created last, when the storage that owns it exists, and from then on is released
    // by the free callback.
    err = create_string_lookup_bic_param("bms-tstat-pers-key", PARAM_MODE_RW, tstat_key_register,
                                         REGISTER_PART_LSB, tstat_key_rows, 4, "unknown", &s->key);
    if (err != PARAM_ERR_NONE) return abandon(out, err);
    // Reached only with a complete key, so the store and validate callbacks are not set on a
    // half-built parameter.
    return with_callbacks(err, out, store_95x_bms_enable_mode, enable_mode_is_valid);
}

param_error_t create_95x_bms_enable_volts_param(const char *name, param_t *pers_key,
                                                param_t *heat_demand_mode, param_t *enable_mode,
                                                param_t *setpoint_control, param_t *power_control,
                                                param_t **out) {
    // The two group 1 volts kinds share their whole behaviour and differ in the register, 5241
    // here and 5242 below, and in the companions the caller passes in.
    return create_volts(__func__, name, 5241, pers_key, heat_demand_mode, enable_mode,
                        setpoint_control, power_control, out);
}

param_error_t create_95x_bms_stop_differential_volts_param(const char *name, param_t *pers_key,
                                                           param_t *heat_demand_mode,
                                                           param_t *enable_mode,
                                                           param_t *setpoint_control,
                                                           param_t *power_control, param_t **out) {
    return create_volts(__func__, name, 5242, pers_key, heat_demand_mode, enable_mode,
                        setpoint_control, power_control, out);
}

param_error_t link_95x_bms_enable_mode_params(param_t *enable_mode, param_t *enable_volts,
                                              param_t *stop_differential_volts) {
    // The storage may be cast only for the group 1 enable mode kind; NULL or any other kind gives
    // PARAM_ERR_NOT_FOUND.
    if (enable_mode == NULL || enable_mode->load != load_95x_bms_enable_mode)
        return PARAM_ERR_NOT_FOUND;
    auto *s = storage_of<enable_mode_storage_t>(enable_mode);
    // Both pointers are borrowed and may be NULL, since they are not checked here. Linking again
    // replaces the earlier pair.
    s->enable_volts = enable_volts;
    s->stop_volts = stop_differential_volts;
    return PARAM_ERR_NONE;
}

param_error_t create_sorrelle_ulmar_heat_demand_mode_param(const char *name, param_t **out) {
    // The storage size is 0 because the companions are looked up in the device by name. The same
    // holds for the other group 2 kinds below, except the volts kinds, which keep the name of
    // their control.
    param_error_t err = bic95x_make(__func__, name, PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL, 0,
                                    load_su_heat_demand_mode, out);
    if (err == PARAM_ERR_NONE) (*out)->is_unknown = true;
    return with_callbacks(err, out, store_su_heat_demand_mode, su_heat_demand_mode_is_valid);
}

param_error_t create_sorrelle_ulmar_bms_active_param(const char *name, param_t **out) {
    param_error_t err = bic95x_make(__func__, name, PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, NULL, 0,
                                    load_su_bms_active, out);
    return with_callbacks(err, out, store_su_bms_active, NULL);
}

param_error_t create_sorrelle_ulmar_bms_mode_param(const char *name, param_t **out) {
    param_error_t err =
        bic95x_make(__func__, name, PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL, 0, load_su_bms_mode, out);
    return with_callbacks(err, out, store_su_bms_mode, su_bms_mode_is_valid);
}

param_error_t create_sorrelle_ulmar_bms_enable_mode_param(const char *name, param_t **out) {
    param_error_t err = bic95x_make(__func__, name, PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL, 0,
                                    load_su_bms_enable_mode, out);
    // Shares the validator with group 1, since both groups accept the same two texts, but has its
    // own store because the codes and the companions differ.
    return with_callbacks(err, out, store_tstat_enable_param, enable_mode_is_valid);
}

param_error_t create_sorrelle_ulmar_bms_enable_volts_param(const char *name, param_t **out) {
    return create_su_volts(__func__, name, "bms-power-control-voltage", out);
}

param_error_t create_sorrelle_ulmar_bms_stop_differential_volts_param(const char *name,
                                                                      param_t **out) {
    return create_su_volts(__func__, name, "bms-power-control-delta", out);
}

param_error_t create_sorrelle_ulmar_local_heat_demand_triggers_param(const char *name,
                                                                     param_t **out) {
    // Group 2 has no variant of its own here and uses the 95x kind unchanged.
    return create_95x_local_heat_demand_triggers_param(name, out);
}

}  // extern "C"
