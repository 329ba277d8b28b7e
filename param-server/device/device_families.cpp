/*
 * device_families.cpp - the table of controller families that
 * device_try_create probes, one row per family in probe order.
 *
 * Every constructor reads the controller's identification itself and
 * returns NULL (having logged why) when the controller is not of its
 * family; the first device returned wins. The Qrz family accepts any
 * controller that answers, so it stays last. A family joins the probe by
 * adding its row here, in its place of the order 939, 938, 95x, Qrz.
 */
#include "bic938.h"
#include "bic939.h"
#include "bic95x.h"
#include "device.h"
#include "device_private.h"
#include "qrz.h"

namespace {

struct Family {
    const char *name;
    device_family_constructor_t create;
};

const Family families[] = {
    {"939", try_create_939_device},
    {"938", try_create_938_device},
    {"95x", try_create_95x_device},
    {"Qrz", try_create_qrz_device},
};

}  // namespace

extern "C" device_t *device_probe_families(bic_t *bic) {
    for (const Family &family : families) {
        device_t *dev = family.create(bic);
        if (dev != NULL) return dev;
    }
    return NULL;
}
