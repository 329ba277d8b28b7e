/*
 * device_common_params.cpp - the parameters that every device has, whatever
 * its family: settings kept in the local store (service contacts, the
 * installation address, the building-automation gateway's settings), the
 * raw-traffic logging flag, the link's port, the event and start-up counts
 * and the six Modbus health figures kept in memory.
 *
 * The list is one table, a row per parameter, in the order the parameters
 * are appended after the family's own (which is the order GET "/parameters"
 * shows them). device_try_create calls device_add_common_params once on the
 * main thread while it builds the device.
 */
#include <stddef.h>
#include <syslog.h>

#include "device.h"
#include "device_private.h"
#include "encoders.h"
#include "param_kinds.h"

namespace {

// Chooses the constructor that create_common_param calls for a row, and so which columns of that
// row are used. A new kind needs its own case in that switch; without one its rows end in
// PARAM_ERR_INVALID_ARG and the device is not created.
enum class Kind {
    boolean_ls,
    string_ls,
    // Takes nothing but the name from its row, as does bic_path; the mode and type given in those
    // rows are not passed on.
    event_count_ls,
    float_ls,
    bic_path,
    fixed_string_ls,
    int_ls,
    runtime_bool,
    runtime_string,
    runtime_int,
};

// The texts carry no NULL terminator, so the count must travel with the pointer. It refers to the
// static lists below and owns nothing.
struct Choices {
    const char *const *texts;
    size_t count;
};

// Rows are filled by position, so a field added or moved here must be matched in each row and
// shorthand macro. Columns that a kind does not use hold fillers such as 0, NULL or false.
struct CommonParam {
    const char *name;
    Kind kind;
    PARAM_MODE mode;
    PARAM_TYPE type;
    const char *units;
    int32_t int_default;    /* int_ls, runtime_int; 0/1 for the boolean kinds */
    float float_default;    /* float_ls */
    const char *text;       /* text default, or NULL for none */
    Choices choices;        /* fixed_string_ls */
    // Among the string_ls rows only "bas-name" sets this to false; the false in rows of other
    // kinds has no effect.
    bool blank_allowed;     /* string_ls */
    // Goes together with encode: the rows with a non-zero id name an encoder, and the rows with 0
    // leave it NULL.
    uint16_t batch_push_id; /* 0: not batch-pushed */
    param_encode_fn_t encode;
};

// The order of this list, unlike that of protocol_choices, is not pushed anywhere by its row,
// which has id 0 and no encoder.
const char *const temperature_units_choices[] = {"C", "F"};
const char *const table_version_choices[] = {"mtr", "field-server"};
/* "bas-protocol" batch-pushes the position of its text in this list. */
const char *const protocol_choices[] = {"none", "bacnet", "modbus"};
const char *const parity_choices[] = {"odd", "even", "none"};

// Needs the array itself, since sizeof on a pointer would give a wrong count. For protocol_choices
// it yields the pointer and 3.
#define CHOICES(list) \
    { list, sizeof(list) / sizeof(list[0]) }
#define NO_CHOICES \
    { NULL, 0 }
// The UTF-8 bytes of the degree sign, then C. The literal is split because C is also a hex digit:
// written as one string, the escape would run on and read B0C as a single value.
#define DEGREES_C \
    "\xC2\xB0"    \
    "C"

/* Shorthands for the common row shapes. */
#define STORED_TEXT(name, mode) \
    { name, Kind::string_ls, mode, PARAM_TYPE_TEXT, NULL, 0, 0.0f, "", NO_CHOICES, true, 0, NULL }
// The default has to be one of the texts in the list, as "mtr" is in table_version_choices.
#define STORED_CHOICE(name, def, list)                                                   \
    {                                                                                    \
        name, Kind::fixed_string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL, 0, 0.0f, def, \
            CHOICES(list), false, 0, NULL                                                \
    }
// The default is given as 0 or 1 in the integer column and becomes a bool only in
// create_common_param.
#define STORED_BOOL(name, def)                                                            \
    {                                                                                     \
        name, Kind::boolean_ls, PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, NULL, def, 0.0f, NULL, \
            NO_CHOICES, false, 0, NULL                                                    \
    }
// Read-only to clients and starting at 0.
#define RUNTIME_INT(name, units)                                                         \
    {                                                                                    \
        name, Kind::runtime_int, PARAM_MODE_R, PARAM_TYPE_INTEGER, units, 0, 0.0f, NULL, \
            NO_CHOICES, false, 0, NULL                                                   \
    }

// Some names are also looked up as literals in device.cpp: the six Modbus health figures and
// "startup-count". Renaming or dropping one of these rows makes device_try_create fail, because
// its lookup then finds nothing.
const CommonParam common_params[] = {
    STORED_BOOL("_modbus_log_output", 0),
    STORED_TEXT("board-serial-number", PARAM_MODE_RW),
    {"event-count", Kind::event_count_ls, PARAM_MODE_R, PARAM_TYPE_INTEGER, NULL, 0, 0.0f, NULL,
     NO_CHOICES, false, 0, NULL},
    STORED_TEXT("ui-version", PARAM_MODE_RW),
    STORED_TEXT("kernel-version", PARAM_MODE_RW),
    {"system-files-version", Kind::string_ls, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0, 0.0f, "2.127",
     NO_CHOICES, true, 0, NULL},
    STORED_TEXT("last-update-to-ayla-date", PARAM_MODE_RW),
    STORED_TEXT("service-name-1", PARAM_MODE_RW),
    STORED_TEXT("service-phone-1", PARAM_MODE_RW),
    STORED_TEXT("service-email-1", PARAM_MODE_RW),
    STORED_TEXT("service-name-2", PARAM_MODE_RW),
    STORED_TEXT("service-phone-2", PARAM_MODE_RW),
    STORED_TEXT("service-email-2", PARAM_MODE_RW),
    STORED_TEXT("service-name-3", PARAM_MODE_RW),
    STORED_TEXT("service-phone-3", PARAM_MODE_RW),
    STORED_TEXT("service-email-3", PARAM_MODE_RW),
    STORED_TEXT("service-manager-name", PARAM_MODE_RW),
    STORED_TEXT("service-manager-phone", PARAM_MODE_RW),
    STORED_TEXT("service-manager-email", PARAM_MODE_RW),
    STORED_TEXT("installation-boiler-name", PARAM_MODE_RW),
    STORED_TEXT("unit-serial-number", PARAM_MODE_RW),
    STORED_TEXT("installation-building", PARAM_MODE_RW),
    STORED_TEXT("installation-site", PARAM_MODE_RW),
    STORED_TEXT("installation-address", PARAM_MODE_RW),
    STORED_TEXT("installation-city", PARAM_MODE_RW),
    STORED_TEXT("installation-state", PARAM_MODE_RW),
    STORED_TEXT("installation-zip", PARAM_MODE_RW),
    {"hw-tank-alert-temperature", Kind::float_ls, PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE, DEGREES_C,
     0, 0.0f, NULL, NO_CHOICES, false, 192, encode_temp_F},
    {"system-supply-alert-temperature", Kind::float_ls, PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE,
     DEGREES_C, 0, 0.0f, NULL, NO_CHOICES, false, 191, encode_temp_F},
    {"bic-path", Kind::bic_path, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0, 0.0f, NULL, NO_CHOICES,
     false, 0, NULL},
    STORED_CHOICE("bas-temperature-units", "C", temperature_units_choices),
    {"bas-baud-rate", Kind::int_ls, PARAM_MODE_RW, PARAM_TYPE_INTEGER, "bps", 9600, 0.0f, NULL,
     NO_CHOICES, false, 0, NULL},
    {"bas-address", Kind::int_ls, PARAM_MODE_RW, PARAM_TYPE_INTEGER, NULL, 1, 0.0f, NULL,
     NO_CHOICES, false, 257, encode_direct},
    STORED_CHOICE("bas-table-version", "mtr", table_version_choices),
    {"bas-protocol", Kind::fixed_string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL, 0, 0.0f, "none",
     CHOICES(protocol_choices), false, 260, encode_string_lookup},
    STORED_BOOL("bas-enabled-bacnet-ip", 1),
    STORED_BOOL("bas-enabled-bacnet-mstp", 1),
    STORED_CHOICE("bas-parity", "none", parity_choices),
    {"bas-name", Kind::string_ls, PARAM_MODE_RW, PARAM_TYPE_TEXT, NULL, 0, 0.0f,
     "DVK Kestova Gateway", NO_CHOICES, false, 0, NULL},
    {"modbus-health-tracking-enabled", Kind::runtime_bool, PARAM_MODE_RW, PARAM_TYPE_BOOLEAN, NULL,
     0, 0.0f, NULL, NO_CHOICES, false, 0, NULL},
    {"modbus-communication-status", Kind::runtime_string, PARAM_MODE_R, PARAM_TYPE_TEXT, NULL, 0,
     0.0f, "ok", NO_CHOICES, false, 0, NULL},
    RUNTIME_INT("modbus-loop-error-count", NULL),
    RUNTIME_INT("modbus-rolling-error-count", NULL),
    RUNTIME_INT("modbus-fast-load-avg-duration-ms", "ms"),
    RUNTIME_INT("modbus-loop-avg-duration-ms", "ms"),
    {"startup-count", Kind::int_ls, PARAM_MODE_RW, PARAM_TYPE_INTEGER, NULL, 0, 0.0f, NULL,
     NO_CHOICES, false, 0, NULL},
};

// Passes the constructor's error straight back and hands the new parameter over through out. The
// batch-push id and the encoder are not set here; the caller adds them to whatever kind was made.
param_error_t create_common_param(const CommonParam &row, param_t **out) {
    switch (row.kind) {
        case Kind::boolean_ls:
            // Turns the integer column into a bool: the 1 of "bas-enabled-bacnet-ip" gives true,
            // the 0 of "_modbus_log_output" gives false.
            return create_boolean_ls_param(row.name, row.mode, row.type, row.int_default != 0, out);
        case Kind::string_ls:
            return create_string_ls_param(row.name, row.mode, row.type, row.units, row.text,
                                          row.blank_allowed, out);
        case Kind::event_count_ls:
            return create_event_count_ls_param(row.name, out);
        case Kind::float_ls:
            return create_float_ls_param(row.name, row.mode, row.type, row.units, row.float_default,
                                         out);
        case Kind::bic_path:
            return create_bic_path_param(row.name, out);
        case Kind::fixed_string_ls:
            // The default travels as text, not as a position: "bas-protocol" passes its three
            // choices, the count 3 and "none".
            return create_fixed_string_ls_param(row.name, row.mode, row.type, row.units,
                                                row.choices.texts, row.choices.count, row.text,
                                                out);
        case Kind::int_ls:
            return create_int_ls_param(row.name, row.mode, row.type, row.units, row.int_default,
                                       out);
        case Kind::runtime_bool:
            return create_runtime_bool_param(row.name, row.mode, row.type, row.units,
                                             row.int_default != 0, out);
        case Kind::runtime_string:
            return create_runtime_string_param(row.name, row.mode, row.type, row.units, row.text,
                                               out);
        case Kind::runtime_int:
            return create_runtime_int_param(row.name, row.mode, row.type, row.units,
                                            row.int_default, out);
    }
    // Reached only when kind matches no case. The switch has no default label, so compilers that
    // check enum switches can warn about a forgotten kind.
    return PARAM_ERR_INVALID_ARG;
}

}  // namespace

