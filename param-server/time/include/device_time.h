/*
 * device_time.h - clock synchronisation of the device layer.
 *
 * Three clocks are kept in step: the boiler controller's clock (read and set
 * through the family's get_date/set_date hooks under the device mutex), the
 * board's system clock (which another component may set from the network,
 * reported through the NTP flag file), and the backup time stamp
 * "_backup_date" in the local store, which survives power loss.
 *
 * device_sync_time runs once at start-up (main thread) and from the 60 s
 * clock-backup timer (its own thread). The choice of what to set is a pure
 * function, time_sync_decide, over the controller time, the system time,
 * the NTP state and the backup time; device_sync_time reads those inputs,
 * asks it and carries the plan out.
 *
 * Platform layer: the NTP flag file is "/data/param-server/ntp_active"
 * unless the environment variable KEST_NTP_ACTIVE_PATH names another file.
 * The system clock is set through libkestutil's set_system_time_utc (which
 * KEST_CLOCK_RECORD turns into a record file for tests).
 */
#ifndef KEST_DEVICE_TIME_H
#define KEST_DEVICE_TIME_H

#include <stdbool.h>
#include <time.h>

#include "device.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Name of the backup parameter and the default NTP flag file. */
#define DEVICE_BACKUP_DATE_PARAM "_backup_date"
#define DEVICE_NTP_ACTIVE_PATH "/data/param-server/ntp_active"
/* Time used when neither the controller nor the backup has a plausible one. */
#define DEVICE_LAST_RESORT_TIME "2026-02-23T05:57:38Z"
/* Clock distance in seconds: the controller's clock is written only when it
 * is this far or farther from the new time, the system clock only when the
 * controller's time is farther than this from it; a backup run that finds
 * the system clock this many seconds plus one or more away from the previous
 * backup takes it for a clock change. */
#define DEVICE_CLOCK_TOLERANCE_S 120
#define DEVICE_TIME_BACKUP_INTERVAL_MS 60000

/* ---- Clock access ----------------------------------------------------------
 * Each returns a device_error_t. Records handed out are fresh heap records
 * that the caller frees. */

/* The controller's time; 2 without hook or for an unparsable text, 3 for a
 * lock failure, else the hook's code (4 when the controller has not given
 * its date registers yet, or their read failed on the link). */
device_error_t get_device_time_utc(device_t *dev, struct tm **out_utc);

/* Sets the controller's clock unless it is already within 120 s of utc. */
device_error_t set_device_time_utc(device_t *dev, const struct tm *utc);

/* The time of the last backup: 7 when "_backup_date" is missing or has no
 * value yet, 8 for another parameter error (kept in dev->param_error), 2 when
 * the text does not parse. */
device_error_t get_backup_time_utc(device_t *dev, struct tm **out_utc);

/* The integer in the NTP flag file (non-zero: the system clock follows the
 * network), or -1 when the file cannot be opened or read. */
int android_using_ntp(void);

/* ---- Synchronisation ------------------------------------------------------- */

/* Brings the clocks into step once (see time_sync_decide). Without the
 * controller's time nothing is decided and neither clock is set: its read's
 * code is the result (4 while the controller has not given its date). 11
 * when the system clock cannot be read or set, else the code of the
 * failing step (4 for a write of the controller's clock that failed on the
 * link). */
device_error_t device_sync_time(device_t *dev);

/* Creates "_backup_date" and clears the backup timer handle: 2 NULL device,
 * 6 the parameter exists already, 8 creation or insertion failed. */
device_error_t device_init_time_sync(device_t *dev);

/* Starts the 60 s "time sync" timer (its first run is at once); 0 also when
 * it runs already, 10 when it does not start. */
device_error_t device_start_time_backup_thread(device_t *dev);

/* Cancels the backup timer and waits until its thread has ended, so that
 * nothing of the device is touched afterwards. Not for the timer's own body. */
void device_stop_time_backup_thread(device_t *dev);

/* Body of the backup timer (argument: the device). */
void timer_time_backup_func(void *arg);

/* ---- The decision ----------------------------------------------------------
 *
 *   ntp != 0 and -1 ........ system plausible -> set controller from system
 *        |                   else fall through
 *   ntp 0, -1 or fallen through:
 *        controller plausible -> |controller - system| > 120 s ?
 *                                 set system from controller : nothing
 *        else backup read and plausible -> set controller, then system,
 *                                          from the backup
 *        else -> both from the last-resort time
 *
 * "Plausible" is a year from 2018 to 2069 (tm_year 118..169). */

#define TIME_SYNC_MAX_LINES 12
#define TIME_SYNC_LINE_SIZE 160

typedef struct {
    int priority;
    char text[TIME_SYNC_LINE_SIZE];
} time_sync_line_t;

typedef struct {
    const struct tm *controller;  /* controller time, must be set */
    const struct tm *system;      /* system time, must be set */
    int ntp;                      /* android_using_ntp(): -1, 0 or in use */
    bool backup_read;             /* the backup below has been consulted */
    device_error_t backup_status; /* get_backup_time_utc's result */
    const struct tm *backup;      /* backup time when backup_status is 0 */
} time_sync_inputs_t;

typedef struct {
    time_sync_line_t lines[TIME_SYNC_MAX_LINES]; /* decision lines, in order */
    int line_count;
    bool needs_backup;   /* inputs lack the backup time the decision needs */
    bool set_controller; /* set the controller's clock to controller_target */
    struct tm controller_target;
    bool set_system; /* then set the system clock to system_target */
    struct tm system_target;
} time_sync_plan_t;

/* 1 when the record's year lies in 2018..2069. */
bool time_sync_plausible(const struct tm *utc);

/* The pure decision: fills plan from inputs, touching nothing else. When the
 * backup is needed and not yet read, the plan stops there with needs_backup
 * set and no action; the caller reads it and decides again. */
void time_sync_decide(const time_sync_inputs_t *inputs, time_sync_plan_t *plan);

/* Test seam: reader of the system time used by the clock synchronisation and
 * the backup timer; NULL restores get_system_time_utc. */
typedef struct tm *(*device_time_clock_fn)(void);
void device_time_set_clock_reader(device_time_clock_fn reader);

/* Test seam: forgets that the first backup run happened. */
void device_time_reset_first_run(void);

#ifdef __cplusplus
}
#endif

#endif /* KEST_DEVICE_TIME_H */
