// Shared pieces of the families' write tests: set lists built from table
// rows, and the writes the simulated controller logged as short lines.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "set_list.h"
#include "sim_process.h"

namespace famtest {

struct SetItem {
    const char *name;
    VALUE_TYPE type;
    double number;     // integer, float or boolean (not 0) items
    const char *text;  // text items
};

// A NULL-ended set list as the REST layer hands it to a write hook; the
// caller frees it with set_list_free.
inline param_value_model_t **set_list(const std::vector<SetItem> &items) {
    auto **list = static_cast<param_value_model_t **>(
        calloc(items.size() + 1, sizeof(param_value_model_t *)));
    for (size_t n = 0; n < items.size(); n++) {
        const SetItem &s = items[n];
        auto *i = static_cast<param_value_model_t *>(calloc(1, sizeof(param_value_model_t)));
        i->name = strdup(s.name);
        i->value_type = s.type;
        if (s.type == VALUE_TYPE_INTEGER)
            i->value.int_value = (int32_t)s.number;
        else if (s.type == VALUE_TYPE_FLOAT)
            i->value.float_value = (float)s.number;
        else if (s.type == VALUE_TYPE_BOOLEAN)
            i->value.bool_value = s.number != 0;
        else
            i->value.string_value = strdup(s.text);
        list[n] = i;
    }
    return list;
}

// Writes (fc 6/16): "addr=word" for one register, "addr*count" for more; a
// refused one is followed by its reply.
inline std::vector<std::string> writes(const std::vector<kestsim::Request> &log) {
    std::vector<std::string> out;
    char part[32];
    for (const kestsim::Request &r : log) {
        if (r.function == 6 || (r.function == 16 && r.data.size() == 1))
            snprintf(part, sizeof part, "%04X=%04X", r.address, r.data[0]);
        else if (r.function == 16)
            snprintf(part, sizeof part, "%04X*%zu", r.address, r.data.size());
        else
            continue;
        out.push_back(part);
        if (r.reply != "ok") out.push_back(r.reply);
    }
    return out;
}

}  // namespace famtest
