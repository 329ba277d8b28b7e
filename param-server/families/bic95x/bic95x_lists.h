/*
 * bic95x_lists.h - the parameter lists of the 95x family.
 *
 * The lists are data: bic95x_params_gen.cpp (generated from
 * data/bic95x_params.tsv) holds the code tables and one row per key, in
 * list order, in three sections: the base list, the group-1 (Tarnel)
 * additions and the group-2 (Sorrelle Ulmar) additions. The outdoor reset
 * groups, the night-setback schedules and the tracked trims are rows of
 * their own that a family function expands. bic95x_lists.cpp turns a row
 * into a parameter through the generic kinds and those of bic95x_kinds.h.
 * Built once, on the main thread, while the device is created.
 */
#ifndef KEST_FAMILIES_BIC95X_LISTS_H
#define KEST_FAMILIES_BIC95X_LISTS_H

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
    BIC95X_ROW_CONST,       /* text1 fixed text */
    BIC95X_ROW_CONST_FLOAT, /* fnum1 fixed value */
    BIC95X_ROW_TEXT,        /* low bytes of count registers */
    BIC95X_ROW_MODEL,
    BIC95X_ROW_STORE_INT,   /* num1 default */
    BIC95X_ROW_STORE_FLOAT, /* fnum1 default */
    BIC95X_ROW_STORE_TEXT,  /* text1 default */
    BIC95X_ROW_STORE_BOOL,  /* num1 default */
    BIC95X_ROW_SCALED,      /* one register or part; several: mirrored */
    BIC95X_ROW_INT,
    BIC95X_ROW_MULTI, /* scaled over count registers */
    BIC95X_ROW_MULTI_INT,
    BIC95X_ROW_FLAG,
    BIC95X_ROW_EQUALS,     /* num1 on, num2 off */
    BIC95X_ROW_BIT,        /* flag: inverted */
    BIC95X_ROW_BIT_TEXT,   /* text1 clear, text2 set */
    BIC95X_ROW_LOOKUP,     /* text1 default; several registers: mirrored */
    BIC95X_ROW_SUM,        /* text1 + text2 */
    BIC95X_ROW_DIFFERENCE, /* text1 - text2, or registers reg - aux_reg */
    BIC95X_ROW_BLOCK_REASON,
    BIC95X_ROW_BLOCK_CODE,
    BIC95X_ROW_BOILER_DATE,
    BIC95X_ROW_HISTORY_DATE, /* flag: raises events */
    BIC95X_ROW_OR_UPDATING,  /* inner text1; registers: the inner's, mirrored */
    BIC95X_ROW_OUTDOOR,      /* a member of an outdoor reset group; aux_reg the
                                inner high temperature */
    BIC95X_ROW_CONTROLLING_SENSOR,
    BIC95X_ROW_INLET_DELAY,
    BIC95X_ROW_INTERNAL_BIC, /* aux_reg companion */
    BIC95X_ROW_POWER_BYTE,
    BIC95X_ROW_MEMBER_TYPE,
    BIC95X_ROW_MAX_OF_PAIR, /* text1, text2 */
    BIC95X_ROW_PUMP_MODE,   /* boiler-pump-mode or system-pump-mode by key */
    BIC95X_ROW_HW_TYPE,
    BIC95X_ROW_BAS_DUAL,
    BIC95X_ROW_BOILER_ENABLE,
    BIC95X_ROW_BOILER_STATUS,
    BIC95X_ROW_STATUS_RAW,
    BIC95X_ROW_LOCKOUT_CODE,
    BIC95X_ROW_LOCKOUT_REASON,
    BIC95X_ROW_FIRMWARE_VERSION,
    BIC95X_ROW_RESETTABLE, /* counter text1 */
    BIC95X_ROW_RATIO,      /* low-water-cutoff-percentage */
    BIC95X_ROW_NSB,        /* a member of the night-setback schedules */
    BIC95X_ROW_ACTIVE_SETBACK,
    BIC95X_ROW_FUEL_TYPE,
    BIC95X_ROW_HEAT_DEMAND_MODE,   /* group 1 */
    BIC95X_ROW_TRIGGERS,           /* group 1 */
    BIC95X_ROW_BMS_ACTIVE,         /* group 1 */
    BIC95X_ROW_BMS_ENABLE_MODE,    /* group 1 */
    BIC95X_ROW_BMS_VOLTS,          /* group 1, register reg */
    BIC95X_ROW_BMS_MODE,           /* group 1 */
    BIC95X_ROW_HEAT_DEMAND_MODE_2, /* group 2 */
    BIC95X_ROW_TRIGGERS_2,
    BIC95X_ROW_BMS_ACTIVE_2,
    BIC95X_ROW_BMS_ENABLE_MODE_2,
    BIC95X_ROW_BMS_VOLTS_2,
    BIC95X_ROW_BMS_MODE_2,
    BIC95X_ROW_TRIM,        /* a tracked trim (num1 its default) */
    BIC95X_ROW_TRIM_CHANGED /* its "-changed" flag */
} bic95x_row_kind_t;

