/*
 * bic95x_outdoor.cpp - the outdoor reset kinds of the 95x family and its
 * night-setback schedules (see bic95x_kinds.h).
 *
 * An outdoor reset group describes a straight heating curve through the
 * user points (LT, LS) and (HT, HS), raised by the curve shift CS:
 *
 *   setpoint(T) = HS + CS + k (T - HT),   k = (HS - LS) / (HT - LT)
 *
 * The controller gets raw points derived from the space-heating setpoint S
 * ("sh-setpoint" within its minimum and maximum): LSr = S and LTr = T_S,
 * the outdoor temperature at which the raised curve reaches S,
 *
 *   T_S = (S - (HS + CS - HT k)) / k,   or LT for a flat curve (k = 0 or
 *                                         HT = LT)
 *
 * in single precision. Every value a store would write is checked against
 * its register byte first, so a refused store writes nothing.
 */
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "bic95x_kinds.h"
#include "bic95x_kinds_private.h"
#include "param_kinds.h"
#include "param_kinds_base.h"

using namespace kinds;

namespace {

// Ties the heating-curve values a user sets to the raw points derived from them, and builds the
// schedule parameters. A store to a visible curve value reads the whole curve, swaps in the new
// value, computes the raw point and writes both through inner register parameters. An updating
// setpoint writes itself first and then re-stores the curve's two setpoints unchanged, which makes
// the same computation run again with the new heating setpoint. The four visible parameters of a
// group share one counted record that owns the eight inner ones. The schedules are plain register
// parameters that take no part in the curve.
constexpr float half_degree = 0.5f;
// The literal is split because a hex escape takes in all hex digits that follow it: written in one
// piece, the C would become part of the escape.
constexpr const char *degrees_c =
    "\xC2\xB0"
    "C";

/* ---- Outdoor reset updating setpoints -------------------------------------------------- */

struct updating_storage_t {
    // Owned by the outer parameter and freed by its free callback; it is not in the list, so
    // read_named has to reach it through this field.
    param_t *inner;
};

// Writes a parameter's own value back to it. The value does not change, but the write runs the
// parameter's store callback, and for a curve setpoint that recomputes the raw points.
param_error_t update_float_param(device_t *dev, const char *name) {
    const char *func = "update_float_param";
    param_t *param = dev != NULL ? param_list_find(dev->params, name) : NULL;
    if (param == NULL) return PARAM_ERR_NOT_FOUND;
    float value = 0.0f;
    // Loaded first so that the value written back is the current one and not an old reading, which
    // would undo a change made since.
    param_error_t err = param_load(param, dev);
    if (err == PARAM_ERR_NONE) err = param_read_float(param, &value);
    if (err != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Error reading parameter %s: %s", func, name,
                    param_error_string(err));
        return err;
    }
    err = param_write_float(param, dev, value);
    if (err != PARAM_ERR_NONE)
        log_message(LOG_ERR, "%s: Error writing parameter %s: %s", func, name,
                    param_error_string(err));
    return err;
}

param_error_t load_95x_or_updating(param_t *param, device_t *dev) {
    float v = 0.0f;
    param_error_t err = bic95x_load_float(storage_of<updating_storage_t>(param)->inner, dev, &v);
    // Set after a successful load only, so a failed read leaves the previous value in place.
    if (err == PARAM_ERR_NONE) set_numeric(param, v);
    return err;
}

