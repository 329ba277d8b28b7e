/*
 * family_texts.h - the row of a family's lockout and block text tables
 * (tools/familygen/texts.py writes them from each family's
 * data/<family>_texts.tsv). The family stores the rows of a table in the
 * device's error-message tables while it builds the device.
 */
#ifndef KEST_FAMILIES_FAMILY_TEXTS_H
#define KEST_FAMILIES_FAMILY_TEXTS_H

#include <stddef.h>

/* One code's texts: the message and the description, which may be NULL. */
typedef struct {
    int code;
    const char *message;
    const char *description;
} family_text_t;

#endif
