/*
 * bic938_product.h - product data of the BIC 938 controller family: the
 * Boiler-ID patterns that tell the model (one sample ID per pattern), the
 * lockout-reset sequence, and the limit rules the controller applies to
 * the registers of its settings tables, with the table checksum.
 *
 * The tables are generated from data/bic938_product.tsv and
 * data/bic938_params.tsv into bic938_product_gen.cpp and
 * bic938_rules_gen.cpp (library kest_family_bic938). The simulated
 * controller keeps its own copy (fixtures/bic-sim/data/), so a wrong row
 * here fails the family's tests. Constant data and pure functions; any
 * thread.
 */
#ifndef KEST_FAMILIES_BIC938_PRODUCT_H
#define KEST_FAMILIES_BIC938_PRODUCT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One Boiler-ID row: the model of the first row whose POSIX extended
 * pattern matches, and a sample ID that this row matches first. */
typedef struct {
    int model;
    const char *pattern;
    const char *sample;
} bic938_id_row_t;

/* One word of the lockout-reset sequence and the register it goes to. */
typedef struct {
    uint16_t reg;
    uint16_t value;
} bic938_word_t;

/* A limit rule {check type, a, b}. Types 1-4 compare unsigned, 5-8 as
 * signed 16-bit numbers: 1/5 a & 0xFFFF .. a >> 16; 2/6 cell a .. b & 0xFFFF;
 * 3/7 a & 0xFFFF .. cell b; 4/8 cell a .. cell b. A cell bound is the
 * current value of the register whose address the field holds. Type 0
 * always passes; any other type fails. */
typedef struct {
    uint32_t type;
    uint32_t a;
    uint32_t b;
} bic938_range_check_t;

/* The rules of one table, one per register from first to last. slow_index
 * is the table's slow range (5 for the table spanning slow rows 4 and 5). */
typedef struct {
    int slow_index;
    uint16_t first;
    uint16_t last;
    const bic938_range_check_t *rules;
    size_t count;
} bic938_rule_table_t;

extern const bic938_id_row_t bic938_id_rows[];
extern const size_t bic938_id_row_count;
extern const bic938_word_t bic938_lockout_reset_words[];
extern const size_t bic938_lockout_reset_word_count;
extern const bic938_rule_table_t bic938_rule_tables[];
extern const size_t bic938_rule_table_count;

/* The sample Boiler ID of a model's first row, NULL for another model. */
const char *bic938_sample_id(int model);

/* The rule table of a slow-range index (3, 5, 6, 9), or NULL. */
const bic938_rule_table_t *bic938_rule_table(int slow_index);

/* The rule of a register offset within the table of slow_index; NULL when
 * the table has no rule there (no table, or offset past its end). */
const bic938_range_check_t *bic938_rule_at(int slow_index, uint32_t offset);

/* Current value of register reg for a cell bound. */
typedef uint16_t (*bic938_cell_fn)(void *context, uint32_t reg);

/* 1 when v breaks the rule, 0 when it passes; -1 for an unknown check type
 * (the caller counts it as broken). */
int bic938_rule_broken(const bic938_range_check_t *rule, uint16_t v, bic938_cell_fn cell,
                       void *context);

/* The checksum a table's CRC register holds: CRC-16/MODBUS over count
 * registers, each register's low byte first. */
uint16_t bic938_table_crc(const uint16_t *registers, size_t count);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_BIC938_PRODUCT_H */
