/*
 * set_list_checks.cpp - validation, lookups, write order and order checks of
 * set lists (see set_list_checks.h).
 *
 * Used by the REST handler of POST "/parameters" (validation) and by the
 * family write hooks (lookups, order operations and order checks), all on
 * the REST connection thread that owns the set list.
 */
#include "set_list_checks.h"

#include <ctype.h>
#include <kestutil.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Both warning formats take the same five arguments in the same order: the calling function, the
// name being set, its new value, the name it collides with and that one's value. The values go
// through %.2f, so callers pass doubles and 140 is logged as 140.00.
const char kHigherWarning[] =
    "%s: Attempted to set '%s' to %.2f, which is higher than the value for '%s', %.2f";
const char kLowerWarning[] =
    "%s: Attempted to set '%s' to %.2f, which is lower than the value for '%s', %.2f";

// Slot of the first item named name (any letter case), or -1.
int find_slot(param_value_model_t **set_list, const char *name) {
    // A missing list and a NULL or empty name all count as "not present", so the lookups built on
    // this answer absent instead of reading through a NULL pointer.
    if (set_list == NULL || name == NULL || name[0] == '\0') {
        return -1;
    }
    // The array has no stored length; it ends at the first NULL slot, and each loop over a set
    // list in this file depends on that terminator.
    for (int i = 0; set_list[i] != NULL; i++) {
        if (set_list[i]->name != NULL && strcasecmp(set_list[i]->name, name) == 0) {
            return i;
        }
    }
    return -1;
}

param_value_model_t *find_item(param_value_model_t **set_list, const char *name) {
    const int slot = find_slot(set_list, name);
    return slot < 0 ? NULL : set_list[slot];
}

// Exchanges the slots of first and second when first stands after second.
void put_before(param_value_model_t **set_list, const char *first, const char *second) {
    // The slots are looked up afresh on each call, because an earlier exchange in the same order
    // operation may have moved either item.
    const int a = find_slot(set_list, first);
    const int b = find_slot(set_list, second);
    // An absent name gives slot -1 and nothing moves, which is how the order operations cope with
    // partial lists. With b, x, a and first = a, second = b the slots are 2 and 0, so the exchange
    // gives a, x, b and x stays put.
    if (a >= 0 && b >= 0 && a > b) {
        param_value_model_t *held = set_list[a];
        set_list[a] = set_list[b];
        set_list[b] = held;
    }
}

// The validate callback's verdict on an item whose type matches the
// parameter; value points as the parameter layer expects.
bool value_accepted(param_t *param, const param_value_model_t *item) {
    // A parameter without a callback takes any value of the right type; the type itself has
    // already been matched by the first checking pass.
    if (param->validate == NULL) {
        return true;
    }
    // The pointer handed over must fit the parameter's type, since the callback receives an
    // untyped one: the address of the number or flag, but for a string the text pointer itself and
    // not its address.
    switch (item->value_type) {
        case VALUE_TYPE_INTEGER:
            return param->validate(param, &item->value.int_value) != 0;
        case VALUE_TYPE_FLOAT:
            return param->validate(param, &item->value.float_value) != 0;
        case VALUE_TYPE_BOOLEAN:
            return param->validate(param, &item->value.bool_value) != 0;
        case VALUE_TYPE_STRING:
            return param->validate(param, item->value.string_value) != 0;
        default:
            return false;
    }
}

char *invalid_value_message(const param_value_model_t *item) {
    switch (item->value_type) {
        case VALUE_TYPE_INTEGER:
            return sprintf_alloc("Invalid value for parameter '%s': %d", item->name,
                                 (int)item->value.int_value);
        case VALUE_TYPE_BOOLEAN:
            return sprintf_alloc("Invalid value for parameter '%s': %s", item->name,
                                 item->value.bool_value ? "true" : "false");
        case VALUE_TYPE_STRING:
            return sprintf_alloc("Invalid value for parameter '%s': '%s'", item->name,
                                 item->value.string_value != NULL ? item->value.string_value : "");
        // Floats end up here and are printed with %g, which gives 100.5 without trailing zeros and
        // also prints an infinity readably, as -inf.
        default:
            return sprintf_alloc("Invalid value for parameter '%s': %g", item->name,
                                 (double)item->value.float_value);
    }
}

// Reads the current value of both or all three names; on failure keeps the
// code in the device and gives false.
bool read_old(device_t *dev, param_t *param, double *out) {
    // Handles one parameter per call. Callers chain the calls with ||, so the first failure stops
    // the chain and its code is the one left in the device for whoever receives DEVICE_ERR_PARAM.
    const int err = get_param_confirmed_value(dev, param, out);
    if (err != 0) {
        device_set_param_error(dev, (param_error_t)err);
        return false;
    }
    return true;
}