// Order matters here: the inner parameter is written before the curve is touched, because the
// curve's store reads "sh-setpoint" through that inner parameter and must find the new value
// there.
param_error_t store_and_update_or_params(param_t *param, device_t *dev, const void *value) {
    float v = 0.0f;
    param_error_t err = numeric_input(param, value, &v);
    if (err == PARAM_ERR_NONE)
        err = param_write_float(storage_of<updating_storage_t>(param)->inner, dev, v);
    if (err != PARAM_ERR_NONE) return err;
    set_numeric(param, v);
    err = update_float_param(dev, "outdoor-air-low-setpoint");
    // Both are needed: the low setpoint's store does not write the raw high setpoint, which is the
    // smaller of the shifted high setpoint and the heating setpoint and so can change as well. It
    // is skipped when the first re-store failed.
    if (err == PARAM_ERR_NONE) err = update_float_param(dev, "outdoor-air-high-setpoint");
    if (err != PARAM_ERR_NONE)
        log_message(LOG_ERR, "%s: Could not update outdoor param(s): %s",
                    "store_and_update_or_params", param_error_string(err));
    // By now the setpoint itself has been written, so a failed curve update is logged and the
    // store still counts as done.
    return PARAM_ERR_NONE;
}

void free_95x_or_updating(param_t *param, void *storage) {
    (void)param;
    param_free(&static_cast<updating_storage_t *>(storage)->inner);
}

/* ---- Outdoor reset groups ------------------------------------------------------------------ */

enum { LTR, LT, LSR, LS, HT, HSR, HS, CS, INNER_COUNT };

struct outdoor_group_t {
    // Indexed by the enum above and owned by the record. The entries are not in the parameter
    // list, so they can be reached through the visible parameters alone.
    param_t *inner[INNER_COUNT];
    int users; /* visible parameters sharing the record */
};

struct outdoor_storage_t {
    // Shared with the other visible parameters of the group; the users count decides who frees it.
    outdoor_group_t *group;
    int which; /* LT, LS, HS or CS: the user value it shows */
};

struct curve_t {
    float s, lt, ht, ls, hs, hsr, cs;
};

/* A setpoint of the curve: an updating setpoint is read through its inner
 * parameter, so that a curve store (under its own lock) never waits for the
 * setpoint's lock, which the setpoint's store holds while it re-stores the
 * curve. */
param_error_t read_named(device_t *dev, const char *name, float *out) {
    // Without a device or a parameter of that name this stays NULL, which bic95x_load_float
    // answers with an error, so no separate test is needed.
    param_t *param = dev != NULL ? param_list_find(dev->params, name) : NULL;
    if (param != NULL && param->load == load_95x_or_updating)
        param = storage_of<updating_storage_t>(param)->inner;
    // Any failure, a missing parameter included, comes out as code 1; the real cause is lost to
    // the caller.
    return bic95x_load_float(param, dev, out) == PARAM_ERR_NONE ? PARAM_ERR_NONE : PARAM_ERR_OOM;
}

/* read_95x_or_curve: every read a float; the first failure gives 1. */
param_error_t read_95x_or_curve(device_t *dev, outdoor_group_t *g, curve_t *c) {
    float min = 0.0f, max = 0.0f;
    if (read_named(dev, "sh-setpoint", &c->s) != PARAM_ERR_NONE ||
        read_named(dev, "sh-setpoint-min", &min) != PARAM_ERR_NONE ||
        read_named(dev, "sh-setpoint-max", &max) != PARAM_ERR_NONE)
        return PARAM_ERR_OOM;
    const struct {
        int which;
        float *out;
    } reads[] = {{LT, &c->lt}, {HT, &c->ht},   {LS, &c->ls},
                 {HS, &c->hs}, {HSR, &c->hsr}, {CS, &c->cs}};
    for (const auto &r : reads) {
        if (bic95x_load_float(g->inner[r.which], dev, r.out) != PARAM_ERR_NONE)
            return PARAM_ERR_OOM;
    }
    // The upper limit is applied last and so wins if the two limits ever cross. With limits 30 and
    // 80, a setpoint of 85 enters the curve as 80.
    if (c->s < min) c->s = min;
    if (c->s > max) c->s = max;
    return PARAM_ERR_NONE;
}

// Example: LT = -10, HT = 20, LS = 70, HS = 40 give k = -1. With S = 65 and no shift the result is
// (65 - 60) / -1 = -5; a shift of 5 moves it to (65 - 65) / -1 = 0.
float curve_t_s(const curve_t &c) {
    // Equal temperatures would divide by zero, so they are treated as a flat curve. The next line
    // catches that case and equal setpoints with one test, before k is used as a divisor.
    float k = c.ht == c.lt ? 0.0f : (c.hs - c.ls) / (c.ht - c.lt);
    if (k == 0.0f) return c.lt;
    return (c.s - (c.hs + c.cs - c.ht * k)) / k;
}

