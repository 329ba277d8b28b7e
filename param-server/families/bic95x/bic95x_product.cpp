/*
 * bic95x_product.cpp - lookups over the generated 95x product tables (see
 * bic95x_product.h).
 */
#include "bic95x_product.h"

extern "C" uint16_t bic95x_word_value(bic95x_word_role_t role, uint16_t reg) {
    for (size_t i = 0; i < bic95x_word_count; i++) {
        if (bic95x_words[i].role == role && bic95x_words[i].reg == reg)
            return bic95x_words[i].value;
    }
    return 0;
}