#define BIC95X_ROW_MAX_REGISTERS 4

/* One row of a list. Which fields a kind reads:
 *   regs, parts, bits      the registers with their part and bit (-1: none);
 *   reg_count              the first is the parameter's address, several
 *                          are mirrored or read together
 *   count                  consecutive registers from regs[0]
 *   scale, is_signed       scaled kinds (1.0 when the table leaves it blank)
 *   aux_reg                companion register
 *   num1, num2             store defaults, on/off values
 *   fnum1                  float default, const value
 *   text1, text2           texts, default texts, companion keys, prefix
 *   flag                   inverted bit, history events
 *   lookup                 code table */
typedef struct {
    const char *key;
    bic95x_row_kind_t kind;
    PARAM_MODE mode;
    PARAM_TYPE type;
    const char *units;
    uint32_t regs[BIC95X_ROW_MAX_REGISTERS];
    register_part_t parts[BIC95X_ROW_MAX_REGISTERS];
    int bits[BIC95X_ROW_MAX_REGISTERS];
    uint32_t reg_count;
    uint32_t count;
    float scale;
    bool is_signed;
    uint32_t aux_reg;
    int32_t num1;
    int32_t num2;
    float fnum1;
    const char *text1;
    const char *text2;
    bool flag;
    const string_lookup_t *lookup;
    size_t lookup_rows;
    uint16_t id;
    param_encode_fn_t encode;
} bic95x_param_row_t;

/* The sections of bic95x_param_rows, in list order. */
typedef enum {
    BIC95X_SECTION_BASE = 0,
    BIC95X_SECTION_TARNEL = 1,
    BIC95X_SECTION_SORRELLE_ULMAR = 2,
    BIC95X_SECTION_COUNT = 3
} bic95x_section_t;

typedef struct {
    size_t first_row;
    size_t row_count;
} bic95x_section_rows_t;

extern const bic95x_param_row_t bic95x_param_rows[];
extern const size_t bic95x_param_row_count;
extern const bic95x_section_rows_t bic95x_sections[BIC95X_SECTION_COUNT];

/* A lookup table of the data by its name (the key that uses it first);
 * NULL when there is none. */
const string_lookup_t *bic95x_lookup(const char *name, size_t *row_count);

/* Adds the parameters of one row to *list (one, or a group's members),
 * with the row's batch-push id and encoder; the first failure is
 * returned, the list keeps what was added before it. */
param_error_t bic95x_add_row(const bic95x_param_row_t *row, param_list_t *list);

/* The builders. Each group builder runs the base builder into the same
 * list first; the first failure empties the list and returns its code. */
param_error_t create_95x_param_list(param_list_t *list);
param_error_t create_95x_tarnel_param_list(param_list_t *list);         /* group 1 */
param_error_t create_95x_sorrelle_ulmar_param_list(param_list_t *list); /* group 2 */

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_BIC95X_LISTS_H */
