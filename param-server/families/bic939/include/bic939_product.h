/*
 * bic939_product.h - product data of the BIC 939 controller family: the
 * Boiler-ID patterns that tell the model, with one sample ID per pattern,
 * and the command words the controller requires in its command registers.
 *
 * The tables are generated from data/bic939_product.tsv into
 * bic939_product_gen.cpp (library kest_family_bic939). The simulated
 * controller keeps its own samples and words (fixtures/bic-sim/data/), so
 * a wrong row here fails the family's tests. Constant data; any thread.
 */
#ifndef KEST_FAMILIES_BIC939_PRODUCT_H
#define KEST_FAMILIES_BIC939_PRODUCT_H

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
} bic939_id_row_t;

typedef enum {
    BIC939_WORD_RESET_LOCKOUT,
    BIC939_WORD_CLEAR_COUNTERS,
    BIC939_WORD_CLEAR_ERROR_HISTORY,
    BIC939_WORD_CLEAR_BLOCK_HISTORY,
    BIC939_WORD_CLEAR_SERVICE_NOTIFICATION,
    BIC939_WORD_CLEAR_FLUE_GRADIENT,
    BIC939_WORD_BOILER_ON,
    BIC939_WORD_BOILER_OFF,
    BIC939_WORD_PROGRAM_BOILER
} bic939_word_role_t;

/* A command word: the value the controller requires in reg for role. */
typedef struct {
    bic939_word_role_t role;
    uint16_t reg;
    uint16_t value;
} bic939_word_t;

extern const bic939_id_row_t bic939_id_rows[];
extern const size_t bic939_id_row_count;
extern const bic939_word_t bic939_words[];
extern const size_t bic939_word_count;

/* The word of a role (every role has one). */
const bic939_word_t *bic939_word(bic939_word_role_t role);

/* The sample Boiler ID of a model, NULL for a model without a row. */
const char *bic939_sample_id(int model);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_BIC939_PRODUCT_H */
