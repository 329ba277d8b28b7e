/*
 * param.h - the parameter model of kest-parameter-server.
 *
 * A parameter is a named value with a type, units, an access mode and four
 * callbacks supplied by its kind (load from the source, store to the target,
 * validate a proposed value, release kind storage). This header defines the
 * record, its enumerations and status codes, the parameter list (a hash by
 * name that iterates in insertion order), the locked load/read/write
 * operations, the JSON and log texts of a parameter and the batch-push
 * encoding of written values.
 *
 * Threads: loads run on the main loop, writes on REST connection threads and
 * timers, JSON on REST threads; each parameter's recursive mutex serialises
 * them. The list itself is built once at device creation and only read
 * afterwards, so list lookups and iteration take no lock.
 */
#ifndef KEST_PARAM_H
#define KEST_PARAM_H

#include <kestutil.h>
#include <pthread.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* The list hashes names with Bob Jenkins' hash. */
#ifndef HASH_FUNCTION
#define HASH_FUNCTION HASH_JEN
#endif
#include <uthash.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The enumerations are int-sized in C++ too, so that codes outside the named
 * values (which the name lookups report as unknown) are well defined. */
#ifdef __cplusplus
#define KEST_INT_ENUM enum : int
#else
#define KEST_INT_ENUM enum
#endif

/* The device record of the device layer; the model only passes it through. */
typedef struct device device_t;

/* One row per parameter type: enumerator, name, value type. The enum, the
 * name lookup and the value-type lookup are all generated from this list. */
#define PARAM_TYPE_LIST(X)                                               \
    X(PARAM_TYPE_INTEGER, "integer", VALUE_TYPE_INTEGER)                 \
    X(PARAM_TYPE_FLOAT, "float", VALUE_TYPE_FLOAT)                       \
    X(PARAM_TYPE_RESISTANCE, "resistance", VALUE_TYPE_FLOAT)             \
    X(PARAM_TYPE_TEMPERATURE, "temperature", VALUE_TYPE_FLOAT)           \
    X(PARAM_TYPE_TEMPERATURE_DIFF, "temperature-diff", VALUE_TYPE_FLOAT) \
    X(PARAM_TYPE_PERCENT, "percent", VALUE_TYPE_FLOAT)                   \
    X(PARAM_TYPE_LED, "led", VALUE_TYPE_BOOLEAN)                         \
    X(PARAM_TYPE_SWITCH, "switch", VALUE_TYPE_BOOLEAN)                   \
    X(PARAM_TYPE_VALVE, "valve", VALUE_TYPE_BOOLEAN)                     \
    X(PARAM_TYPE_BOOLEAN, "boolean", VALUE_TYPE_BOOLEAN)                 \
    X(PARAM_TYPE_TEXT, "text", VALUE_TYPE_STRING)                        \
    X(PARAM_TYPE_TIME, "time", VALUE_TYPE_STRING)                        \
    X(PARAM_TYPE_DATE, "date", VALUE_TYPE_STRING)

#define PARAM_TYPE_ENUMERATOR(id, name, value_type) id,
typedef KEST_INT_ENUM{PARAM_TYPE_LIST(PARAM_TYPE_ENUMERATOR) PARAM_TYPE_COUNT} PARAM_TYPE;
#undef PARAM_TYPE_ENUMERATOR

/* How a parameter's value is held; 0 is unknown. */
typedef KEST_INT_ENUM{
    VALUE_TYPE_UNKNOWN = 0, VALUE_TYPE_INTEGER = 1, /* int_value */
    VALUE_TYPE_FLOAT = 2,                           /* float_value */
    VALUE_TYPE_BOOLEAN = 3,                         /* bool_value */
    VALUE_TYPE_STRING = 4                           /* string_value */
} VALUE_TYPE;

typedef KEST_INT_ENUM{
    PARAM_MODE_R = 0,  /* "r": read-only */
    PARAM_MODE_RW = 1, /* "rw" */
    PARAM_MODE_W = 2   /* "w": write-only, never loaded or read back */
} PARAM_MODE;