/* A value the inner parameter's byte can hold (0.5 degC steps). */
bool fits(const param_t *inner, float value) {
    // Valid just for parameters made by create_scaled_bic_param, as make_inner does; another kind
    // keeps a different record behind the same pointer.
    auto *s = storage_of<scaled_bic_storage_t>(inner);
    int64_t raw = 0;
    float quotient = value / s->scale;
    // Rounded before the range test, so the test sees a whole register step: 21.3 / 0.5 = 42.6
    // becomes 43, which stands for 21.5.
    if (isfinite(quotient)) quotient = param_round_float(quotient);
    return raw_from_float(inner, quotient, part_bits(s->part), s->is_signed != 0, &raw) ==
           PARAM_ERR_NONE;
}

struct write_step {
    int which;
    float value;
};

// Two passes on purpose: a value that does not fit is found before the first write, so it cannot
// leave the curve half changed. A write that fails on the way is different: it ends the sequence,
// and the steps before it stay written.
param_error_t write_steps(device_t *dev, outdoor_group_t *g, const write_step *steps, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (!fits(g->inner[steps[i].which], steps[i].value)) return PARAM_ERR_OUT_OF_RANGE;
    }
    for (size_t i = 0; i < n; i++) {
        param_error_t err = param_write_float(g->inner[steps[i].which], dev, steps[i].value);
        if (err != PARAM_ERR_NONE) return err;
    }
    return PARAM_ERR_NONE;
}

param_error_t load_95x_outdoor(param_t *param, device_t *dev) {
    auto *s = storage_of<outdoor_storage_t>(param);
    float v = 0.0f, ignored = 0.0f;
    // The raw high setpoint is loaded along with the user one; its value is not used, but a
    // failure to read it fails the load.
    if (s->which == HS && bic95x_load_float(s->group->inner[HSR], dev, &ignored) != PARAM_ERR_NONE)
        return PARAM_ERR_OOM;
    if (bic95x_load_float(s->group->inner[s->which], dev, &v) != PARAM_ERR_NONE)
        return PARAM_ERR_OOM;
    set_numeric(param, v);
    return PARAM_ERR_NONE;
}

// The new value is put into the curve that was just read, the raw point is computed from the
// result, and then all is written as one checked sequence. The high temperature is read but cannot
// be changed here, as no visible parameter shows it.
param_error_t store_95x_outdoor(param_t *param, device_t *dev, const void *value) {
    auto *s = storage_of<outdoor_storage_t>(param);
    outdoor_group_t *g = s->group;
    float v = 0.0f;
    param_error_t err = numeric_input(param, value, &v);
    if (err != PARAM_ERR_NONE) return err;
    curve_t c;
    err = read_95x_or_curve(dev, g, &c);
    if (err != PARAM_ERR_NONE) return err;
    switch (s->which) {
        case LT:
            c.lt = v;
            break;
        case LS:
            c.ls = v;
            break;
        case HS:
            c.hs = v;
            break;
        // Stands for the curve shift, the one remaining value that add_95x_outdoor_params hands
        // out.
        default:
            c.cs = v;
            break;
    }
    // Must follow the switch, so that it works on the new curve. A nearly flat curve can put the
    // result far out: LT = -10, HT = 20, LS = 41, HS = 40 and S = 65 give about -730, which no
    // byte holds, so the whole store is refused.
    float t_s = curve_t_s(c);
    switch (s->which) {
        case LT: {
            // The raw point goes first and the user value last, so a failed raw write leaves the
            // user's register as it was.
            const write_step steps[] = {{LTR, t_s}, {LSR, c.s}, {LT, v}};
            err = write_steps(dev, g, steps, 3);
            break;
        }
        case LS: {
            const write_step steps[] = {{LTR, t_s}, {LSR, c.s}, {LS, v}};
            err = write_steps(dev, g, steps, 3);
            break;
        }
        case HS: {
            // The raw high setpoint is capped at the heating setpoint. With S = 65 and a shift of
            // 5, a new value of 40 gives 45, while 62 gives 65 and not 67.
            float hsr = v + c.cs < c.s ? v + c.cs : c.s;
            const write_step steps[] = {{HSR, hsr}, {HS, v}, {HSR, hsr}, {LTR, t_s}, {LSR, c.s}};
            err = write_steps(dev, g, steps, 5);
            break;
        }
        default: {
            const write_step steps[] = {{CS, v}, {HSR, c.hs + v}, {LTR, t_s}, {LSR, c.s}};
            err = write_steps(dev, g, steps, 4);
            break;
        }
    }
    // The shown value follows only after all steps were written, so a refused or failed store
    // keeps the old one.
    if (err == PARAM_ERR_NONE) set_numeric(param, v);
    return err;
}

