/*
 * param_kinds.h - the parameter kinds: constructors that create a param_t,
 * attach a small storage record and install the kind's load, store,
 * validate and free callbacks.
 *
 * Kinds read controller registers from the link's register cache and write
 * them through its queue at priority 1 (param_kinds_register.cpp,
 * param_kinds_lookup.cpp), keep values in the local store
 * (param_kinds_store.cpp), hold them in memory or compute them from other
 * parameters (param_kinds_memory.cpp). The device layer and the controller
 * families declare their parameter lists with these constructors; the 95x
 * family also uses the register checks and replace_string.
 *
 * Every constructor takes the name first and the place of the new
 * parameter last, returns a param_error_t and leaves NULL behind on any
 * failure (1 no memory, 2 bad argument; some kinds give 6 or 10 as noted).
 * Callbacks run under the parameter's recursive mutex on whichever thread
 * loads or writes it. A value that does not fit its register (width or
 * sign), or a float that is not finite, is refused with
 * PARAM_ERR_OUT_OF_RANGE before anything is written.
 */
#ifndef KEST_PARAM_KINDS_H
#define KEST_PARAM_KINDS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "bic.h"
#include "device.h"
#include "encoders.h"
#include "param.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Storage records --------------------------------------------------------
 * Owned by the parameter (param->storage). Which record a parameter holds
 * follows from the kind's callbacks; code outside the kinds never casts
 * param->storage itself. */

typedef struct {
    uint32_t register_address;
    register_part_t part;
} simple_int_bic_storage_t;

typedef struct {
    uint32_t register_address;
    register_part_t part;
    float scale;
    float offset; /* 0 for scaled_bic */
    uint8_t is_signed;
} scaled_bic_storage_t;

typedef struct {
    uint32_t *addresses; /* owned copy */
    int16_t address_count;
    register_part_t part;
    float scale;
    float offset;
    uint8_t is_signed;
    uint8_t check_consistency;
} scaled_bic_multiwrite_storage_t;

typedef struct {
    uint32_t first_register;
    uint32_t register_count;
    register_part_t part;
    uint8_t is_signed;
    float scale;
} scaled_multi_register_bic_storage_t;

typedef struct {
    uint32_t first_register;
    uint32_t register_count;
    register_part_t part;
} multi_register_int_bic_storage_t;

typedef struct {
    param_t *param1; /* owned inner scaled_bic parameters */
    param_t *param2;
} scaled_difference_bic_storage_t;

typedef struct {
    uint32_t register_address;
    register_part_t part;
    const string_lookup_t *table; /* not owned */
    size_t row_count;
    const char *default_text; /* not owned, may be NULL */
} string_lookup_bic_storage_t;

typedef struct {
    uint32_t *addresses; /* owned copy */
    int16_t address_count;
    register_part_t part;
    const string_lookup_t *table; /* not owned */
    size_t row_count;
    const char *default_text; /* not owned, may be NULL */
} multiwrite_string_lookup_bic_storage_t;

typedef struct {
    uint32_t register_address;
    uint8_t bit;
    bool inverted;
} bit_bool_bic_storage_t;

typedef struct {
    uint32_t register_address;
    register_part_t part;
    uint8_t on_value;
    uint8_t off_value;
} equals_bool_bic_storage_t;

typedef struct {
    uint32_t register_address;
    register_part_t part;
    bool is_signed;
    int32_t threshold;
} threshold_bool_bic_storage_t;

typedef struct {
    uint32_t register_address;
    uint8_t bit;
    char *clear_text; /* owned */
    char *set_text;   /* owned */
} bit_string_bic_storage_t;

typedef struct {
    uint32_t register_address;
    uint8_t bit;
    float clear_value;
    float set_value;
} power_bit_bic_storage_t;

typedef struct {
    uint32_t register_address;
    register_part_t part;
    error_type_t error_type;
} error_message_lookup_bic_storage_t;

typedef struct {
    uint32_t first_register;
    uint32_t register_count;
} wide_string_bic_storage_t;

typedef struct {
    int32_t default_value;
} int_ls_storage_t;

typedef struct {
    float default_value;
} float_ls_storage_t;

typedef struct {
    uint8_t default_value;
} boolean_ls_storage_t;

typedef struct {
    char *default_text; /* owned copy, may be NULL */
    uint8_t blank_allowed;
} string_ls_storage_t;

typedef struct {
    const char *default_text; /* not copied */
    size_t choice_count;
    const char *const *choices; /* not copied */
} fixed_string_ls_storage_t;

