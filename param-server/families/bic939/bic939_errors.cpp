/*
 * bic939_errors.cpp - the lockout and block texts of the BIC 939 family.
 *
 * The tables come from data/bic939_texts.tsv (bic939_texts_gen.cpp): one
 * lockout set per group of models, each written out in full, the block
 * texts and the reason texts of block events. Each builder stores one set
 * and returns the OR of the statuses of its device_set_error_message calls.
 */
#include <stddef.h>

#include "bic939.h"
#include "bic939_texts_gen.h"

namespace {

template <size_t N>
device_error_t store(device_t *dev, error_type_t type, const family_text_t (&texts)[N]) {
    int status = 0;
    for (const family_text_t &t : texts)
        status |= device_set_error_message(dev, type, t.code, t.message, t.description);
    return (device_error_t)status;
}

}  // namespace

extern "C" {

device_error_t bic939_set_block_codes(device_t *dev) {
    return store(dev, ERROR_TYPE_BLOCK, bic939_block_texts);
}

const char *bic939_event_block_reason_text(int code) {
    for (const family_text_t &t : bic939_event_block_reasons) {
        if (t.code == code) return t.message;
    }
    return NULL;
}

device_error_t bic939_set_error_codes(device_t *dev) {
    return store(dev, ERROR_TYPE_LOCKOUT, bic939_base_lockout_texts);
}

device_error_t bic939_set_tarnel_df_error_codes(device_t *dev) {
    return store(dev, ERROR_TYPE_LOCKOUT, bic939_tarnel_df_lockout_texts);
}

device_error_t bic939_set_tarnel_df_ebbrin_error_codes(device_t *dev) {
    return store(dev, ERROR_TYPE_LOCKOUT, bic939_tarnel_df_ebbrin_lockout_texts);
}

device_error_t bic939_set_tarnel_sf_error_codes(device_t *dev) {
    return store(dev, ERROR_TYPE_LOCKOUT, bic939_tarnel_sf_lockout_texts);
}

device_error_t bic939_set_brannic_error_codes(device_t *dev) {
    return store(dev, ERROR_TYPE_LOCKOUT, bic939_brannic_lockout_texts);
}

device_error_t bic939_set_morvath_error_codes(device_t *dev) {
    return bic939_set_brannic_error_codes(dev);
}

}  // extern "C"