/* Status codes of the parameter layer; param_error_string gives the texts. */
typedef KEST_INT_ENUM{
    PARAM_ERR_NONE = 0,           /* "No error" */
    PARAM_ERR_OOM = 1,            /* "Out of memory" */
    PARAM_ERR_INVALID_ARG = 2,    /* "Invalid argument" */
    PARAM_ERR_MUTEX = 3,          /* "Mutex lock error" */
    PARAM_ERR_BIC = 4,            /* "BIC error" */
    PARAM_ERR_LOCAL_STORE = 5,    /* "Local storage error" */
    PARAM_ERR_WRONG_TYPE = 6,     /* "Wrong parameter type" */
    PARAM_ERR_WRONG_MODE = 7,     /* "Wrong parameter mode" */
    PARAM_ERR_DUPLICATE_NAME = 8, /* "Duplicate parameter name" */
    PARAM_ERR_NOT_LOADED = 9,     /* "Parameter value not yet loaded" */
    PARAM_ERR_LOOKUP = 10,        /* "Lookup value was not recognized" */
    PARAM_ERR_OUT_OF_RANGE = 11,  /* "Parameter value out of range" */
    PARAM_ERR_NOT_FOUND = 12      /* param_list_remove of a missing name (no text) */
} param_error_t;

typedef struct param param_t;

/* One row of a code/text lookup table. */
typedef struct {
    uint8_t code;
    const char *text;
} string_lookup_t;

/* One value of a parameter's value type, as handed to an encoder. Which
 * member is meaningful follows the parameter's VALUE_TYPE. */
typedef union {
    int32_t int_value;
    float float_value;
    bool bool_value;
    const char *string_value;
} param_value_t;

/* Refreshes the value fields from the source; runs under the mutex. */
typedef param_error_t (*param_load_fn_t)(param_t *param, device_t *device);

/* Writes a new value to the target; runs under the mutex. value points to an
 * int32_t, float or bool by value type; for text parameters it is the text
 * itself (const char *, may be NULL) and the callback must leave its own copy
 * in string_value. */
typedef param_error_t (*param_store_fn_t)(param_t *param, device_t *device, const void *value);

/* 1 when the proposed value (same convention as the store callback) is
 * acceptable, 0 when not. */
typedef int (*param_validate_fn_t)(param_t *param, const void *value);

/* Releases what the storage record holds; param_free then frees the record
 * unless the callback freed it and cleared param->storage. */
typedef void (*param_free_fn_t)(param_t *param, void *storage);

/* Turns the current value into one 16-bit word for the batch-push encoding;
 * returns PARAM_ERR_NONE on success. */
typedef param_error_t (*param_encode_fn_t)(const param_t *param, param_value_t value,
                                           uint16_t *out);

/* The last JSON text of a parameter and private copies of the inputs that
 * made it. param_to_json compares every input with its copy on each call
 * (numbers by bits, texts by content) and reuses the text only when all are
 * equal, so whatever path changes a field (a write, a kind's load, a direct
 * assignment under param_lock) shows in the next text without anyone having
 * to invalidate the cache. One heap block holds the text and the copies;
 * the pointers point into it, and a NULL copy stands for a NULL input. */
typedef struct {
    char *text;    /* start of the block; NULL: nothing cached */
    size_t length; /* strlen(text) */
    const char *name;
    const char *units;
    const char *last_update;
    const char *string_value; /* readable text parameters only, else NULL */
    uint32_t value_bits;      /* int, float or bool value by value type; 0 otherwise */
    PARAM_MODE mode;
    PARAM_TYPE type;
    bool is_unknown;
    bool no_value;
    bool stale;
} param_json_cache_t;

struct param {
    char *name; /* owned; unique in a list, case-sensitive */
    PARAM_MODE mode;
    PARAM_TYPE type;
    char *units;               /* owned or NULL */
    void *storage;             /* kind record, owned, or NULL */
    char *last_update;         /* owned iso_string of the last successful write, or NULL */
    uint16_t batch_push_id;    /* 0: not batch-pushed */
    uint32_t register_address; /* register recorded by the list builder; 0: none */
    param_encode_fn_t encode;
    const string_lookup_t *push_table; /* batch-push codes of a text (not owned), or NULL */
    size_t push_table_rows;
    bool loaded;
    bool is_unknown;
    /* The last load read a register that the controller has not given yet
     * (set by the device's parameter walk, cleared by a successful write):
     * the JSON shows no value and is_unknown true. */
    bool no_value;
    /* The last load read a register whose reads have been failing (set by
     * the device's parameter walk, cleared by a load that reads current
     * registers): the JSON shows the last value, is_unknown true and
     * "is_stale": true. Never set together with no_value. */
    bool stale;
    int32_t int_value;
    float float_value;
    bool bool_value;
    char *string_value; /* owned or NULL */
    param_load_fn_t load;
    param_store_fn_t store;
    param_validate_fn_t validate;
    param_free_fn_t free;
    bool store_applied;            /* during a store: param_store_applied was called */
    param_value_t applied;         /* the value the target took, when store_applied */
    param_json_cache_t json_cache; /* owned; kept by param_to_json under the mutex */
    pthread_mutex_t mutex; /* recursive; guards the callbacks, every value field and json_cache */
    UT_hash_handle hh;     /* list membership, keyed by name */
};