void free_95x_outdoor(param_t *param, void *storage) {
    (void)param;
    outdoor_group_t *g = static_cast<outdoor_storage_t *>(storage)->group;
    // The record goes with the last visible parameter, in whatever order the list frees them.
    if (g != NULL && --g->users == 0) {
        for (param_t *&inner : g->inner) param_free(&inner);
        free(g);
    }
}

param_error_t make_inner(const char *prefix, const char *suffix, uint32_t reg, bool is_signed,
                         PARAM_TYPE type, param_t **out) {
    char *name = sprintf_alloc("%s-%s", prefix, suffix);
    if (name == NULL) return PARAM_ERR_OOM;
    param_error_t err = create_scaled_bic_param(name, PARAM_MODE_RW, type, degrees_c, reg,
                                                REGISTER_PART_LSB, is_signed, half_degree, out);
    free(name);
    return err;
}

param_error_t make_group(const char *prefix, const bic95x_outdoor_group_t *regs,
                         outdoor_group_t **out) {
    // Zero-filled so that slots not yet made are NULL when the clean-up below walks over all
    // eight.
    auto *g = static_cast<outdoor_group_t *>(calloc(1, sizeof(outdoor_group_t)));
    if (g == NULL) return PARAM_ERR_OOM;
    // The sign flag sets the range: in 0.5 degree steps a signed byte holds -64 to 63.5 and an
    // unsigned one 0 to 127.5. Temperatures and the shift can be negative, setpoints cannot.
    const struct {
        int which;
        const char *suffix;
        uint32_t reg;
        bool is_signed;
        PARAM_TYPE type;
    } rows[] = {
        {HT, "high-temperature", regs->high_temperature, true, PARAM_TYPE_TEMPERATURE},
        {LTR, "low-temperature-raw", regs->low_temperature_raw, true, PARAM_TYPE_TEMPERATURE},
        {LT, "low-temperature-user", regs->low_temperature_user, true, PARAM_TYPE_TEMPERATURE},
        {LSR, "low-setpoint-raw", regs->low_setpoint_raw, false, PARAM_TYPE_TEMPERATURE},
        {LS, "low-setpoint-user", regs->low_setpoint_user, false, PARAM_TYPE_TEMPERATURE},
        {HSR, "high-setpoint-raw", regs->high_setpoint_raw, false, PARAM_TYPE_TEMPERATURE},
        {HS, "high-setpoint-user", regs->high_setpoint_user, false, PARAM_TYPE_TEMPERATURE},
        {CS, "curve-shift-raw", regs->curve_shift_raw, true, PARAM_TYPE_TEMPERATURE_DIFF},
    };
    for (const auto &row : rows) {
        param_error_t err =
            make_inner(prefix, row.suffix, row.reg, row.is_signed, row.type, &g->inner[row.which]);
        if (err != PARAM_ERR_NONE) {
            // No visible parameter holds the record yet, so no free callback would release it and
            // it has to be done here.
            for (param_t *&inner : g->inner) param_free(&inner);
            free(g);
            return err;
        }
    }
    *out = g;
    return PARAM_ERR_NONE;
}