typedef struct {
    param_t *first; /* not owned */
    param_t *second;
} numerical_pair_storage_t;

/* ---- Register-backed kinds ------------------------------------------------- */

param_error_t create_simple_int_bic_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                          const char *units, uint32_t register_address,
                                          register_part_t part, param_t **out);

/* value = scale * raw + offset; raw two's complement of its width when signed. */
param_error_t create_scaled_bic_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                      const char *units, uint32_t register_address,
                                      register_part_t part, bool is_signed, float scale,
                                      param_t **out);
param_error_t create_scaled_offset_bic_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                             const char *units, uint32_t register_address,
                                             register_part_t part, bool is_signed, float scale,
                                             float offset, param_t **out);

/* Loads from the first address; a store writes every address. With
 * consistency checking, differing addresses mark the value unknown. */
param_error_t create_scaled_bic_multiwrite_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                                 const char *units, const uint32_t *addresses,
                                                 int16_t count, register_part_t part,
                                                 bool is_signed, float scale,
                                                 bool check_consistency, param_t **out);
param_error_t create_scaled_offset_bic_multiwrite_param(const char *name, PARAM_MODE mode,
                                                        PARAM_TYPE type, const char *units,
                                                        const uint32_t *addresses, int16_t count,
                                                        register_part_t part, bool is_signed,
                                                        float scale, float offset,
                                                        bool check_consistency, param_t **out);

/* count registers (or one byte of each), most significant first. */
param_error_t create_scaled_multi_register_bic_param(const char *name, PARAM_MODE mode,
                                                     PARAM_TYPE type, const char *units,
                                                     uint32_t first_register, uint32_t count,
                                                     register_part_t part, bool is_signed,
                                                     float scale, param_t **out);
param_error_t create_multi_register_int_bic_param(const char *name, PARAM_MODE mode,
                                                  const char *units, uint32_t first_register,
                                                  uint32_t count, register_part_t part,
                                                  param_t **out);

/* Read-only: signed scale * register 1 minus signed scale * register 2. */
param_error_t create_scaled_difference_bic_param(const char *name, PARAM_TYPE type,
                                                 const char *units, uint32_t register1,
                                                 register_part_t part1, uint32_t register2,
                                                 register_part_t part2, float scale, param_t **out);

/* Text kinds over a code table (not copied; it must outlive the parameter). */
param_error_t create_string_lookup_bic_param(const char *name, PARAM_MODE mode,
                                             uint32_t register_address, register_part_t part,
                                             const string_lookup_t *table, size_t row_count,
                                             const char *default_text, param_t **out);
param_error_t create_multiwrite_string_lookup_bic_param(const char *name, PARAM_MODE mode,
                                                        const uint32_t *addresses, int16_t count,
                                                        register_part_t part,
                                                        const string_lookup_t *table,
                                                        size_t row_count, const char *default_text,
                                                        param_t **out);

param_error_t create_bit_bool_bic_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                        uint32_t register_address, uint8_t bit, bool inverted,
                                        param_t **out);
param_error_t create_bit_string_bic_param(const char *name, PARAM_MODE mode,
                                          uint32_t register_address, uint8_t bit,
                                          const char *clear_text, const char *set_text,
                                          param_t **out);
param_error_t create_equals_bool_bic_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                           uint32_t register_address, register_part_t part,
                                           uint8_t on_value, uint8_t off_value, param_t **out);
param_error_t create_flag_bool_bic_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                         uint32_t register_address, register_part_t part,
                                         param_t **out);
/* No store: true when the part is at least the threshold. */
param_error_t create_threshold_bool_bic_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                              uint32_t register_address, register_part_t part,
                                              bool is_signed, int32_t threshold, param_t **out);
/* Read-only percent ("%"): one of two values by a bit. */
param_error_t create_power_bit_bic_param(const char *name, PARAM_MODE mode,
                                         uint32_t register_address, uint8_t bit, float clear_value,
                                         float set_value, param_t **out);
/* Read-only text: the device's lockout or block text of the code. */
param_error_t create_error_message_lookup_bic_param(const char *name, error_type_t error_type,
                                                    uint32_t register_address, register_part_t part,
                                                    param_t **out);
/* Read-only text from the low bytes of count registers. */
param_error_t create_wide_string_bic_param(const char *name, PARAM_MODE mode,
                                           uint32_t first_register, uint32_t count, param_t **out);
