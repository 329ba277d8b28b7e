/*
 * qrz.h - the Qrz controller family.
 *
 * The family the device layer tries last: it accepts any controller that
 * answers a read of holding register 10. A Qrz device has no parameters,
 * model, commands, slow ranges, snapshots or error texts of its own; it
 * mirrors a fixed table of 196 fast register ranges into the link's cache
 * on every pass, reports the board's clock as the controller's and reports
 * no events. Identification runs on the main thread at start-up; the hooks
 * keep no state.
 */
#ifndef KEST_FAMILIES_QRZ_H
#define KEST_FAMILIES_QRZ_H

#include "device.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Rows of the fast range table. */
#define QRZ_RANGE_COUNT 196

/* The fast range table, QRZ_RANGE_COUNT rows. */
extern const address_range_t *const qrz_ranges;

/* The family's descriptor: a Qrz controller is one that answers a read of
 * register 10 (try_create_qrz_device). */
extern const device_family_t qrz_family;

/* A fresh ISO-8601 text of the board's clock in *out_date; 1 without memory. */
device_error_t bicqrz_get_date(device_t *dev, iso_string *out_date);

/* Accepts any text and changes nothing. */
device_error_t bicqrz_set_date(device_t *dev, const char *date);

/* A new event list holding only its NULL terminator. */
device_error_t bicqrz_get_events_since_event(device_t *dev, const event_t *last_event,
                                             event_t ***out_events);

/* Leave the event as it is. */
device_error_t bicqrz_serialize_event_data(device_t *dev, event_t *event);
device_error_t bicqrz_deserialize_event_data(device_t *dev, event_t *event);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_QRZ_H */
