/*
 * kestutil.h - public interface of libkestutil, the utility library shared by
 * kest-parameter-server, sorvel and libsorvel (and, for its CRC, dvk-gateway).
 *
 * Logging to standard error and the system log, ISO-8601 UTC time text and
 * clock helpers, timer and one-shot threads, string helpers, base64, MD5 and
 * the CRC-16 of Modbus RTU frames.
 * Every text or record handed out is a fresh heap buffer that the caller
 * releases with free(); failure is a NULL pointer, 0 or -1 as documented.
 * All functions may be called from any thread unless noted.
 */
#ifndef KESTUTIL_H
#define KESTUTIL_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KEST_PRINTF(fmt_idx, arg_idx) __attribute__((format(printf, fmt_idx, arg_idx)))
#else
#define KEST_PRINTF(fmt_idx, arg_idx)
#endif

/* ---- Logging ------------------------------------------------------------ */

/* Opens the system log (facility LOG_LOCAL0) with the tag, passing priorities
 * 0..max_priority; keeps the tag pointer (not a copy) for log_to_android. */
void logger_init(const char *tag, int max_priority);

/* One line to standard error (every priority) and to the system log. */
void log_message(int priority, const char *format, ...) KEST_PRINTF(2, 3);

/* Android log forwarder; off Android it writes "tag: text" to standard error. */
void log_to_android(int priority, const char *format, va_list args) KEST_PRINTF(2, 0);

/* Android priority for a syslog priority; 1 for anything above 7. */
int syslog_priority_to_android(int priority);

/* Test seam: receives every line that would reach the system log (after the
 * mask of logger_init) instead of syslog(3). NULL restores syslog(3). */
typedef void (*kest_syslog_sink_fn)(int priority, const char *line, void *user);
void kest_set_syslog_sink(kest_syslog_sink_fn sink, void *user);

/* ---- String and process helpers ------------------------------------------ */

int regex_matches(const char *text, const char *pattern);
char *sprintf_alloc(const char *format, ...) KEST_PRINTF(1, 2);
char *str_array_join(const char **array, const char *separator, const char *prefix,
                     const char *suffix);
char *byte_str_array_join(const char **array, size_t item_length, const char *separator,
                          const char *prefix, const char *suffix);
int string_list_contains(const char **list, const char *text);
int strcmp_null(const char *a, const char *b);
char *get_before_char(const char *text, char c);
char *get_after_char(const char *text, char c);
char *get_after_str(const char *text, const char *pattern);
int32_t get_thread_id(void);
void adjust_oom_score_adj(void);

/* ---- ISO-8601 time and clock ---------------------------------------------- */

/* Twenty characters YYYY-MM-DDTHH:MM:SSZ in a zero-filled 22-byte buffer. */
typedef char *iso_string;

iso_string utc_tm_to_iso_string(const struct tm *utc);
iso_string local_components_to_iso_string(int year, int month, int day, int hours, int minutes,
                                          int seconds);
struct tm *iso_string_to_utc_tm(const char *text);
struct tm *iso_string_to_local_tm(const char *text);
int32_t iso_string_to_time_t(const char *text);
iso_string iso_date_add_seconds(const char *text, double seconds);
iso_string get_current_timestamp_utc(void);
struct tm *get_system_time_utc(void);
struct tm *get_system_time_local(void);
int set_system_time_utc(const struct tm *utc);
int set_system_time_local(struct tm *local);
int32_t abs_time_diff_seconds(const struct tm *a, const struct tm *b);
int iso_string_is_valid(const char *text);

/* ---- Timer threads -------------------------------------------------------- */

typedef void (*timer_thread_fn)(void *arg);
typedef struct timer_thread timer_thread;

timer_thread *timer_thread_start(int32_t interval_ms, timer_thread_fn fn, void *arg,
                                 const char *name);
timer_thread *one_shot_thread_start(int32_t interval_ms, timer_thread_fn fn, void *arg,
                                    const char *name);
void timer_thread_cancel(timer_thread *timer);
void timer_thread_stop(timer_thread *timer);
void timer_thread_release(timer_thread *timer);

/* Test seam: a manual clock for the timer threads. While it is on, timers
 * started from then on measure their periods and delays on a clock that
 * stands still until kest_manual_clock_advance moves it; off (the default),
 * timers use CLOCK_MONOTONIC. Turn it off once the timers started on it are
 * stopped: one still asleep sleeps out the rest of its time on the real
 * clock. */
void kest_set_manual_clock(int on);

/* Moves the manual clock ms forward, stepping through the times at which
 * its timers are due, in order; before each step and at the end it waits
 * until every timer on the manual clock is idle (asleep until a later time,
 * or ended). 1 when the clock has moved and every timer is idle; 0 when the
 * clock is off, or a timer stayed busy past bound_ms of real time (the clock
 * then stands where it got to). bound_ms 0 moves the clock at once and does
 * not wait. */
int kest_manual_clock_advance(uint32_t ms, uint32_t bound_ms);

/* Waits up to bound_ms of real time until every timer on the manual clock
 * is idle; 1 then, else 0. */
int kest_manual_clock_wait_idle(uint32_t bound_ms);

/* ---- Base64 (RFC 4648 alphabet, no line breaks) ---------------------------- */

extern const int CHARS_PER_LINE;

typedef enum { step_A, step_B, step_C } base64_encodestep;
typedef struct {
    int32_t step;
    uint8_t result;
    int32_t stepcount;
} base64_encodestate;

typedef enum { step_a, step_b, step_c, step_d } base64_decodestep;
typedef struct {
    int32_t step;
    uint8_t plainchar;
} base64_decodestate;

void base64_init_encodestate(base64_encodestate *state);
char base64_encode_value(unsigned int value);
int base64_encode_block(const char *plaintext_in, int length_in, char *code_out,
                        base64_encodestate *state);
int base64_encode_blockend(char *code_out, base64_encodestate *state);

void base64_init_decodestate(base64_decodestate *state);
int base64_decode_value(char value);
int base64_decode_block(const char *code_in, int length_in, char *plaintext_out,
                        base64_decodestate *state);

char *b64_encode(const unsigned char *data, size_t length);
unsigned char *b64_decode(const char *text);

/* ---- MD5 (RFC 1321) ------------------------------------------------------- */

typedef struct {
    uint32_t lo, hi;
    uint32_t a, b, c, d;
    unsigned char buffer[64];
    uint32_t block[16];
} KEST_MD5_CTX;

void KEST_MD5_Init(KEST_MD5_CTX *ctx);
void KEST_MD5_Update(KEST_MD5_CTX *ctx, const void *data, unsigned long size);
void KEST_MD5_Final(unsigned char *result, KEST_MD5_CTX *ctx);
void md5hash(const void *data, unsigned long size, unsigned char *result);

/* ---- CRC-16/MODBUS (Modbus over Serial Line V1.02, 6.2.2) ------------------ */

/* The checksum of a Modbus RTU frame over length bytes: polynomial 0xA001
 * (0x8005 reflected), initial value 0xFFFF, no final xor. A frame sends it
 * low byte first, so a frame followed by its CRC gives 0. Over the ASCII
 * digits "123456789" it is 0x4B37. */
uint16_t kest_modbus_crc16(const uint8_t *data, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* KESTUTIL_H */