// Counterpart of read_old for the value in the list, with the same way of keeping the error code.
// A string or boolean item under a checked name fails here with PARAM_ERR_WRONG_TYPE.
bool read_new(device_t *dev, param_value_model_t **set_list, const char *name, double *out) {
    const int err = get_param_new_value(set_list, name, out);
    if (err != 0) {
        device_set_param_error(dev, (param_error_t)err);
        return false;
    }
    return true;
}

/* The earliest item whose name (letter case aside, as strcasecmp compares)
 * comes again later in the list, or NULL: one pass counts the folded names,
 * a second finds the first that occurs twice. Linear, as a set list may
 * hold tens of thousands of names. */
const param_value_model_t *first_duplicate(param_value_model_t **set_list) {
    std::unordered_map<std::string, int> seen;
    std::vector<std::string> folded;
    for (int i = 0; set_list[i] != NULL; i++) {
        // Each item needs a non-NULL name here, because a std::string cannot be built from NULL.
        std::string name(set_list[i]->name);
        for (char &c : name) {
            // The cast matters for bytes above 127: where char is signed they would be negative,
            // and tolower is undefined for negative values other than EOF.
            c = (char)tolower((unsigned char)c);
        }
        // A new key starts at 0, so the count is 1 after the first sighting. The folded names are
        // kept in list order, which makes an index into folded also the slot number in set_list.
        seen[name]++;
        folded.push_back(std::move(name));
    }
    // Going through the list again in order yields the earliest repeated item, not the first
    // repeat met. For A, b, B the counts are a = 1 and b = 2, so slot 1 is returned, with its name
    // as the client spelled it.
    for (size_t i = 0; i < folded.size(); i++) {
        if (seen[folded[i]] > 1) {
            return set_list[i];
        }
    }
    return NULL;
}

}  // namespace

extern "C" int validate_parameter_set_list(param_value_model_t **set_list, param_list_t params,
                                           char **out_message) {
    *out_message = NULL;
    // This is the one 400 that leaves *out_message NULL, so callers must be ready for a refusal
    // without text.
    if (set_list == NULL) {
        return 400;
    }
    // Duplicates are refused first because the lookups used later by the write hooks see only the
    // first match; a second item with the same name would escape their order checks.
    const param_value_model_t *duplicate = first_duplicate(set_list);
    if (duplicate != NULL) {
        *out_message = sprintf_alloc("Duplicate parameter: '%s'", duplicate->name);
        return 400;
    }
    // First pass: name, mode and type of each item. No value is judged until the whole list has
    // passed, so a bad type late in the list is reported ahead of a bad value early in it.
    for (int i = 0; set_list[i] != NULL; i++) {
        param_value_model_t *item = set_list[i];
        param_t *param = param_list_find(params, item->name);
        if (param == NULL) {
            *out_message = sprintf_alloc("Unrecognized parameter: '%s'", item->name);
            return 400;
        }
        // Only the read-only mode is refused; a write-only parameter passes.
        if (param->mode == PARAM_MODE_R) {
            *out_message = sprintf_alloc("Parameter '%s' is not writeable", item->name);
            return 400;
        }
        const VALUE_TYPE expected = param_get_value_type(param);
        if (item->value_type == expected) {
            continue;
        }
        // The one conversion allowed. It changes the caller's item in place, before the second
        // pass picks the callback's pointer by item type, so the callback of a float parameter
        // gets a float. The change stays even if a later item is refused.
        if (item->value_type == VALUE_TYPE_INTEGER && expected == VALUE_TYPE_FLOAT) {
            const float as_float = (float)item->value.int_value;
            item->value_type = VALUE_TYPE_FLOAT;
            item->value.float_value = as_float;
            continue;
        }
        *out_message = sprintf_alloc("Incorrect value type for parameter '%s': %s. Expected: %s",
                                     item->name, param_get_value_type_name(item->value_type),
                                     param_get_value_type_name(expected));
        return 400;
    }
    // Second pass: values. The lookup needs no NULL check, since the first pass has returned for
    // any name that is not in the list.
    for (int i = 0; set_list[i] != NULL; i++) {
        param_value_model_t *item = set_list[i];
        param_t *param = param_list_find(params, item->name);
        // A real too large for a float arrives as infinity; no controller
        // register can hold it, so it is refused before the kind's check.
        const bool finite =
            item->value_type != VALUE_TYPE_FLOAT || isfinite(item->value.float_value);
        if (!finite || !value_accepted(param, item)) {
            *out_message = invalid_value_message(item);
            return 400;
        }
    }
    return 0;
}

