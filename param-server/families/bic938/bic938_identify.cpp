/*
 * bic938_identify.cpp - the model of a BIC 938 controller: its Boiler ID
 * and system flags (see bic938.h).
 */
#include <stdlib.h>
#include <syslog.h>

#include "bic938.h"
#include "bic938_private.h"
#include "bic938_product.h"
#include "family_registers.h"

namespace {

constexpr uint32_t id_first = 0x001E;
constexpr uint32_t id_last = 0x003B;
// Must match the register span: 0x001E to 0x003B is 30 registers of two bytes each.
constexpr uint32_t id_bytes = 60;
constexpr uint32_t system_flags_register = 0x042C;
constexpr uint16_t water_heater_bit = 1u << 0;
constexpr uint16_t combi_bit = 1u << 6;

}  // namespace

// Returns a model number from 1 to 8, 0 for a boiler that is not of this family, or
// DEVICE_IDENTIFY_UNSURE when the link gave no clear answer. The Boiler ID picks a provisional
// model and the system flags then settle it.
int bic938_identify(device_t *dev, const char *func) {
    bic_t *bic = dev->bic;
    char *id = NULL;
    int model = 0;
    bic_error_t err = bic_load_range_normal(bic, id_first, id_last);
    if (err != BIC_OK) {
        log_message(LOG_ERR, "%s: BIC error while fetching boiler ID, probably not a 938 boiler",
                    func);
        model = family_identify_failed_read(bic, err);
    } else if (bic_read_string(bic, id_first, id_bytes, BIC_STRING_ORDER_LOW_FIRST, &id) !=
                   BIC_OK ||
               id == NULL) {
        log_message(LOG_INFO, "%s: Could not get Boiler ID; doesn't appear to be a 938 boiler",
                    func);
    } else {
        model = match_938_boiler_id(id);
        if (model == 0) log_message(LOG_INFO, "%s: Boiler ID '%s' not recognized", func, id);
    }
    // This outcome comes from the failed load, where id is still NULL, so there is nothing to
    // release.
    if (model == DEVICE_IDENTIFY_UNSURE) {
        log_message(LOG_WARNING, "%s: No answer to the identification; may be a BIC 938 boiler",
                    func);
        return model;
    }
    if (model == 0) {
        free(id);
        log_message(LOG_INFO, "%s: Doesn't appear to be a BIC 938 boiler", func);
        return 0;
    }
    uint16_t flags = 0;
    // The flags lie outside the ID range loaded above and need their own request. It is made after
    // the ID has matched, so a foreign device is not asked for it.
    err = load_and_read_register(bic, system_flags_register, &flags);
    if (err != BIC_OK) {
        log_message(LOG_ERR, "%s: Could not get sysflags to check for water heater or Combi", func);
        free(id);
        return family_identify_failed_read(bic, err);
    }
    model = bic938_apply_system_flags(model, flags, id, func);
    log_message(LOG_INFO, "%s: Identified BIC 938 boiler model: %s (Boiler ID '%s')", func,
                bic938_model_name(model), id);
    free(id);
    return model;
}

extern "C" {

// Rows are tried in table order and the first match wins, so a narrow pattern has to stand before
// a broader one. A regex result other than 1 simply moves on to the next row.
int match_938_boiler_id(const char *boiler_id) {
    if (boiler_id == NULL) return 0;
    for (size_t i = 0; i < bic938_id_row_count; i++) {
        if (regex_matches(boiler_id, bic938_id_rows[i].pattern) == 1)
            return bic938_id_rows[i].model;
    }
    return 0;
}

// With the water heater bit set, model 2 becomes 8 and 3 becomes 4, while 4 and 5 keep their
// numbers. With the combi bit set, 6 becomes 7; a 7 stays 7 even when the bit is clear. Models 1
// and 8 pass through untouched. A set bit also changes the second character of id in place, so the
// caller must own a writable string. A NULL func turns the logging off.
int bic938_apply_system_flags(int model, uint16_t flags, char *id, const char *func) {
    bool set = false;
    if (model >= 2 && model <= 5) {
        set = (flags & water_heater_bit) != 0;
        if (set && model == 2)
            model = 8;
        else if (set && model == 3)
            model = 4;
        if (func != NULL)
            log_message(LOG_INFO,
                        set ? "%s: Model is a water heater" : "%s: Model is not a water heater",
                        func);
    } else if (model == 6 || model == 7) {
        set = (flags & combi_bit) != 0;
        model = set ? 7 : model;
        if (func != NULL)
            log_message(LOG_INFO,
                        set ? "%s: Detected Dessim Combi bit"
                            : "%s: Combi bit is false - not a Dessim Combi",
                        func);
    }
    if (set && id != NULL && id[0] != '\0') id[1] = '1';
    return model;
}

}  // extern "C"
