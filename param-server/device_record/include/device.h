/*
 * device.h - the device record of the parameter server and its shared types.
 *
 * One device_t exists per process. Each controller family describes itself
 * in one const device_family_t (identification, the tables of each model,
 * hooks); the device layer allocates the record zero-filled, fills it from
 * the descriptor and the identified model's row, and completes it with the
 * link, the local store and the common parameters. This header holds the
 * record, the range and command rows, the family descriptor, the status
 * codes of the device layer and the two error-message tables (lockout texts
 * and block texts, hashed by code in device_errors.cpp). The error-text
 * functions may be called from any thread once the device is built; the
 * tables themselves are filled while the device is built and read
 * afterwards.
 */
#ifndef KEST_DEVICE_H
#define KEST_DEVICE_H

#include <jansson.h>
#include <pthread.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <time.h>
#include <uthash.h>

#include "bic.h"
#include "kestutil.h"
#include "local_store.h"
#include "param.h"
#include "set_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of the device layer. 6 is not used. */
typedef enum {
    DEVICE_OK = 0,
    DEVICE_ERR_NO_MEMORY = 1,
    DEVICE_ERR_INVALID_ARG = 2, /* also: a hook the device does not have */
    DEVICE_ERR_MUTEX = 3,
    DEVICE_ERR_BIC = 4, /* a range read or a command write failed */
    DEVICE_ERR_LOCAL_STORE = 5,
    DEVICE_ERR_MISSING_PARAM = 7, /* a needed parameter is absent or has no value */
    DEVICE_ERR_PARAM = 8,         /* parameter-layer error, code kept in param_error */
    DEVICE_ERR_SNAPSHOT = 9,
    DEVICE_ERR_TIMER = 10,
    DEVICE_ERR_CLOCK = 11,
    DEVICE_ERR_NOT_FOUND = 12,
    DEVICE_ERR_NO_HANDLER = 13
} device_error_t;

/* Which of the device's two error-message tables is meant. */
typedef enum {
    ERROR_TYPE_LOCKOUT = 0,
    ERROR_TYPE_BLOCK = 1,
    ERROR_TYPE_COUNT = 2 /* number of tables; not a table */
} error_type_t;

/* One text of an error-message table, hashed by code. */
typedef struct error_message_t {
    int code;
    char *message;     /* owned */
    char *description; /* owned, may be NULL */
    UT_hash_handle hh;
} error_message_t;

/* A row of a fast, slow or history range table; last is inclusive. The
 * device layer reads first and last; flag marks rows a family adjusts. */
typedef struct {
    uint32_t first;
    uint32_t last;
    uint32_t flag;
} address_range_t;

struct device_command_t;

/* Runs one command row; params is the request's "params" object or NULL. */
typedef device_error_t (*device_command_handler_t)(device_t *dev,
                                                   const struct device_command_t *command,
                                                   json_t *params);

/* A row of a family's command table, found by name without regard to case. */
typedef struct device_command_t {
    const char *name;
    uint32_t reg;
    uint32_t value;
    uint32_t delay_ms;
    device_command_handler_t handler;
} device_command_t;

/* The snapshot buffer of the event module, used here by pointer. */
struct cbuf;

/* What the update pass remembers of parameters with unrecognised values
 * (device_pass.cpp). */
struct device_unknown_values;
/* What the update pass remembers of its retries of open intents
 * (device_pass.cpp). */
struct device_intent_retries;

typedef device_error_t (*device_write_params_hook_t)(param_value_model_t **set_list, device_t *dev);
typedef device_error_t (*device_write_item_hook_t)(param_value_model_t *item, device_t *dev);
typedef device_error_t (*device_get_date_hook_t)(device_t *dev, iso_string *out_date);
typedef device_error_t (*device_set_date_hook_t)(device_t *dev, const char *date);
typedef device_error_t (*device_get_events_hook_t)(device_t *dev, const event_t *last_event,
                                                   event_t ***out_events);
