/*
 * bic938_params.h - the parameter list of the BIC 938 family as data:
 * bic938_params_gen.cpp (generated from data/bic938_params.tsv) holds the
 * lockout lookup and one row per parameter in list order;
 * bic938_params.cpp turns each row into a parameter with its kind's
 * constructor. Built once, on the main thread, while the device is
 * created.
 */
#ifndef KEST_FAMILIES_BIC938_PARAMS_H
#define KEST_FAMILIES_BIC938_PARAMS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "bic.h"
#include "encoders.h"
#include "param.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    BIC938_ROW_CONST,
    BIC938_ROW_MODEL,
    BIC938_ROW_SCALED,
    BIC938_ROW_INT,
    BIC938_ROW_MULTI_INT,
    BIC938_ROW_TEMP,
    BIC938_ROW_TEMP_DIFF,
    BIC938_ROW_TEMP_CLAMPED,
    BIC938_ROW_FLAG,
    BIC938_ROW_EQUALS,
    BIC938_ROW_BIT,
    BIC938_ROW_BIT_TEXT,
    BIC938_ROW_THRESHOLD,
    BIC938_ROW_LOOKUP,
    BIC938_ROW_STORE_TEXT,
    BIC938_ROW_DIFFERENCE,
    BIC938_ROW_RESETTABLE,
    BIC938_ROW_POWER_FRACTION,
    BIC938_ROW_BOILER_ID,
    BIC938_ROW_BOILER_DATE,
    BIC938_ROW_BLOCK_CODE,
    BIC938_ROW_BLOCK_REASON,
    BIC938_ROW_BOILER_STATUS,
    BIC938_ROW_STATUS_RAW,
    BIC938_ROW_ACTIVE_SETBACK,
    BIC938_ROW_SLAVE_DEMAND,
    BIC938_ROW_CASCADE_INFO,
    BIC938_ROW_MEMBER_TYPE,
    BIC938_ROW_MEMBER_SIZE,
    BIC938_ROW_HISTORY_DATE,
    BIC938_ROW_BOILER_DEMAND,
    BIC938_ROW_PUMP_MODE,
    BIC938_ROW_MODULATION,
    BIC938_ROW_TARGET_MODULATION,
    BIC938_ROW_SETBACK_SKIP
} bic938_row_kind_t;

/* One parameter definition. Which fields a kind reads:
 *   reg, part, bit, count  the register field (0 with bit -1: none), the
 *                          byte or bit, the number of registers
 *   scale                  scaled rows
 *   num1, num2             on/off raw values, threshold, member or skip bit
 *   fnum1, fnum2           clamp minimum and maximum
 *   text1, text2           constant, default or clear/set texts; the
 *                          counter, the two keys of a difference or fraction
 *   flag                   blank allowed, raises events */
typedef struct {
    const char *key;
    bic938_row_kind_t kind;
    PARAM_MODE mode;
    PARAM_TYPE type;
    const char *units;
    uint32_t reg;
    register_part_t part;
    int bit;
    uint32_t count;
    float scale;
    int32_t num1;
    int32_t num2;
    float fnum1;
    float fnum2;
    const char *text1;
    const char *text2;
    bool flag;
    const string_lookup_t *lookup;
    size_t lookup_rows;
    uint16_t id;
    param_encode_fn_t encode;
} bic938_param_row_t;

extern const bic938_param_row_t bic938_param_rows[];
extern const size_t bic938_param_row_count;

/* A new parameter from a row (earlier rows of list are its operands). */
param_error_t bic938_param_from_row(const bic938_param_row_t *row, param_list_t list,
                                    param_t **out);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_BIC938_PARAMS_H */
