/*
 * device_families.cpp - the controller families that device_try_create
 * probes, their entry points, and the one builder that makes a device
 * record from a family's descriptor.
 *
 * Each entry point hands its family's descriptor to build_record, which
 * allocates the record, lets the family identify the controller, fills the
 * record from the descriptor and the model's row, and releases it whole
 * when a step fails. The first device made wins. The Qrz family accepts
 * any controller that answers, so it stays last. A family joins the probe
 * with its descriptor, an entry point and a row here, in its place of the
 * order 939, 938, 95x, Qrz. Runs on the main thread at start-up.
 *
 * A family that cannot tell (a read of its identification got no answer of
 * the controller's own) ends the round: no later family is asked, since
 * the controller may be of that family and a later one (Qrz above all)
 * would take it. The probe then starts a new round from the first family,
 * at most probe_rounds in all; after the last one it gives no device, as
 * for a controller no family recognises.
 */
#include <stdlib.h>
#include <syslog.h>

#include "bic938.h"
#include "bic939.h"
#include "bic95x.h"
#include "device.h"
#include "device_lifecycle.h"
#include "device_private.h"
#include "qrz.h"

namespace {

struct Family {
    const device_family_t *descriptor;
    const char *func; /* its entry point's name, in the build's log lines */
};

const Family families[] = {
    {&bic939_family, "try_create_939_device"},
    {&bic938_family, "try_create_938_device"},
    {&bic95x_family, "try_create_95x_device"},
    {&qrz_family, "try_create_qrz_device"},
};

/* Rounds of the probe when a family cannot tell: a line that loses one
 * answer in a few still identifies, and a line without a controller costs
 * no more reads than one round of all four families. */
constexpr int probe_rounds = 3;

/* The record's tables and hooks, from the descriptor and the model. */
void fill_record(device_t *dev, const device_family_t *family, const device_family_model_t *m) {
    dev->device_family = family->name;
    dev->model_name = m->name;
    dev->fast_ranges = m->fast_ranges;
    dev->fast_range_count = m->fast_range_count;
    dev->slow_ranges = m->slow_ranges;
    dev->slow_range_count = m->slow_range_count;
    dev->commands = m->commands;
    dev->command_count = m->command_count;
    dev->snapshot_params = m->snapshot_params;
    dev->snapshot_param_count = m->snapshot_param_count;
    dev->snapshot_period_s = family->snapshot_period_s;
    dev->snapshot_window_s = family->snapshot_window_s;
    dev->event_snapshot_count = family->event_snapshot_count;
    dev->lockout_code_history_range = family->lockout_code_history_range;
    dev->date_history_range = family->date_history_range;
    dev->write_params = family->write != NULL ? device_write_params : NULL;
    dev->get_date = family->get_date;
    dev->set_date = family->set_date;
    dev->get_events_since_event = family->get_events_since_event;
    dev->serialize_event_data = family->serialize_event_data;
    dev->deserialize_event_data = family->deserialize_event_data;
    dev->post_first_load = family->post_first_load;
    dev->first_load_done = false;
    dev->blocks_service_mode = family->blocks_service_mode;
    dev->shutdown = family->shutdown;
}

/* The steps after identification; false (logged as func) when one fails. */
bool build_model(device_t *dev, const device_family_t *family, int model, const char *func) {
    const device_family_model_t *m = &family->models[model - 1];
    if (family->create_params != NULL) {
        param_error_t err = family->create_params(model, &dev->params);
        if (err != PARAM_ERR_NONE) {
            log_message(LOG_ERR, "%s: Could not create %s parameter list: %s", func,
                        family->short_name, param_error_string(err));
            return false;
        }
    }
    if (m->set_lockout_texts != NULL && m->set_lockout_texts(dev) != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not set %s error codes", func, family->short_name);
        return false;
    }
    if (family->set_block_texts != NULL && family->set_block_texts(dev) != DEVICE_OK) {
        log_message(LOG_ERR, "%s: Could not set %s block codes", func, family->short_name);
        return false;
    }
    fill_record(dev, family, m);
    if (family->state_size > 0) {
        dev->family_state = calloc(1, family->state_size);
        if (dev->family_state == NULL) {
            log_message(LOG_ERR, "%s: Could not allocate new device object", func);
            return false;
        }
    }
    return family->init_state == NULL || family->init_state(dev) == DEVICE_OK;
}

/* A new record of the family when the controller is of it, else NULL;
 * *unsure (when given) tells whether the family could not tell. */
device_t *build_record(const device_family_t *family, bic_t *bic, const char *func,
                       bool *unsure = NULL) {
    device_t *dev = static_cast<device_t *>(calloc(1, sizeof(device_t)));
    if (dev == NULL) {
        log_message(LOG_ERR, "%s: Could not allocate new device object", func);
        return NULL;
    }
    dev->mutex = PTHREAD_MUTEX_INITIALIZER;
    dev->params = param_list_init();
    dev->bic = bic;
    dev->family = family;
    int model = family->identify(dev, func);
    if (unsure != NULL) *unsure = model == DEVICE_IDENTIFY_UNSURE;
    if (model < 1 || model > family->model_count || !build_model(dev, family, model, func)) {
        device_release_record(dev);
        return NULL;
    }
    return dev;
}

}  // namespace

extern "C" {

device_t *try_create_939_device(bic_t *bic) { return build_record(&bic939_family, bic, __func__); }

device_t *try_create_938_device(bic_t *bic) { return build_record(&bic938_family, bic, __func__); }

device_t *try_create_95x_device(bic_t *bic) { return build_record(&bic95x_family, bic, __func__); }

device_t *try_create_qrz_device(bic_t *bic) { return build_record(&qrz_family, bic, __func__); }

device_t *device_probe_families(bic_t *bic) {
    for (int round = 1; round <= probe_rounds; round++) {
        const Family *undecided = NULL;
        for (const Family &family : families) {
            bool unsure = false;
            device_t *dev = build_record(family.descriptor, bic, family.func, &unsure);
            if (dev != NULL) return dev;
            if (unsure) {
                undecided = &family;
                break;
            }
        }
        if (undecided == NULL) return NULL;
        log_message(LOG_WARNING,
                    "%s: The %s family could not tell the controller (round %d of %d); no later "
                    "family is asked",
                    __func__, undecided->descriptor->short_name, round, probe_rounds);
    }
    return NULL;
}

}  // extern "C"