param_error_t create_serial_number_bic_param(const char *name, uint32_t first_register,
                                             param_t **out);

/* ---- Local-store kinds (value kept under the parameter's name) --------------- */

param_error_t create_int_ls_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                  const char *units, int32_t default_value, param_t **out);
param_error_t create_float_ls_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                    const char *units, float default_value, param_t **out);
param_error_t create_boolean_ls_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                      bool default_value, param_t **out);
param_error_t create_string_ls_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                     const char *units, const char *default_text,
                                     bool blank_allowed, param_t **out);
/* The choices and the default are not copied; the default must be a choice. */
param_error_t create_fixed_string_ls_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                           const char *units, const char *const *choices,
                                           size_t choice_count, const char *default_text,
                                           param_t **out);
/* Read-only integer: the number of stored events (the sentinel included). */
param_error_t create_event_count_ls_param(const char *name, param_t **out);

/* ---- In-memory and computed kinds ------------------------------------------ */

/* Hold the value last stored; loaded (and time-stamped) at creation. */
param_error_t create_runtime_int_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                       const char *units, int32_t initial, param_t **out);
param_error_t create_runtime_bool_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                        const char *units, bool initial, param_t **out);
param_error_t create_runtime_string_param(const char *name, PARAM_MODE mode, PARAM_TYPE type,
                                          const char *units, const char *initial, param_t **out);
param_error_t create_static_float_param(const char *name, PARAM_TYPE type, const char *units,
                                        float value, param_t **out);
param_error_t create_static_string_param(const char *name, const char *text, param_t **out);
/* Read-only texts: the device's model name, the link's serial device path. */
param_error_t create_boiler_model_param(const char *name, param_t **out);
param_error_t create_bic_path_param(const char *name, param_t **out);

/* Read-only, computed by load from two parameters that the caller keeps;
 * type and units of the first (a temperature becomes temperature-diff). */
param_error_t create_numerical_pair_param(const char *name, param_t *first, param_t *second,
                                          param_load_fn_t load, param_t **out);
param_error_t create_numerical_pair_difference_param(const char *name, param_t *first,
                                                     param_t *second, param_t **out);
param_error_t create_numerical_pair_sum_param(const char *name, param_t *first, param_t *second,
                                              param_t **out);
/* The two loads of the pair kinds, for create_numerical_pair_param. */
param_error_t numerical_pair_difference_load(param_t *param, device_t *dev);
param_error_t numerical_pair_sum_load(param_t *param, device_t *dev);

/* ---- Batch-push encoders that read a kind's own table ---------------------------
 * (the others are in encoders.h). Both tell the kind of a parameter by its
 * callbacks, never by the bytes of its storage record. */

/* The code of the value (case-insensitive) in the parameter's own table: the
 * row's code for the string-lookup kinds (one or several addresses), the
 * position in the choice list for fixed_string_ls. Other kinds, or a type
 * other than text, give PARAM_ERR_WRONG_TYPE; a text not in the table
 * PARAM_ERR_LOOKUP. */
param_error_t encode_string_lookup(const param_t *param, param_value_t value, uint16_t *out);
/* bit_string_bic only: 1 when the value equals the set-bit text (ignoring
 * case), else 0. Other kinds give PARAM_ERR_WRONG_TYPE. */
param_error_t encode_bit_string(const param_t *param, param_value_t value, uint16_t *out);

/* ---- Register checks --------------------------------------------------------
 * status is PARAM_ERR_NONE, or PARAM_ERR_BIC when the register is not in the
 * cache (value is then 0). */

typedef struct {
    param_error_t status;
    uint32_t value;
} register_check_t;

/* value 1 when the cached register equals value. */
register_check_t check_register_equals(device_t *dev, uint32_t register_address, uint16_t value);
/* value 1 when the cached register is not 0. */
register_check_t check_register_nonzero(device_t *dev, uint32_t register_address);
/* value 1 when the cached register equals one of the values (0 for none). */
register_check_t check_register_in_list(device_t *dev, uint32_t register_address, size_t count,
                                        const uint16_t *values);
/* value: the cached 16-bit register. */
register_check_t get_register_value(device_t *dev, uint32_t register_address);

/* Replaces the heap text *field by a fresh copy of text (NULL for NULL),
 * freeing the old one; 1 when the copy cannot be made (*field is then NULL),
 * else 0. */
int replace_string(const char *text, char **field);

#ifdef __cplusplus
}
#endif

#endif /* KEST_PARAM_KINDS_H */