/* ---- Night-setback schedules -------------------------------------------------------------- */

constexpr unsigned nsb_schedules = 12;
// A schedule uses the first eight of its ten registers, as the months field takes two; changing
// the stride would move all schedules but the first.
constexpr unsigned nsb_stride = 10;

}  // namespace

extern "C" {

param_error_t create_95x_or_updating_param(const char *name, const uint32_t *registers,
                                           int16_t count, register_part_t part, float scale,
                                           param_t **out) {
    if (name == NULL || registers == NULL || count < 1 || out == NULL) return PARAM_ERR_INVALID_ARG;
    param_error_t err =
        bic95x_make(__func__, name, PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE, degrees_c,
                    sizeof(updating_storage_t), load_95x_or_updating, out);
    if (err != PARAM_ERR_NONE) return err;
    (*out)->store = store_and_update_or_params;
    (*out)->free = free_95x_or_updating;
    // The free callback is already set at this point, so a failure from here on can be handed to
    // abandon, which also has to deal with the inner parameter.
    char *inner_name = sprintf_alloc("%s-raw", name);
    auto *s = storage_of<updating_storage_t>(*out);
    if (inner_name == NULL)
        err = PARAM_ERR_OOM;
    else if (count == 1)
        err = create_scaled_bic_param(inner_name, PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE, degrees_c,
                                      registers[0], part, false, scale, &s->inner);
    else
        err = create_scaled_bic_multiwrite_param(inner_name, PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE,
                                                 degrees_c, registers, count, part, false, scale,
                                                 true, &s->inner);
    free(inner_name);
    // Load and store treat the inner parameter as a float, so one with another value type is
    // refused while the list is built and not at the first store.
    if (err == PARAM_ERR_NONE && param_get_value_type(s->inner) != VALUE_TYPE_FLOAT) {
        log_message(LOG_ERR, "%s: Incorrect value type for param '%s': expected float", __func__,
                    s->inner->name);
        err = PARAM_ERR_INVALID_ARG;
    }
    return err == PARAM_ERR_NONE ? err : abandon(out, err);
}

param_error_t add_95x_outdoor_params(const char *prefix, const bic95x_outdoor_group_t *group,
                                     param_list_t *list) {
    if (prefix == NULL || group == NULL || list == NULL) return PARAM_ERR_INVALID_ARG;
    outdoor_group_t *g = NULL;
    param_error_t err = make_group(prefix, group, &g);
    if (err != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Error creating outdoor reset params with prefix '%s': %s",
                    __func__, prefix, param_error_string(err));
        return err;
    }
    const struct {
        const char *suffix;
        int which;
    } visible[4] = {
        {"low-temperature", LT}, {"low-setpoint", LS}, {"high-setpoint", HS}, {"curve-shift", CS}};
    // Tells who releases the record on failure: this function while it is false, the free
    // callbacks of the visible parameters once it is true.
    bool owned = false;
    for (size_t i = 0; i < 4 && err == PARAM_ERR_NONE; i++) {
        char *name = sprintf_alloc("%s-%s", prefix, visible[i].suffix);
        param_t *param = NULL;
        err = name == NULL
                  ? PARAM_ERR_OOM
                  : bic95x_make(__func__, name, PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE, degrees_c,
                                sizeof(outdoor_storage_t), load_95x_outdoor, &param);
        free(name);
        if (err != PARAM_ERR_NONE) break;
        *storage_of<outdoor_storage_t>(param) = {g, visible[i].which};
        // Counted before the parameter is added to the list, so that the param_free after a failed
        // add takes the count back. If it was the first parameter, that already frees the record,
        // and the code at the end must not touch it.
        g->users++;
        owned = true;
        param->store = store_95x_outdoor;
        param->free = free_95x_outdoor;
        if (group->ids[i] != 0) {
            param->batch_push_id = group->ids[i];
            param->encode = encode_temp_F;
        }
        err = param_list_add(list, param);
        if (err != PARAM_ERR_NONE) param_free(&param);
    }
    if (err != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Error creating outdoor reset params with prefix '%s': %s",
                    __func__, prefix, param_error_string(err));
        // Reached with false when the first name or parameter could not be made. After a later
        // failure, the parameters already in the list keep the record alive until the caller frees
        // the list.
        if (!owned) {
            for (param_t *&inner : g->inner) param_free(&inner);
            free(g);
        }
    }
    return err;
}