typedef device_error_t (*device_serialize_event_hook_t)(device_t *dev, event_t *event);
typedef device_error_t (*device_deserialize_event_hook_t)(device_t *dev, event_t *event);
typedef device_error_t (*device_post_first_load_hook_t)(device_t *dev);
/* True while the family keeps service mode off (the 95x family while a
 * commissioning sequence runs); asked by the service-mode timer on its own
 * thread, without the device lock. */
typedef bool (*device_blocks_service_mode_hook_t)(device_t *dev);
/* Ends what the family runs beside the device (the 95x commissioning
 * sequence and its demand timer) as its own stop command does, and waits
 * for it; called by the program's orderly stop before the device is freed. */
typedef void (*device_shutdown_hook_t)(device_t *dev);
/* Takes the place of a family's real pauses between the steps of a write
 * (family_pause.h): gets each pause's length in ms. */
typedef void (*device_pause_fn)(unsigned ms);

/* ---- Family descriptors ----------------------------------------------------
 * Constant data: a family differs from another only in these rows and in
 * the functions they name. Every hook may be NULL. */

/* The tables of one model (or model group) of a family. */
typedef struct {
    const char *name; /* the model name; NULL for a family without models */
    const address_range_t *fast_ranges;
    int fast_range_count;
    const address_range_t *slow_ranges;
    int slow_range_count;
    const device_command_t *commands;
    int command_count;
    const char *const *snapshot_params;
    int snapshot_param_count;
    /* Fills the lockout texts of the model into the record. */
    device_error_t (*set_lockout_texts)(device_t *dev);
} device_family_model_t;

/* How a family's writes run (device_write_params):
 *
 *   validate -> order -> lock -> before_write -> each item not deferred:
 *   write_item -> after_write -> end_write -> unlock
 *
 * The first step that fails ends the write with its status (end_write
 * still runs); validate and order run before the device mutex is taken,
 * the rest under it. */
typedef struct {
    const char *log_name;                    /* the name the write's log lines carry */
    const char *opening_line;                /* logged as "<log_name> <line>" first, when set */
    device_write_params_hook_t validate;     /* rules on the whole set */
    device_write_params_hook_t order;        /* the write-order fix-up */
    device_write_params_hook_t before_write; /* under the mutex, before the items */
    /* One item; NULL writes it as device_write_item does, logging failures. */
    device_write_item_hook_t write_item;
    /* True for items the item step leaves to after_write. */
    bool (*deferred)(const char *name);
    device_write_params_hook_t after_write; /* under the mutex, after the items */
    /* Under the mutex, last, whatever the outcome (result: the write's
     * status so far): where a family clears the intent of its write. */
    void (*end_write)(param_value_model_t **set, device_t *dev, device_error_t result);
} device_write_rules_t;

/* A family's identify result: a read it needed got no answer of the
 * controller's own (lost, late, garbled), so the controller may be of the
 * family or not. */
#define DEVICE_IDENTIFY_UNSURE (-1)

