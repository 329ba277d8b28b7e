/*
 * bic95x_errors.cpp - the lockout and block texts of the 95x family: 80
 * lockout texts per model group (they differ in code 239) and the eight
 * block texts, which also serve the "block-reason" parameter. The tables
 * come from data/bic95x_texts.tsv (bic95x_texts_gen.cpp); the constructor
 * stores them in the device's error tables while it builds the device.
 */
#include <stddef.h>

#include "bic95x.h"
#include "bic95x_texts_gen.h"

static_assert(sizeof(bic95x_tarnel_lockout_texts) / sizeof(bic95x_tarnel_lockout_texts[0]) ==
                      BIC95X_LOCKOUT_TEXT_COUNT &&
                  sizeof(bic95x_sorrelle_ulmar_lockout_texts) /
                          sizeof(bic95x_sorrelle_ulmar_lockout_texts[0]) ==
                      BIC95X_LOCKOUT_TEXT_COUNT,
              "each group has all the lockout texts");

extern "C" {

const char *bic95x_block_reason_text(int code) {
    for (const bic95x_block_reason_t &row : bic95x_block_reasons) {
        if (row.code == code) return row.text;
    }
    return NULL;
}

device_error_t bic95x_set_error_codes(device_t *dev, bic95x_model_group_t group) {
    const family_text_t *texts = group == BIC95X_GROUP_SORRELLE_ULMAR
                                     ? bic95x_sorrelle_ulmar_lockout_texts
                                     : bic95x_tarnel_lockout_texts;
    device_error_t result = DEVICE_OK;
    for (size_t i = 0; i < BIC95X_LOCKOUT_TEXT_COUNT; i++) {
        device_error_t err = device_set_error_message(dev, ERROR_TYPE_LOCKOUT, texts[i].code,
                                                      texts[i].message, texts[i].description);
        if (err != DEVICE_OK) result = err;
    }
    return result;
}

device_error_t bic95x_set_block_codes(device_t *dev) {
    device_error_t result = DEVICE_OK;
    for (const bic95x_block_reason_t &row : bic95x_block_reasons) {
        device_error_t err =
            device_set_error_message(dev, ERROR_TYPE_BLOCK, row.code, row.text, NULL);
        if (err != DEVICE_OK) result = err;
    }
    return result;
}

}  // extern "C"
