/*
 * bic.h - the controller link: Modbus RTU master towards the boiler
 * controller ("BIC") on one serial port.
 *
 * One worker thread per handle performs the bus transactions, taking
 * requests from three FIFO queues by priority; the calling thread blocks
 * until its own request is done (and runs it itself when the bus is idle
 * and no request waits, the worker's next request anyway). Reads land in a register cache keyed by
 * address; all other register reads of the system are answered from the
 * cache without bus traffic. Byte, text and range helpers work over the
 * cache, and a switchable raw-frame log shows every frame on the line.
 *
 * After a failed transaction the worker discards what arrives on the line
 * for one response time-out (whatever the controller still owes comes
 * within it), noise or not, before the next request, so an answer is only
 * ever taken for its own request. A write whose outcome is unknown (a
 * time-out, a foreign or garbled answer) is not sent again. Cache reads
 * take a lock that no bus transaction holds.
 *
 * Every function returns a bic_error_t (a NULL handle gives
 * BIC_ERR_INVALID_ARGUMENT) unless noted. Register addresses are 16-bit on the
 * wire: an address, or the end of a range, above 0xFFFF is refused with
 * BIC_ERR_INVALID_ARGUMENT, as is a priority other than 0, 1 and 2.
 *
 * Stopping: bic_close() stops the worker. From the moment a stop is
 * requested no further request reaches the bus: new submissions and every
 * request still queued complete with BIC_ERR_MUTEX (4), and bic_close() waits
 * until every waiter has left before it frees the handle. Callers must not
 * start new calls on a handle that is being closed.
 */
#ifndef KEST_BIC_H
#define KEST_BIC_H

#include <stdint.h>

#include "modbus_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    BIC_OK = 0,
    BIC_ERR_NO_MEMORY = 1,
    BIC_ERR_INVALID_ARGUMENT = 2,
    BIC_ERR_MODBUS = 3,     /* a Modbus call failed; bic_get_error_string() says why */
    BIC_ERR_MUTEX = 4,      /* mutex, condition or thread error; link stopping */
    BIC_ERR_NOT_LOADED = 5, /* register not in the cache */
} bic_error_t;

typedef enum {
    BIC_PRIORITY_HIGH = 0,   /* commands, flush, stop */
    BIC_PRIORITY_NORMAL = 1, /* parameter stores, on-demand reads and writes */
    BIC_PRIORITY_LOW = 2,    /* background range reads; never retried */
} bic_priority_t;

typedef enum {
    BIC_REQUEST_LOAD_RANGE = 0,
    BIC_REQUEST_WRITE_REGISTER = 1,
    BIC_REQUEST_WRITE_RANGE = 2,
    BIC_REQUEST_FLUSH = 3,
    BIC_REQUEST_STOP = 4,
} bic_request_type_t;

typedef enum {
    REGISTER_PART_MSB = 0,
    REGISTER_PART_LSB = 1,
    REGISTER_PART_WORD = 2,
} register_part_t;

/* How a text is packed two characters to a register. */
typedef enum {
    BIC_STRING_ORDER_LOW_FIRST = 0,
    BIC_STRING_ORDER_HIGH_FIRST = 1,
} bic_string_order_t;

typedef struct bic_t bic_t;

/* ---- Opening and closing ------------------------------------------------- */

/* Opens the port (parity 'N', 'E' or 'O'), sets the response timeout and the
 * slave address and starts the worker; *out is NULL on any failure. When the
 * Modbus library fails, its error number is left in errno and the text stays
 * available from bic_last_init_error_string() in the calling thread. */
bic_error_t bic_init(const char *device_path, int slave_address, int baud, char parity,
                     int data_bits, int stop_bits, int timeout_ms, bic_t **out);

/* Text of the last Modbus failure of bic_init() in this thread; "Success"
 * before any. Static text, not freed. */
const char *bic_last_init_error_string(void);

/* Stops the worker and frees everything; NULL is ignored. */
void bic_close(bic_t *bic);

/* Text of the last failed Modbus call of this handle (libmodbus's text for
 * its own error numbers, the system's otherwise); NULL for a NULL handle.
 * Static text, not freed. */
const char *bic_get_error_string(bic_t *bic);

/* 1 when the last failed Modbus call of this handle ended on an exception
 * answer: the controller answered and refused the request. 0 for any other
 * failure (no answer, a late, foreign or garbled one), before any failure
 * and for a NULL handle. The handle's last failure, whichever thread's
 * request it was. */
int bic_last_failure_refused(bic_t *bic);

/* The serial device path the link was opened on; NULL for a NULL handle.
 * The text belongs to the handle. */
const char *bic_get_device_path(const bic_t *bic);

/* ---- Bus requests (block until the worker has done them) ------------------ */

/* Reads registers first..last (inclusive, at most 125) into the cache. */
bic_error_t bic_load_range_priority(bic_t *bic, uint32_t first, uint32_t last,
                                    bic_priority_t priority);
bic_error_t bic_load_range_normal(bic_t *bic, uint32_t first, uint32_t last);

bic_error_t bic_write_register_priority(bic_t *bic, uint32_t address, uint16_t value,
                                        bic_priority_t priority);
bic_error_t bic_write_register_normal(bic_t *bic, uint32_t address, uint16_t value);

/* Writes count registers from start in chunks of 123; words may be NULL only
 * when count is 0 (which succeeds without traffic). The words are copied. */
bic_error_t bic_write_range_priority(bic_t *bic, uint32_t start, uint32_t count,
                                     const uint16_t *words, bic_priority_t priority);
bic_error_t bic_write_range_normal(bic_t *bic, uint32_t start, uint32_t count,
                                   const uint16_t *words);