extern "C" bool set_list_contains(param_value_model_t **set_list, const char *name) {
    return find_slot(set_list, name) >= 0;
}

extern "C" int get_param_new_value(param_value_model_t **set_list, const char *name, double *out) {
    const param_value_model_t *item = find_item(set_list, name);
    if (item == NULL) {
        // *out is left untouched on this and the wrong-type return, so a caller may preset it, as
        // check_increasing_3 does with current values.
        return PARAM_ERR_NOT_FOUND;
    }
    switch (item->value_type) {
        case VALUE_TYPE_INTEGER:
            *out = item->value.int_value;
            return 0;
        case VALUE_TYPE_FLOAT:
            *out = item->value.float_value;
            return 0;
        default:
            log_message(LOG_ERR, "%s: Error: unsupported value type: %s", __func__,
                        param_get_value_type_name(item->value_type));
            return PARAM_ERR_WRONG_TYPE;
    }
}

extern "C" int get_param_new_string(param_value_model_t **set_list, const char *name, char **out) {
    const param_value_model_t *item = find_item(set_list, name);
    if (item == NULL) {
        return PARAM_ERR_NOT_FOUND;
    }
    if (item->value_type != VALUE_TYPE_STRING) {
        log_message(LOG_ERR, "%s: Error: unsupported value type: %s", __func__,
                    param_get_value_type_name(item->value_type));
        return PARAM_ERR_WRONG_TYPE;
    }
    *out = strdup(item->value.string_value != NULL ? item->value.string_value : "");
    return *out != NULL ? 0 : PARAM_ERR_OOM;
}

extern "C" int get_param_old_value(param_t *param, double *out) {
    param_error_t err;
    // The parameter's declared type selects the typed read. Other types return before any read, so
    // they report the wrong type even when nothing has been loaded.
    const VALUE_TYPE value_type = param_get_value_type(param);
    if (value_type == VALUE_TYPE_INTEGER) {
        int32_t value = 0;
        err = param_read_int(param, &value);
        *out = value;
    } else if (value_type == VALUE_TYPE_FLOAT) {
        float value = 0.0f;
        err = param_read_float(param, &value);
        *out = value;
    } else {
        log_message(LOG_ERR, "%s: Error: unsupported value type: %s", __func__,
                    param_get_value_type_name(value_type));
        return PARAM_ERR_WRONG_TYPE;
    }
    // The error is logged here but *out has been assigned regardless, so only the return code
    // tells whether the number means anything.
    if (err != PARAM_ERR_NONE) {
        log_message(LOG_ERR, "%s: Error while reading value of '%s': %s", __func__, param->name,
                    param_error_string(err));
    }
    return err;
}

extern "C" void set_list_order_2(param_value_model_t **set_list, const char *a, const char *b) {
    put_before(set_list, a, b);
}

extern "C" void set_list_order_3(param_value_model_t **set_list, const char *a, const char *b,
                                 const char *c) {
    // Three exchanges on the pairs a-b, a-c, b-c sort the items that are present: the first two
    // bring a to the front, the last settles b and c. The pair order matters, since a must be in
    // place before the rest is compared.
    put_before(set_list, a, b);
    put_before(set_list, a, c);
    put_before(set_list, b, c);
}

extern "C" void set_list_order_4(param_value_model_t **set_list, const char *a, const char *b,
                                 const char *c, const char *d) {
    // The same scheme with six pairs: a is settled against the other three, then b against c and
    // d, then c against d. For d, c, b, a the steps give b, c, d in turn their places behind a,
    // ending in a, b, c, d.
    put_before(set_list, a, b);
    put_before(set_list, a, c);
    put_before(set_list, a, d);
    put_before(set_list, b, c);
    put_before(set_list, b, d);
    put_before(set_list, c, d);
}

