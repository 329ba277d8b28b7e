/*
 * bic938_private.h - what the BIC 938 family's own files share (bic938.cpp,
 * bic938_identify.cpp, bic938_write.cpp): the per-device state and the
 * write rules; nothing outside the family includes it.
 */
#ifndef KEST_FAMILIES_BIC938_PRIVATE_H
#define KEST_FAMILIES_BIC938_PRIVATE_H

#include <stdint.h>

#include "bic938.h"

/* Image of a controller table the limit rules take their bounds from. */
typedef struct {
    uint32_t first;
    uint32_t last;
    uint16_t words[133];
} bic938_table_image_t;

/* What a 938 device owns (its family_state): its slow ranges, whose rows
 * 8-10 take their ends from the controller after the first pass; the
 * images of the limit tables, refreshed by load_static_tables; and the
 * intent of the write (or resume) under way. The images and the intent are
 * used under the device mutex only. */
typedef struct {
    address_range_t slow_ranges[BIC938_SLOW_RANGE_COUNT];
    bic938_table_image_t images[BIC938_STATIC_TABLE_COUNT];
    /* The intent: the tables in change (bit per slow-range index), whether
     * the boiler is owed a switch-on (this write, or the one whose intent
     * it took over, switched it off), how far it got (0: tables in change,
     * 1: tables done), whether its row is in the store, and whether the
     * write got as far as its after-write step. */
    uint32_t intent_tables;
    bool owed_on;
    uint32_t intent_phase;
    bool intent_saved;
    bool finish_tried;
    /* The tables this write's own items put in change (an item the
     * controller did not take puts none), and whether this write or resume
     * sent the boiler-off word for the tables. */
    uint32_t own_tables;
    bool off_sent;
    /* Kept across writes and resumes: the open intent's boiler-off was
     * spent in this run (a resume sent it, or a write sent it and left the
     * tables undone), so no further off word goes out for that intent until
     * a write puts tables in change again or the intent ends; and whether
     * that was logged. */
    bool off_spent;
    bool off_spent_logged;
} bic938_state_t;

/* The device's state. */
bic938_state_t *bic938_state(device_t *dev);

/* The model of the controller on dev->bic, 1..8, or 0 (logged as func). */
int bic938_identify(device_t *dev, const char *func);

/* How the family's writes run (bic938_write.cpp). */
extern const device_write_rules_t bic938_write_rules;

#endif /* KEST_FAMILIES_BIC938_PRIVATE_H */