typedef struct device_family {
    const char *name;       /* device_family of the record: "BIC 939" */
    const char *short_name; /* in the build's log lines: "939" */
    /* The model of the controller on dev->bic, 1..model_count, or 0 (with
     * the reason logged as func) when it is not of this family, or
     * DEVICE_IDENTIFY_UNSURE when a read it needed failed without an
     * exception answer, so that it cannot tell. It may leave parameters in
     * dev->params (the 95x personality key). */
    int (*identify)(device_t *dev, const char *func);
    const device_family_model_t *models; /* models[model - 1] */
    int model_count;
    /* Appends the model's parameters to the list. */
    param_error_t (*create_params)(int model, param_list_t *list);
    device_error_t (*set_block_texts)(device_t *dev);
    unsigned snapshot_period_s;
    unsigned snapshot_window_s;
    unsigned event_snapshot_count;
    const address_range_t *lockout_code_history_range;
    const address_range_t *date_history_range;
    /* Per-device state of the family: state_size zero-filled bytes that the
     * record owns (family_state), set up by init_state once the record is
     * filled. */
    size_t state_size;
    device_error_t (*init_state)(device_t *dev);
    const device_write_rules_t *write; /* NULL: the family takes no writes */
    device_get_date_hook_t get_date;
    device_set_date_hook_t set_date;
    device_get_events_hook_t get_events_since_event;
    device_serialize_event_hook_t serialize_event_data;
    device_deserialize_event_hook_t deserialize_event_data;
    device_post_first_load_hook_t post_first_load;
    device_blocks_service_mode_hook_t blocks_service_mode;
    device_shutdown_hook_t shutdown;
    /* At start-up, after the first full load, before the intents are
     * resumed: checks of the controller's state that touch nothing (the
     * 938 table checksums, logged). Under the device mutex. */
    void (*check_at_start)(device_t *dev);
    /* Finishes what an intent of one of the family's own kinds names (each
     * step logged): at start-up for the rows the last process left, and at
     * each update pass for the rows a write of this process left open. It
     * may save the row again with the phase reached. DEVICE_OK when nothing
     * is left to do (the caller clears the row), DEVICE_ERR_NOT_FOUND for a
     * kind it does not know; any other error keeps the row. The pass calls
     * it at most twice per row and process, once only when the call failed
     * with no write of unknown outcome (the controller refused): so a hook
     * switches the boiler off at most once per row and process (before it
     * reports a failure after the off word it saves a phase that leaves only
     * the switch-on), and before any failure leaves the boiler's power as
     * the operator left it. Under the device mutex, which the family's
     * resume pauses release in the pass's retry. */
    device_error_t (*resume_intent)(device_t *dev, const ls_intent_t *intent);
} device_family_t;

/* Samples of one Modbus statistic over the last ten loops. */
#define DEVICE_STAT_RING_SIZE 10
typedef struct {
    int samples[DEVICE_STAT_RING_SIZE];
    int count; /* 0..DEVICE_STAT_RING_SIZE */
    int next;
    int sum;
} device_stat_ring_t;

/* The device (device_t, declared by param.h). Allocated zero-filled and
 * filled from its family's descriptor by the device layer. The tables are
 * the descriptor's (or the family state's), never the record's own. */
struct device {
    const device_family_t *family; /* NULL for a record made by hand */
    void *family_state;            /* owned; the family's per-device state */
    const char *device_family;
    const char *model_name; /* may be NULL */
    param_list_t params;
    bic_t *bic;
    local_store_t *ls;
    param_error_t param_error;

    int fast_range_count;
    const address_range_t *fast_ranges;
    int slow_range_count;
    const address_range_t *slow_ranges;
    int next_slow_range;
    unsigned range_delay_ms;
    unsigned range_retries;

    bool health_tracking_enabled;
    param_t *health_tracking_param;
    param_t *communication_status_param;
    param_t *loop_error_count_param;
    param_t *rolling_error_count_param;
    param_t *fast_load_avg_param;
    param_t *loop_avg_param;
    unsigned consecutive_range_failures;
    unsigned loop_range_failures;
    device_stat_ring_t failure_ring;
    device_stat_ring_t fast_load_ring;
    device_stat_ring_t loop_time_ring;
    struct timespec loop_start;
    bool loop_timing_started;

    device_write_params_hook_t write_params;
    pthread_mutex_t mutex;
    int lock_waiters; /* threads blocked in device_lock (atomic access) */
    timer_thread *time_backup_timer;
    device_get_date_hook_t get_date;
    device_set_date_hook_t set_date;