extern "C" device_error_t check_increasing_2(param_value_model_t **set_list, device_t *dev,
                                             const char *low, const char *high) {
    if (!set_list_contains(set_list, low) || !set_list_contains(set_list, high)) {
        return DEVICE_OK;
    }
    param_t *low_param = param_list_find(dev->params, low);
    param_t *high_param = param_list_find(dev->params, high);
    if (low_param == NULL || high_param == NULL) {
        log_message(LOG_ERR, "%s: Parameter '%s' or '%s' not found", __func__, low, high);
        return DEVICE_ERR_MISSING_PARAM;
    }
    double old_low, old_high, new_low, new_high;
    if (!read_old(dev, low_param, &old_low) || !read_old(dev, high_param, &old_high) ||
        !read_new(dev, set_list, low, &new_low) || !read_new(dev, set_list, high, &new_high)) {
        return DEVICE_ERR_PARAM;
    }
    // Equal values pass, as the required order is low <= high. This comes before any exchange, so
    // a refused list keeps its order.
    if (new_low > new_high) {
        log_message(LOG_WARNING, kHigherWarning, __func__, low, new_low, high, new_high);
        return DEVICE_ERR_PARAM;
    }
    // Going up past the old upper value, high must be written first. From 100/120 to 130/150,
    // writing low first would leave 130 above 120 on the controller; high first gives 100/150,
    // then 130/150.
    if (new_low > old_high) {
        set_list_order_2(set_list, high, low);
    } else if (new_high < old_low) {
        set_list_order_2(set_list, low, high);
    }
    return DEVICE_OK;
}

extern "C" device_error_t check_increasing_3(param_value_model_t **set_list, device_t *dev,
                                             const char *a, const char *b, const char *c) {
    const bool has_a = set_list_contains(set_list, a);
    const bool has_b = set_list_contains(set_list, b);
    const bool has_c = set_list_contains(set_list, c);
    if (!has_a && !has_b && !has_c) {
        return DEVICE_OK;
    }
    // One listed name is enough to need all three parameters, because the absent ones take part
    // with their current values.
    param_t *pa = param_list_find(dev->params, a);
    param_t *pb = param_list_find(dev->params, b);
    param_t *pc = param_list_find(dev->params, c);
    if (pa == NULL || pb == NULL || pc == NULL) {
        log_message(LOG_ERR, "%s: Parameter '%s' or '%s' or '%s' not found", __func__, a, b, c);
        return DEVICE_ERR_MISSING_PARAM;
    }
    double old_a, old_b, old_c;
    if (!read_old(dev, pa, &old_a) || !read_old(dev, pb, &old_b) || !read_old(dev, pc, &old_c)) {
        return DEVICE_ERR_PARAM;
    }
    // Starting from the current values and overwriting those that are listed gives the state after
    // the write, which is what has to be in order.
    double value_a = old_a, value_b = old_b, value_c = old_c;
    if ((has_a && !read_new(dev, set_list, a, &value_a)) ||
        (has_b && !read_new(dev, set_list, b, &value_b)) ||
        (has_c && !read_new(dev, set_list, c, &value_c))) {
        return DEVICE_ERR_PARAM;
    }
    if (value_a > value_b) {
        // The warning names an item the client sent. With a = 10 on the controller and only b = 5
        // in the list, it says that b is lower than a, not that a is higher than b.
        if (has_a) {
            log_message(LOG_WARNING, kHigherWarning, __func__, a, value_a, b, value_b);
        } else {
            log_message(LOG_WARNING, kLowerWarning, __func__, b, value_b, a, value_a);
        }
        return DEVICE_ERR_PARAM;
    }
    if (value_b > value_c) {
        if (has_b) {
            log_message(LOG_WARNING, kHigherWarning, __func__, b, value_b, c, value_c);
        } else {
            log_message(LOG_WARNING, kLowerWarning, __func__, c, value_c, b, value_b);
        }
        return DEVICE_ERR_PARAM;
    }
    // If the current values are in order, this condition and the next cannot both hold. From
    // 10/20/30 to 25/35/45, 25 > 20, so c goes first, then b, then a. To 4/8/12, 12 < 20, so a
    // goes first. When neither holds, each new value fits between its old neighbours and any write
    // order works.
    if (value_a > old_b || value_b > old_c) {
        set_list_order_3(set_list, c, b, a);
    } else if (value_c < old_b || value_b < old_a) {
        set_list_order_3(set_list, a, b, c);
    }
    return DEVICE_OK;
}

extern "C" int get_param_confirmed_value(device_t *dev, param_t *param, double *out) {
    const uint32_t address = param->register_address;
    // Without a device, a controller link or a register address there is nothing to ask, and the
    // value already held by the parameter is used.
    if (dev != NULL && dev->bic != NULL && address != 0) {
        // The range is inclusive at both ends, so the same address twice means one register. The
        // result is only a success or failure; the number itself reaches the parameter through
        // param_load below.
        if (bic_confirm_range(dev->bic, address, address) != BIC_OK) return PARAM_ERR_BIC;
        // Another parameter's read may have brought the register since this
        // one was last loaded.
        const param_error_t err = param_load(param, dev);
        if (err != PARAM_ERR_NONE) return err;
    }
    return get_param_old_value(param, out);
}
