/*
 * param_kinds_base.h - the building blocks of parameter kinds, shared by the
 * param_kinds_*.cpp files and by the families' own kinds: creating a
 * parameter together with its storage record, reading and writing one part
 * of a cached register, and turning a numeric value into a raw register
 * number with the range checks that keep a value from being written
 * wrapped. C++ only.
 */
#ifndef KEST_PARAM_KINDS_BASE_H
#define KEST_PARAM_KINDS_BASE_H

#include <stddef.h>
#include <stdint.h>

#include "param_kinds.h"

namespace kinds {

/* param_create() plus a zero-filled storage record of storage_size bytes
 * (none for 0). With log_create_error the failure of param_create is logged
 * at debug level as caller's. On failure nothing is left behind. */
param_error_t create_with_storage(const char *caller, const char *name, PARAM_MODE mode,
                                  PARAM_TYPE type, const char *units, size_t storage_size,
                                  bool log_create_error, param_t **out);

/* Frees a half-made parameter and returns err (for constructor error paths). */
param_error_t abandon(param_t **param, param_error_t err);

/* create_with_storage() with the load callback set: the usual start of a
 * read kind's constructor. */
param_error_t create_loaded(const char *caller, const char *name, PARAM_MODE mode, PARAM_TYPE type,
                            const char *units, size_t storage_size, param_load_fn_t load,
                            param_t **out, bool log_create_error = false);

template <typename T>
T *storage_of(const param_t *param) {
    return static_cast<T *>(param->storage);
}

/* Parts other than the two bytes mean the whole register. */
inline bool part_is_word(register_part_t part) {
    return part != REGISTER_PART_MSB && part != REGISTER_PART_LSB;
}

inline unsigned part_bits(register_part_t part) { return part_is_word(part) ? 16 : 8; }

/* The link of the device, or NULL. */
bic_t *device_bic(device_t *dev);

/* Reads the part of a cached register (zero-extended). */
bic_error_t read_part(device_t *dev, uint32_t address, register_part_t part, uint16_t *raw);

/* Writes raw to the part: the whole register, or only that byte. */
bic_error_t write_part(device_t *dev, uint32_t address, register_part_t part, uint16_t raw);

/* Reads a whole cached register; PARAM_ERR_BIC when the link refuses. */
param_error_t read_word(device_t *dev, uint32_t address, uint16_t *out);

/* Reads count consecutive cached registers from first into out;
 * PARAM_ERR_BIC at the first one refused. */
param_error_t read_words(device_t *dev, uint32_t first, uint32_t count, uint16_t *out);

/* The text of the first of rows whose code equals code, or NULL. */
const char *lookup_text(const string_lookup_t *table, size_t rows, int code);

/* raw as a two's-complement number of the given width. */
int32_t sign_extend(uint32_t raw, unsigned bits);

/* The new value of a numeric store as a float, by the parameter's value
 * type: 2 for NULL, 6 for a value type other than integer or float. */
param_error_t numeric_input(const param_t *param, const void *value, float *out);

/* Checks that a raw number (before truncation toward zero) is finite and
 * that its truncation fits bits wide, signed or unsigned; the truncated value
 * goes to *out. Otherwise PARAM_ERR_OUT_OF_RANGE (logged for param). */
param_error_t raw_from_float(const param_t *param, double raw, unsigned bits, bool is_signed,
                             int64_t *out);

/* The raw register number of a scaled store: (value - offset) / scale,
 * rounded half to even for float parameters (truncated for integer ones),
 * then checked by raw_from_float for the width. The one rounding rule of
 * every scaled value. */
param_error_t scaled_raw(const param_t *param, const void *value, float scale, float offset,
                         unsigned bits, bool is_signed, int64_t *raw);

/* Sets float_value and int_value (the float truncated toward zero). */
void set_numeric(param_t *param, float value);

/* Replaces string_value by a copy of text; PARAM_ERR_OOM when it fails. */
param_error_t set_text(param_t *param, const char *text);

/* Case-insensitive comparison of two texts; NULL equals only NULL. */
bool text_equals_ignore_case(const char *a, const char *b);

/* The value type of the parameter's PARAM_TYPE. */
VALUE_TYPE value_type_of(const param_t *param);

/* The choice list of a fixed_string_ls parameter (told by its load
 * callback); false for every other kind. */
bool fixed_string_choices(const param_t *param, const char *const **choices, size_t *count);

/* Copies count addresses into a new array (NULL when out of memory). */
uint32_t *copy_addresses(const uint32_t *addresses, int16_t count);

}  // namespace kinds

#endif /* KEST_PARAM_KINDS_BASE_H */