    const char *const *snapshot_params;
    int snapshot_param_count;
    unsigned snapshot_period_s;
    unsigned snapshot_window_s;
    unsigned event_snapshot_count;
    struct cbuf **snapshots;
    timer_thread *snapshot_timer;
    timer_thread **pending_event_stores;
    int pending_event_store_count;
    /* Per pending_event_stores entry: its argument and end flag (events.cpp). */
    struct event_store_run **pending_event_store_runs;

    device_get_events_hook_t get_events_since_event;
    device_serialize_event_hook_t serialize_event_data;
    device_deserialize_event_hook_t deserialize_event_data;
    const address_range_t *lockout_code_history_range;
    const address_range_t *date_history_range;
    bool events_pending;
    /* The newest event that the event check stored, with the controller's own
     * time stamp, for comparing the next history read (events.cpp). */
    event_t *last_stored_event;
    /* Owned by the update pass; freed by device_free. */
    struct device_unknown_values *unknown_values;

    const device_command_t *commands;
    int command_count;

    device_post_first_load_hook_t post_first_load;
    bool first_load_done;
    /* Set by a save of an intent that the update pass finishes (atomic
     * access): the pass looks in the store for such rows while it is set. */
    bool intents_to_retry;
    /* Saves of rows the pass finishes made by writes, not by a resume
     * (atomic access): a row saved again by a write is a new row. */
    unsigned long intent_write_saves;
    /* Owned by the update pass; freed by device_free. */
    struct device_intent_retries *intent_retries;
    /* True while device_resume_writes finishes the intents of the last run
     * (the resume hooks word their log lines by it). */
    bool resuming_last_run;

    device_blocks_service_mode_hook_t blocks_service_mode;
    device_shutdown_hook_t shutdown;
    /* NULL: the families pause with the real, scaled sleep. Set only by
     * tests, before the device runs; nothing to free. */
    device_pause_fn pause;

    error_message_t *error_messages[ERROR_TYPE_COUNT];
};

/* ---- Error texts ----------------------------------------------------------
 * Each returns device_error_t; a NULL device gives 2. */

/* The entry of code in the table of type (NULL entry and 0 when absent);
 * a type other than lockout or block gives 2. The entry stays the table's. */
device_error_t lookup_error_message(device_t *dev, error_type_t type, int code,
                                    error_message_t **out_entry);

/* Fresh copies of the message and description of code, each NULL when the
 * code or that text is absent. Either out pointer may be NULL. */
device_error_t device_get_error_message(device_t *dev, error_type_t type, int code,
                                        char **out_message, char **out_description);

/* Adds code with copies of the texts, or replaces both texts of an existing
 * code (a NULL description clears it). */
device_error_t device_set_error_message(device_t *dev, error_type_t type, int code,
                                        const char *message, const char *description);

/* Removes code; a code that is not there is logged as a warning and gives 0. */
device_error_t device_remove_error_message(device_t *dev, error_type_t type, int code);

/* Frees every entry of a table and empties it (the head becomes NULL). */
void device_free_error_messages(error_message_t **table);

/* ---- Accessors ---------------------------------------------------------------
 * health_tracking_enabled is written by REST threads and read by the main
 * thread, always through __atomic builtins. */

/* Frees what the building of a record puts in it (the parameter list, the
 * error tables, the family state, the mutex) and the record itself: the way
 * out of a build that fails before the device layer completes the device.
 * A completed device goes through device_free. NULL is ignored. */
void device_release_record(device_t *dev);

/* The device mutex: 0, 2 for a NULL device, 3 when the mutex call fails. */
device_error_t device_lock(device_t *dev);
device_error_t device_unlock(device_t *dev);

/* True while another thread waits in device_lock: a loop that unlocks and
 * locks again at once lets it in first (device_lock_yield). */
bool device_lock_awaited(device_t *dev);
/* Returns once no thread waits in device_lock any more, or after about
 * 50 ms. */
void device_lock_yield(device_t *dev);

/* True when "lockout-reason" holds a text that is not empty and not
 * "no lockout" (any letter case); false when it is missing or unreadable. */
