/*
 * kestutil_private.h - internals shared by the files of libkestutil and by its
 * unit tests. Every source of the library includes this header first: it pulls
 * in the public header with default visibility, so that exactly the public
 * names are exported while the library is built with -fvisibility=hidden.
 * Nothing declared below the public header is exported.
 */
#ifndef KESTUTIL_PRIVATE_H
#define KESTUTIL_PRIVATE_H

#pragma GCC visibility push(default)
#include "kestutil.h"
#pragma GCC visibility pop

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Seconds since 1970 of a broken-down UTC time by the library's own 32-bit
 * arithmetic (years before 1971 add nothing; wraps negative from 2038-01-19).
 * -1 for NULL. */
int32_t kest_tm_to_seconds(const struct tm *utc);

/* Parses "%Y-%m-%dT%TZ" at the start of the text into a zeroed record;
 * 0 on success, -1 for NULL or a text that does not parse. */
int kest_parse_iso(const char *text, struct tm *out);

/* Fresh iso_string of seconds since 1970 (negative values are before 1970). */
iso_string kest_seconds_to_iso_string(time_t seconds);

/* 1 when path names a socket (log_message looks for the system logger's
 * socket with it before handing a line to syslog()), else 0. */
int kest_is_socket(const char *path);

/* Monotonic clock in microseconds, modulo 2^32; 0 when it cannot be read. */
uint32_t get_usec(void);

/* Microseconds a periodic timer sleeps after a call that ran from start to
 * end (both get_usec values). */
uint64_t get_sleep_time_usec(int32_t interval_ms, uint32_t start, uint32_t end);

/* A timer's place on the manual clock (manual_clock.cpp). Every field is
 * the clock's: read and written only under its mutex. */
typedef struct kest_clock_sleeper {
    struct kest_clock_sleeper *next;
    uint64_t deadline_usec; /* manual time the sleep ends, while asleep */
    int asleep;
    int cancelled;
} kest_clock_sleeper;

/* At timer start: lists the sleeper and gives 1 when the manual clock is on;
 * 0 (not listed) when it is off, and the timer then uses CLOCK_MONOTONIC. */
int kest_manual_clock_enlist(kest_clock_sleeper *sleeper);

/* At the end of a listed timer's thread: takes it off the list. */
void kest_manual_clock_leave(kest_clock_sleeper *sleeper);

/* Sleeps a listed timer usec microseconds of manual time, or until
 * cancelled. Gives the microseconds still to sleep on the real clock: 0,
 * or the rest when the manual clock was turned off meanwhile. */
uint64_t kest_manual_clock_sleep(kest_clock_sleeper *sleeper, uint64_t usec);

/* Marks a listed timer cancelled and wakes it when it sleeps. */
void kest_manual_clock_cancel(kest_clock_sleeper *sleeper);

/* The manual clock in microseconds, modulo 2^32 (as get_usec). */
uint32_t kest_manual_clock_usec(void);

#ifdef __cplusplus
}
#endif

#endif /* KESTUTIL_PRIVATE_H */
