/*
 * bic938_identify.cpp - the BIC 938 model names and the model of a Boiler
 * ID with the system flags (see bic938.h).
 */
#include <syslog.h>

#include "bic938.h"
#include "bic938_product.h"

namespace {

constexpr uint16_t water_heater_bit = 1u << 0;
constexpr uint16_t combi_bit = 1u << 6;

}  // namespace

extern "C" {

const char *const bic938_model_names[BIC938_MODEL_COUNT + 1] = {
    NULL,     "QVRD",         "Morvath II",         "Talmor", "Berevin", "Corlane",
    "Dessim", "Dessim Combi", "Berevin Morvath II",
};

const char *bic938_model_name(int model) {
    return (model >= 1 && model <= BIC938_MODEL_COUNT) ? bic938_model_names[model]
                                                       : "Unknown model";
}

int match_938_boiler_id(const char *boiler_id) {
    if (boiler_id == NULL) return 0;
    for (size_t i = 0; i < bic938_id_row_count; i++) {
        if (regex_matches(boiler_id, bic938_id_rows[i].pattern) == 1)
            return bic938_id_rows[i].model;
    }
    return 0;
}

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