bool is_in_lockout(device_t *dev);

/* Write intents (ls_intents) of the device's store: saved before a write
 * leaves the boiler in another state for a while, cleared once it is back.
 * A save gives DEVICE_ERR_LOCAL_STORE (logged) when the store refused the
 * row, so that the caller writes nothing unprotected; a device without a
 * store saves nothing and gives DEVICE_OK. device_save_intent_phase also
 * records how far the write got (ls_intent_t.phase). */
device_error_t device_save_intent(device_t *dev, const char *kind, param_value_model_t **set,
                                  uint32_t tables, bool boiler_off);
device_error_t device_save_intent_phase(device_t *dev, const char *kind, param_value_model_t **set,
                                        uint32_t tables, bool boiler_off, uint32_t phase);
void device_clear_intent(device_t *dev, const char *kind);

/* True for the kinds the update pass finishes while the process runs: all
 * but service mode and commissioning, which end by their own stop. */
bool device_intent_retried(const char *kind);

/* The open intent of kind says the boiler must go back on (boiler_off):
 * a write of that kind that starts meanwhile keeps this to restore. False
 * without such a row or a store (a failed read is logged). */
bool device_intent_boiler_off(device_t *dev, const char *kind);

/* As device_intent_boiler_off, for a write that relies on the answer: a
 * failed read of the intents gives DEVICE_ERR_LOCAL_STORE (logged as func)
 * instead of false, so that the write can be refused before anything of it
 * is written. */
device_error_t device_intent_owes_on(device_t *dev, const char *kind, const char *func,
                                     bool *boiler_off);

/* The row of kind as the store holds it now (free it with ls_free_intent),
 * NULL when there is none; DEVICE_ERR_LOCAL_STORE (logged) when the intents
 * cannot be read. */
device_error_t device_find_intent(device_t *dev, const char *kind, ls_intent_t **out);

/* An operator's acknowledged "boiler-enable" write: the boiler's power is
 * the operator's from now on, so no open intent switches it on any more
 * (each row with boiler_off is saved again without it). Called by the
 * device layer's write after such an item; DEVICE_ERR_LOCAL_STORE (logged)
 * when the rows could not be read or saved again. */
device_error_t device_power_set_by_operator(device_t *dev);

/* ---- The update pass's retry of an open intent --------------------------------
 * While the pass runs a family's resume_intent for a row a write of this
 * process left open, the calling (main) thread is in the device's retry:
 * the family's resume pauses (family_pause_resume) release the device lock
 * for their wait, so that REST writes, power decisions and the orderly
 * stop have the device between the resume's steps, and end early once the
 * stop flag is set. Saves of intents made on that thread are the resume's
 * own; a save by any other thread is a write's (intent_write_saves). The
 * state is the calling thread's own. */
void device_retry_enter(device_t *dev, volatile sig_atomic_t *stop);
void device_retry_leave(device_t *dev);
/* The stop flag of dev's retry when the calling thread is in it, else NULL. */
volatile sig_atomic_t *device_retry_stop(const device_t *dev);
/* How many saves of retried intents writes have made on dev: a resume whose
 * pause let others have the device compares two readings to tell whether
 * its row is still its own. */
unsigned long device_intent_write_saves(const device_t *dev);

/* The model name for JSON and log lines: "" for a device without one. */
const char *device_model_name(const device_t *dev);

/* The parameter code behind the last device error 8. Written by the main
 * loop, REST threads and timer threads alike, so read and written
 * atomically. */
void device_set_param_error(device_t *dev, param_error_t code);
param_error_t device_get_param_error(const device_t *dev);
/* The code the calling thread last kept with device_set_param_error, for a
 * caller that reads the outcome of its own write while the update pass and
 * timers keep theirs on the same device. */
param_error_t device_own_param_error(void);

#ifdef __cplusplus
}
#endif

#endif /* KEST_DEVICE_H */
