/*
 * bic939_product.cpp - lookups over the generated product tables (see
 * bic939_product.h).
 */
#include "bic939_product.h"

// Both lookups scan a table from the start, so the first matching row wins; the result points into
// table data and is not the caller's to free.
extern "C" const bic939_word_t *bic939_word(bic939_word_role_t role) {
    for (size_t i = 0; i < bic939_word_count; i++) {
        if (bic939_words[i].role == role) return &bic939_words[i];
    }
    return NULL;
}

// A model without a row gives NULL, so callers must test the result before using it as a string.
extern "C" const char *bic939_sample_id(int model) {
    for (size_t i = 0; i < bic939_id_row_count; i++) {
        if (bic939_id_rows[i].model == model) return bic939_id_rows[i].sample;
    }
    return NULL;
}
