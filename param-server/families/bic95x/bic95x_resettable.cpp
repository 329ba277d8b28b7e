/*
 * bic95x_resettable.cpp - the resettable counters of the 95x family: the
 * families' shared kind (the counter minus its "-reset" local-store
 * companion, which the kind keeps outside the list; family_resettable.h)
 * under the 95x constructor name. The "clear-counters" command runs its
 * reset.
 */
#include "bic95x_kinds.h"
#include "family_resettable.h"

extern "C" param_error_t create_95x_resettable_param(const char *name, param_t *counter,
                                                     param_t **out) {
    return create_938_resettable_param(name, counter, out);
}