/* Discards whatever is pending on the serial line. */
bic_error_t bic_flush_priority(bic_t *bic, bic_priority_t priority);

/* ---- Cache access (no bus traffic) ------------------------------------------ */

bic_error_t bic_read_register(bic_t *bic, uint32_t address, uint16_t *value);

/* *values becomes a new heap array of count values (caller frees); on 5 when
 * any address is not cached nothing is handed out. */
bic_error_t bic_read_range(bic_t *bic, uint32_t start, uint32_t count, uint16_t **values);

/* High byte for REGISTER_PART_MSB, low byte for REGISTER_PART_LSB. */
bic_error_t bic_read_byte(bic_t *bic, uint32_t address, register_part_t part, uint8_t *byte);

/* New text of length characters from (length + 1) / 2 registers at start.
 * Order 0: character k is the low byte of register start + k/2 for even k,
 * the high byte for odd k; order 1 the other way round. */
bic_error_t bic_read_string(bic_t *bic, uint32_t start, uint32_t length, bic_string_order_t order,
                            char **text);

/* Puts value 0 for every address of first..last that is not cached yet. */
bic_error_t bic_cache_preload(bic_t *bic, uint32_t first, uint32_t last);

/* Calls fn for every cached register in the order the addresses entered the
 * cache, under the cache lock (fn must not call into this handle); known is
 * as bic_registers_known() says of the address. A nonzero result of fn ends
 * the walk. */
typedef int (*bic_cache_visit_fn)(uint32_t address, uint16_t value, int known, void *arg);
bic_error_t bic_cache_foreach(bic_t *bic, bic_cache_visit_fn fn, void *arg);

/* 1 when the last read of each of the count registers from start succeeded
 * (each was read since the link came up and its last read did not fail). */
int bic_registers_confirmed(bic_t *bic, uint32_t start, uint32_t count);

/* 1 when the controller gave each of the count registers from start since
 * the link came up: it was read at least once, or took a write. A register
 * only preloaded holds no value of the controller's. */
int bic_registers_known(bic_t *bic, uint32_t start, uint32_t count);

/* How many cache reads on the calling thread (bic_read_register and what is
 * built on it, bic_read_range) returned a register that is not known
 * (above). A caller compares two readings taken around its own reads. */
unsigned long bic_unknown_reads(void);

/* Counts one failed round of reads of first..last (a caller that retries
 * counts its retries as one round) for each of its cached registers; a
 * register whose reads have now failed at stale_after rounds in a row
 * (stale_after > 0) is marked stale: its cached value is the last one the
 * controller gave, but the controller no longer gives it. A read of the
 * register that succeeds clears its count and its mark; a write leaves
 * both. */
bic_error_t bic_cache_count_failure(bic_t *bic, uint32_t first, uint32_t last,
                                    unsigned stale_after);

/* How many cache reads on the calling thread (as for bic_unknown_reads)
 * returned a register marked stale (above). A caller compares two readings
 * taken around its own reads. */
unsigned long bic_stale_reads(void);

/* How many writes submitted on the calling thread failed with an outcome
 * unknown: a time-out, a foreign or garbled answer after the request was on
 * the line, so the controller may have carried them out (they are not sent
 * again). A caller compares two readings taken around its own writes. */
unsigned long bic_unsure_writes(void);

/* How many requests submitted on the calling thread ended in the
 * controller's own exception answer: refused, so not carried out (the
 * exceptions that leave a write's outcome unknown count above instead). A
 * caller compares two readings taken around its own requests. */
unsigned long bic_refusals(void);

/* Loads first..last at priority 1 unless every register of it is
 * confirmed (above); that load's error when it fails. */
bic_error_t bic_confirm_range(bic_t *bic, uint32_t first, uint32_t last);

/* Copies count registers from start into values as the controller gave
 * them: from the cache when every one is confirmed, otherwise after loading
 * start..start+count-1 at priority 1 (that load's error when it fails). */
bic_error_t bic_read_confirmed(bic_t *bic, uint32_t start, uint32_t count, uint16_t *values);

/* ---- Writes built on the cache ---------------------------------------------- */

/* Replaces the high (MSB) or low (LSB) byte of a cached register and writes
 * the whole register at priority 1 (5 when not cached); a register not
 * confirmed (above) is read first, and that read's failure is returned
 * with nothing written. The merge happens
 * when the request is executed, by the one thread on the bus, which alone
 * changes cached values, so concurrent byte writes to the two halves of one
 * register both survive. */
bic_error_t bic_write_byte(bic_t *bic, uint32_t address, register_part_t part, uint8_t byte);

/* Packs length characters of text (stopping at its terminating zero) into
 * count registers by the bic_read_string() order rule, zero-fills the rest
 * and writes all count registers at priority 1. A length of 0, or
 * (length + 1) / 2 greater than count, gives 2. */
bic_error_t bic_write_string(bic_t *bic, uint32_t start, uint32_t count, uint32_t length,
                             bic_string_order_t order, const char *text);

/* ---- Raw-frame logging -------------------------------------------------------- */

/* enabled == 1 installs the two frame loggers as the context's hooks, anything
 * else removes them; 3 when a hook setter fails. */
bic_error_t bic_set_logging_enabled(bic_t *bic, int enabled);

/* Debug lines "bic_log_bytes: Modbus sending message: 01 06 ..." and
 * "bic_log_bytes: Modbus received response: ...". */
void bic_log_sent_frame(modbus_t *ctx, const uint8_t *frame, int length);
void bic_log_received_frame(modbus_t *ctx, const uint8_t *frame, int length);

#ifdef __cplusplus
}
#endif

#endif /* KEST_BIC_H */