extern "C" {

// Has to run before the Modbus monitoring and start-up count steps, which search dev->params for
// rows added here. It can run before dev->ls is set, since no constructor receives the device or
// the store. A failure leaves the parameters already added in the list; device_try_create then
// releases them with the whole device.
device_error_t device_add_common_params(device_t *dev) {
    if (dev == NULL) return DEVICE_ERR_INVALID_ARG;
    for (const CommonParam &row : common_params) {
        param_t *param = NULL;
        param_error_t err = create_common_param(row, &param);
        if (err == PARAM_ERR_NONE) {
            // Set before the parameter joins the list, so no entry is ever listed without its
            // row's id and encoder.
            param->batch_push_id = row.batch_push_id;
            param->encode = row.encode;
            // Reuses err, so a failed add reaches the same report below as a failed creation. The
            // parameter is not in the list in that case and still belongs to this loop, which is
            // why it is freed here.
            err = param_list_add(&dev->params, param);
            if (err != PARAM_ERR_NONE) param_free(&param);
        }
        // Stops at the first bad row; later rows are not tried.
        if (err != PARAM_ERR_NONE) {
            log_message(LOG_ERR, "%s: Could not add common parameter '%s': %s", __func__, row.name,
                        param_error_string(err));
            // Keeps the exact parameter error with the device, because the return value says only
            // DEVICE_ERR_PARAM.
            device_set_param_error(dev, err);
            return DEVICE_ERR_PARAM;
        }
    }
    return DEVICE_OK;
}

}  // extern "C"