param_error_t create_95x_nsb_schedule_params(const char *prefix, uint32_t first_register,
                                             unsigned n, param_list_t *list) {
    if (prefix == NULL || list == NULL) return PARAM_ERR_INVALID_ARG;
    // Example: schedule 3 starts at 28876 + 30 = 28906, so its start time is register 28912 with
    // id 607 + 3 = 610.
    uint32_t base = first_register + nsb_stride * n;
    // The id bases are at least twelve apart, one id for each schedule, so n must stay below 12 or
    // the ids of two fields would collide.
    const struct {
        const char *field;
        uint32_t reg;
        uint32_t count;
        register_part_t part;
        float scale;
        uint16_t id;
    } rows[] = {
        {"config", base, 1, REGISTER_PART_LSB, 1.0f, (uint16_t)(535 + n)},
        {"months", base + 1, 2, REGISTER_PART_LSB, 1.0f, (uint16_t)(547 + n)},
        {"start-day-of-month", base + 3, 1, REGISTER_PART_WORD, 1.0f, (uint16_t)(571 + n)},
        {"end-day-of-month", base + 4, 1, REGISTER_PART_WORD, 1.0f, (uint16_t)(583 + n)},
        {"weekday-map", base + 5, 1, REGISTER_PART_WORD, 1.0f, (uint16_t)(595 + n)},
        {"start-time", base + 6, 1, REGISTER_PART_WORD, 10.0f, (uint16_t)(607 + n)},
        {"end-time", base + 7, 1, REGISTER_PART_WORD, 10.0f, (uint16_t)(619 + n)},
    };
    for (const auto &row : rows) {
        char *name = sprintf_alloc("%s-%u-%s", prefix, n, row.field);
        if (name == NULL) return PARAM_ERR_OOM;
        param_t *param = NULL;
        // The register count is looked at first, so a field with several registers ignores its
        // scale. The two time fields take the scaled kind: a value of 480 is held as 48 in the
        // register.
        param_error_t err =
            row.count > 1 ? create_multi_register_int_bic_param(name, PARAM_MODE_RW, NULL, row.reg,
                                                                row.count, row.part, &param)
            : row.scale != 1.0f
                ? create_scaled_bic_param(name, PARAM_MODE_RW, PARAM_TYPE_INTEGER, NULL, row.reg,
                                          row.part, false, row.scale, &param)
                : create_simple_int_bic_param(name, PARAM_MODE_RW, PARAM_TYPE_INTEGER, NULL,
                                              row.reg, row.part, &param);
        free(name);
        if (err != PARAM_ERR_NONE) return err;
        param->batch_push_id = row.id;
        param->encode = encode_direct;
        err = param_list_add(list, param);
        if (err != PARAM_ERR_NONE) {
            // A parameter the list did not take still belongs to this function. Those added before
            // it stay in the list, for the caller to free.
            param_free(&param);
            return err;
        }
    }
    return PARAM_ERR_NONE;
}

param_error_t create_95x_nsb_schedules(uint32_t first_register, param_list_t *list) {
    for (unsigned n = 0; n < nsb_schedules; n++) {
        param_error_t err = create_95x_nsb_schedule_params("nsb-schedule", first_register, n, list);
        // Stops at the first failure and leaves the earlier schedules in the list; build() then
        // empties it.
        if (err != PARAM_ERR_NONE) return err;
    }
    return PARAM_ERR_NONE;
}

}  // extern "C"
