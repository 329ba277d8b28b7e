/*
 * bic95x_resettable.cpp - the resettable counters of the 95x family: the
 * 938 family's kind (the counter minus its "-reset" local-store companion,
 * which the kind keeps outside the list) under the 95x constructor name,
 * and the reset that the "clear-counters" command runs.
 */
#include "bic938_kinds.h"
#include "bic95x_kinds.h"

extern "C" param_error_t create_95x_resettable_param(const char *name, param_t *counter,
                                                     param_t **out) {
    return create_938_resettable_param(name, counter, out);
}