/* A parameter list: the head of the hash, NULL when empty. The list owns its
 * parameters. */
typedef param_t *param_list_t;

/* ---- Records ---------------------------------------------------------- */

param_error_t param_create(const char *name, PARAM_MODE mode, PARAM_TYPE type, const char *units,
                           param_t **out);
void param_free(param_t **param);
int param_validate_default(param_t *param, const void *value);

/* ---- Lists (insertion order) --------------------------------------------- */

param_list_t param_list_init(void);
void param_list_free(param_list_t *list);
param_error_t param_list_add(param_list_t *list, param_t *param);
param_error_t param_list_remove(param_list_t *list, const char *name);
param_t *param_list_find(param_list_t list, const char *name);
size_t param_list_count(param_list_t list);
param_t *param_list_first(param_list_t list);
param_t *param_list_next(const param_t *param);

/* ---- Types and codes --------------------------------------------------------- */

const char *param_get_type_name(PARAM_TYPE type);
const char *param_get_value_type_name(VALUE_TYPE value_type);
VALUE_TYPE param_get_value_type_for_param_type(PARAM_TYPE type);
VALUE_TYPE param_get_value_type(const param_t *param);
const char *param_get_mode_name(PARAM_MODE mode);
const char *param_error_string(param_error_t code);

/* ---- Locking ------------------------------------------------------------- */

param_error_t param_lock(param_t *param);
param_error_t param_unlock(param_t *param);

/* ---- Load, read, write ------------------------------------------------------ */

param_error_t param_load(param_t *param, device_t *device);

param_error_t param_read_int(param_t *param, int32_t *out);
param_error_t param_read_float(param_t *param, float *out);
param_error_t param_read_bool(param_t *param, bool *out);
/* *out receives a fresh copy (caller frees), or NULL when the value is NULL. */
param_error_t param_read_string(param_t *param, char **out);

param_error_t param_write_int(param_t *param, device_t *device, int32_t value);
param_error_t param_write_float(param_t *param, device_t *device, float value);
param_error_t param_write_bool(param_t *param, device_t *device, bool value);
param_error_t param_write_string(param_t *param, device_t *device, const char *value);
/* For a store callback whose target took another value than the caller's
 * (a clamp): value, by the store's convention (int32_t, float or bool), is
 * what the write records as the parameter's value on success. Numeric and
 * boolean parameters only; outside a store it has no effect. */
void param_store_applied(param_t *param, const void *value);

/* ---- Text forms (fresh heap texts, caller frees) ----------------------------- */

char *param_to_json(param_t *param);
/* Receives a parameter's JSON text; returns 0 to accept it, non-zero when it
 * could not take it. Called with the parameter's mutex held. */
typedef int (*param_json_sink_t)(const char *text, size_t length, void *user);
/* Hands the text that param_to_json would return to sink, without a copy of
 * its own. PARAM_ERR_NONE once the sink took it; PARAM_ERR_INVALID_ARG for a
 * NULL parameter or sink, or when no text could be made (logged as by
 * param_to_json); PARAM_ERR_WRONG_TYPE for an unknown value type;
 * PARAM_ERR_MUTEX; PARAM_ERR_OOM when the sink refused the text. */
param_error_t param_json_to_sink(param_t *param, param_json_sink_t sink, void *user);
char *register_to_json(const char *name, const uint16_t *value);
char *param_pretty_print(param_t *param);

/* Rounds to a whole number as "%.0f" formatting does: halves to even. */
float param_round_float(float value);

/* ---- Batch push ---------------------------------------------------------- */

struct param_value_model;

/* Encodes the batch-push bytes of the items of a set list (NULL-terminated)
 * that have a batch-push id and an encoder, from the parameters' current
 * values. Layout, all items in set-list order after one count byte:
 *
 *   version 2: offset 0 count; per item +0 id low, +1 id high, +2 word low,
 *              +3 word high
 *   version 1: offset 0 count; per item +0 id low, +1 word low, +2 word high
 *
 * On success *out holds a fresh buffer (NULL with *out_len 0 when nothing is
 * encodable). Any failure leaves NULL and 0 and returns the error. */
param_error_t applied_props_encode(param_list_t list, struct param_value_model **set_list,
                                   uint8_t **out, size_t *out_len, int version);

#ifdef __cplusplus
}
#endif

#endif /* KEST_PARAM_H */
