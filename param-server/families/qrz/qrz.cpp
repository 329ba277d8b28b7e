/*
 * qrz.cpp - the Qrz controller family: its descriptor, identification,
 * the fast range table and the date and event hooks (see qrz.h).
 *
 * Range table layout (every row at most 125 registers, the limit of one
 * read in the Modbus application protocol, so each row is one request):
 *
 *   rows   1..4    fixed: 0-124, 128-252, 256-380, 640-761
 *   rows   5..196  for block k = 0..63, base = 1024 + 512 k:
 *                  base+0..+124, base+128..+252, base+256..+380
 *
 * Registers between the rows are never read.
 */
#include "qrz.h"

#include <stdlib.h>
#include <syslog.h>

#include "family_registers.h"

namespace {

/* Modbus application protocol: at most 125 registers per read. */
constexpr uint32_t max_read_registers = 125;

constexpr address_range_t fixed_rows[] = {
    {0, 124, 0},
    {128, 252, 0},
    {256, 380, 0},
    {640, 761, 0},
};

constexpr uint32_t block_first = 1024;
constexpr uint32_t block_size = 512;
constexpr uint32_t block_count = 64;
/* Offsets of the three rows of a block from the block's base. */
constexpr uint32_t block_row_offsets[] = {0, 128, 256};

constexpr size_t fixed_row_count = sizeof(fixed_rows) / sizeof(fixed_rows[0]);
constexpr size_t rows_per_block = sizeof(block_row_offsets) / sizeof(block_row_offsets[0]);
static_assert(fixed_row_count + block_count * rows_per_block == QRZ_RANGE_COUNT,
              "the table holds the fixed rows and three rows per block");

constexpr uint32_t identification_register = 10;

struct RangeTable {
    address_range_t rows[QRZ_RANGE_COUNT];
};

constexpr RangeTable make_ranges() {
    RangeTable table{};
    size_t n = 0;
    for (const address_range_t &row : fixed_rows) table.rows[n++] = row;
    for (uint32_t k = 0; k < block_count; k++) {
        uint32_t base = block_first + block_size * k;
        for (uint32_t offset : block_row_offsets)
            table.rows[n++] = {base + offset, base + offset + max_read_registers - 1, 0};
    }
    return table;
}

constexpr RangeTable ranges = make_ranges();

/* 0 when register 10 answers (its value is not examined), 1 when the
 * controller refuses it, DEVICE_IDENTIFY_UNSURE when the read gets no
 * answer of the controller's own. */
int identify_qrz_boiler_model(bic_t *bic) {
    uint16_t value = 0;
    bic_error_t err = bic_load_range_normal(bic, identification_register, identification_register);
    if (err == BIC_OK) err = bic_read_register(bic, identification_register, &value);
    if (err != BIC_OK) {
        log_message(LOG_ERR, "%s: BIC error while fetching boiler ID, probably not a Qrz boiler",
                    __func__);
        return family_identify_failed_read(bic, err) == DEVICE_IDENTIFY_UNSURE
                   ? DEVICE_IDENTIFY_UNSURE
                   : 1;
    }
    return 0;
}

/* Model 1 (the only one) when register 10 answers, else 0, or
 * DEVICE_IDENTIFY_UNSURE. */
int identify(device_t *dev, const char *func) {
    int outcome = identify_qrz_boiler_model(dev->bic);
    if (outcome != 0) {
        log_message(LOG_INFO, "%s: Doesn't appear to be a BIC Qrz boiler", func);
        return outcome == DEVICE_IDENTIFY_UNSURE ? outcome : 0;
    }
    return 1;
}

const device_family_model_t models[] = {
    {NULL, ranges.rows, QRZ_RANGE_COUNT, NULL, 0, NULL, 0, NULL, 0, NULL},
};

}  // namespace

extern "C" {

const address_range_t *const qrz_ranges = ranges.rows;

const device_family_t qrz_family = {
    .name = "Qrz",
    .short_name = "Qrz",
    .identify = identify,
    .models = models,
    .model_count = 1,
    .create_params = NULL,
    .set_block_texts = NULL,
    .snapshot_period_s = 0,
    .snapshot_window_s = 0,
    .event_snapshot_count = 0,
    .lockout_code_history_range = NULL,
    .date_history_range = NULL,
    .state_size = 0,
    .init_state = NULL,
    .write = NULL,
    .get_date = bicqrz_get_date,
    .set_date = bicqrz_set_date,
    .get_events_since_event = bicqrz_get_events_since_event,
    .serialize_event_data = bicqrz_serialize_event_data,
    .deserialize_event_data = bicqrz_deserialize_event_data,
    .post_first_load = NULL,
    .blocks_service_mode = NULL,
    .shutdown = NULL,
    .check_at_start = NULL,
    .resume_intent = NULL,
};

device_error_t bicqrz_get_date(device_t *dev, iso_string *out_date) {
    (void)dev;
    if (out_date == NULL) return DEVICE_ERR_INVALID_ARG;
    *out_date = get_current_timestamp_utc();
    return *out_date != NULL ? DEVICE_OK : DEVICE_ERR_NO_MEMORY;
}

device_error_t bicqrz_set_date(device_t *dev, const char *date) {
    (void)dev;
    (void)date;
    return DEVICE_OK;
}

device_error_t bicqrz_get_events_since_event(device_t *dev, const event_t *last_event,
                                             event_t ***out_events) {
    (void)last_event;
    if (dev == NULL) {
        log_message(LOG_ERR, "%s: dev is NULL", __func__);
        return DEVICE_ERR_INVALID_ARG;
    }
    if (out_events == NULL) return DEVICE_ERR_INVALID_ARG;
    *out_events = static_cast<event_t **>(calloc(1, sizeof(event_t *)));
    if (*out_events == NULL) {
        log_message(LOG_ERR, "%s: Could not allocate events list", __func__);
        return DEVICE_ERR_NO_MEMORY;
    }
    return DEVICE_OK;
}

device_error_t bicqrz_serialize_event_data(device_t *dev, event_t *event) {
    (void)dev;
    (void)event;
    return DEVICE_OK;
}

device_error_t bicqrz_deserialize_event_data(device_t *dev, event_t *event) {
    (void)dev;
    (void)event;
    return DEVICE_OK;
}

}  // extern "C"
