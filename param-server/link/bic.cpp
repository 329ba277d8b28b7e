/*
 * bic.cpp - the controller link: request queues, the worker thread that owns
 * the Modbus context, the register cache and the helpers built on it.
 *
 * Callers on any thread (main loop, REST connection threads, timers) put a
 * request that lives on their own stack into one of three FIFO queues and
 * wait on the request's condition; the worker takes requests by priority,
 * runs them on the bus and completes them. One thread at a time holds the
 * bus (bus_busy): the worker, or a caller that found the bus idle and the
 * queues empty and runs its own request, which the worker would have taken
 * next anyway (this spares two thread switches per transaction).
 *
 * Worker (bic_worker_main), one pass per request:
 *
 *   wait ──(a queue holds a request, bus free)──> choose ──> execute ──> complete
 *     │                                             │           │
 *     │ (all empty, bus free, stop_requested)       │           └─(Modbus failure and
 *     v                                             │              attempts <= max_retries)
 *    end <──(stop request taken; rest of the ───────┘              warn, pause 50/25 ms,
 *            queues completed with 4)                              requeue at the tail ──> wait
 *
 * choose: after five completed priority-0/1 requests in a row a waiting
 * priority-2 request goes first (after one while the line is timing out,
 * so the range reads that notice a silent controller keep coming);
 * otherwise queue 0, then 1, then 2. Once a stop is requested nothing more
 * reaches the bus: every other request taken afterwards completes with 4,
 * and new submissions are refused with 4.
 * execute (execute_once): after a failed transaction the line is settled
 * before the next one (settle_line): what is pending and what arrives is
 * discarded for one answer time (the response time-out), then until 3.5
 * character times of silence; after an exception answer to the request's
 * own function only the silence is awaited. bic_init settles the line the
 * same way before the first request. The drain has a fixed length: bytes
 * that keep coming (a noisy line) do not prolong it. So an answer is only
 * ever taken for its own request (an RTU answer carries no register
 * address). A write whose outcome is unknown (a time-out; an answer that
 * is not the request's own: another request's answer later still, another
 * slave's, an exception to another function; a garbled answer; exception
 * 4 or 5, which say the controller took it) is not sent again, since the
 * controller may have carried it out already; its submitter's
 * bic_unsure_writes() count goes up.
 *
 * Caller (bic_submit_request): runs the request itself when the bus is idle
 * and no request waits; otherwise queues it and signals queue_cond. Either
 * way it then sleeps on done_cond until done. A retry always goes back to
 * the queue.
 *
 * Locks: queue_lock guards the queues, served_in_a_row, stop_requested,
 * bus_busy, waiters and each request's done flag; cache_lock guards the
 * cache alone and is held for lookups and updates only, never across a
 * Modbus call, so a cache read waits for no transaction; bus_lock is held
 * around each execution and by the hook setter, so that a frame pair is
 * logged whole or not at all. Only the bus holder changes cached values (the
 * preload adds missing entries), which keeps the read-merge-write of a
 * byte write one step. queue_lock is never held with another lock.
 */
#include "bic.h"

#include <assert.h>
#include <errno.h>
#include <kestutil.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>

namespace {
thread_local bool g_cache_oom = false;
thread_local int g_init_errno = 0;
/* Cache reads on this thread that met a LOAD_NEVER register. */
thread_local unsigned long g_unknown_reads = 0;
/* Cache reads on this thread that met a stale register. */
thread_local unsigned long g_stale_reads = 0;
/* Writes submitted on this thread whose outcome is unknown. */
thread_local unsigned long g_unsure_writes = 0;
/* Requests submitted on this thread that the controller refused. */
thread_local unsigned long g_refusals = 0;
}  // namespace

#define HASH_NONFATAL_OOM 1
#define uthash_nonfatal_oom(obj) (g_cache_oom = true)
#include <uthash.h>

namespace {

constexpr unsigned kQueueCount = 3;
constexpr unsigned kServedBeforeLow = 5;
constexpr unsigned kMaxRetries = 2;
constexpr uint32_t kChunkRegisters = 123; /* Modbus application protocol 6.12 */
constexpr uint32_t kMaxAddress = 0xFFFF;  /* 16-bit address, Modbus application protocol 4.4 */

/* Where a cached value came from. */
enum load_state_t : uint8_t {
    LOAD_NEVER,   /* preloaded: the controller never gave it */
    LOAD_WRITTEN, /* never read, but the controller took a write of it */
    LOAD_OK,      /* the last read of it brought this value */
    LOAD_FAILED,  /* read once, but the last read of it failed */
};

/* What puts a value into the cache. */
enum cache_origin_t : uint8_t {
    FROM_PRELOAD, /* the initial 0 */
    FROM_READ,
    FROM_WRITE,
};

struct register_cache_entry_t {
    uint32_t address;
    uint16_t value;
    load_state_t state;
    uint8_t failed_rounds; /* failed read rounds in a row (bic_cache_count_failure) */
    bool stale;            /* failed_rounds reached the caller's limit */
    UT_hash_handle hh;
};

struct bic_request_t {
    bic_request_type_t type;
    bic_error_t result;
    pthread_cond_t done_cond;
    bool done;
    bic_priority_t priority;
    unsigned attempts;
    unsigned max_retries;
    bool outcome_unknown; /* a write the controller may have carried out */
    bool refused;         /* its last try answered with an exception of its own */
    struct {
        uint32_t first, last; /* load range */
        uint32_t address;     /* write register */
        uint16_t value;
        register_part_t merge_part; /* MSB/LSB: merge byte into cached word */
        uint32_t start, count;      /* write range */
        uint16_t *words;
    } payload;
    bic_request_t *next;
};

}  // namespace

struct bic_t {
    char *device_path;
    modbus_t *ctx;
    std::atomic<int> saved_errno;
    pthread_mutex_t cache_lock;
    pthread_mutex_t bus_lock;
    pthread_mutex_t queue_lock;
    pthread_cond_t queue_cond;
    bic_request_t *heads[kQueueCount];
    bic_request_t *tails[kQueueCount];
    unsigned served_in_a_row;
    pthread_t worker;
    bool cache_lock_ready;
    bool bus_lock_ready;
    bool sync_ready;
    bool worker_started;
    bool stop_requested;
    unsigned waiters; /* callers blocked in bic_submit_request */
    bool bus_busy;    /* a thread (the worker or a caller) executes a request */
    int baud;
    int bits_per_char; /* start, data, parity and stop bits */
    int timeout_ms;
    std::atomic<bool> line_timed_out; /* the last transaction timed out */
    register_cache_entry_t *cache;
};

namespace {

bool valid_priority(bic_priority_t priority) {
    return priority == BIC_PRIORITY_HIGH || priority == BIC_PRIORITY_NORMAL ||
           priority == BIC_PRIORITY_LOW;
}

/* first..last lies within the 16-bit register space. */
bool valid_span(uint32_t first, uint32_t last) { return first <= last && last <= kMaxAddress; }

/* start with count registers (count may be 0) lies within the register space. */
bool valid_count_span(uint32_t start, uint32_t count) {
    return start <= kMaxAddress && count <= kMaxAddress + 1 - start;
}

void save_errno(bic_t *bic, int error) { bic->saved_errno.store(error, std::memory_order_relaxed); }

void pause_ms(unsigned ms) {
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

/* " %.4x" per word, for the write-range log lines; "" when out of memory. */
char *format_words(const uint16_t *words, uint32_t count) {
    char *text = static_cast<char *>(malloc(5 * static_cast<size_t>(count) + 1));
    if (text == nullptr) return nullptr;
    char *p = text;
    *p = '\0';
    for (uint32_t i = 0; i < count; i++) p += snprintf(p, 6, " %.4x", words[i]);
    return text;
}

/* ---- Cache (caller holds cache_lock) ---------------------------------- */

register_cache_entry_t *cache_find(bic_t *bic, uint32_t address) {
    register_cache_entry_t *entry = nullptr;
    HASH_FIND(hh, bic->cache, &address, sizeof address, entry);
    return entry;
}

/* Puts value under address; a read marks it LOAD_OK, a write marks a
 * LOAD_NEVER register LOAD_WRITTEN and leaves any other state as it was. */
bool cache_put(bic_t *bic, uint32_t address, uint16_t value, cache_origin_t origin) {
    register_cache_entry_t *entry = cache_find(bic, address);
    if (entry == nullptr) {
        entry = static_cast<register_cache_entry_t *>(calloc(1, sizeof *entry));
        if (entry == nullptr) return false;
        entry->address = address;
        g_cache_oom = false;
        HASH_ADD(hh, bic->cache, address, sizeof entry->address, entry);
        if (g_cache_oom) {
            free(entry);
            return false;
        }
    }
    entry->value = value;
    if (origin == FROM_READ) {
        entry->state = LOAD_OK;
        entry->failed_rounds = 0;
        entry->stale = false;
    } else if (origin == FROM_WRITE && entry->state == LOAD_NEVER)
        entry->state = LOAD_WRITTEN;
    return true;
}

bool cache_put_logged(bic_t *bic, const char *function, uint32_t address, uint16_t value,
                      cache_origin_t origin) {
    if (cache_put(bic, address, value, origin)) return true;
    log_message(LOG_ERR, "%s: Could not update register cache for address 0x%04X (%d)", function,
                address, static_cast<int>(address));
    return false;
}

bool lock_logged(pthread_mutex_t *lock, const char *function) {
    if (pthread_mutex_lock(lock) == 0) return true;
    log_message(LOG_ERR, "%s: Could not lock mutex", function);
    return false;
}

bool unlock_logged(pthread_mutex_t *lock, const char *function) {
    if (pthread_mutex_unlock(lock) == 0) return true;
    log_message(LOG_ERR, "%s: Could not unlock mutex", function);
    return false;
}

/* The address has a cache entry, loaded or not. */
bool cached_entry(bic_t *bic, uint32_t address) {
    if (!lock_logged(&bic->cache_lock, "bic_write_byte")) return false;
    bool found = cache_find(bic, address) != nullptr;
    unlock_logged(&bic->cache_lock, "bic_write_byte");
    return found;
}

/* 1 when each of the count registers from start is cached in a state that
 * accepted() takes. */
template <typename Accepted>
int every_state(bic_t *bic, uint32_t start, uint32_t count, const char *function,
                Accepted accepted) {
    if (bic == nullptr || !valid_count_span(start, count)) return 0;
    if (!lock_logged(&bic->cache_lock, function)) return 0;
    bool all = true;
    for (uint32_t i = 0; i < count && all; i++) {
        register_cache_entry_t *entry = cache_find(bic, start + i);
        all = entry != nullptr && accepted(entry->state);
    }
    unlock_logged(&bic->cache_lock, function);
    return all ? 1 : 0;
}

/* The registers of a failed read keep their values, no longer confirmed. */
void mark_load_failed(bic_t *bic, uint32_t first, uint32_t count) {
    if (!lock_logged(&bic->cache_lock, "bic_load_range")) return;
    for (uint32_t i = 0; i < count; i++) {
        register_cache_entry_t *entry = cache_find(bic, first + i);
        if (entry != nullptr && entry->state == LOAD_OK) entry->state = LOAD_FAILED;
    }
    unlock_logged(&bic->cache_lock, "bic_load_range");
}

/* ---- Execution by type (worker thread) -------------------------------- */
/* Each returns the request's result and sets *modbus_failed when a Modbus
 * call failed, which is the only failure that is retried. */

bic_error_t bic_load_range(bic_t *bic, bic_request_t *request, bool *modbus_failed) {
    uint32_t first = request->payload.first;
    uint32_t n = request->payload.last - first + 1;
    uint16_t *words = static_cast<uint16_t *>(malloc(n * sizeof *words));
    if (words == nullptr) return BIC_ERR_NO_MEMORY;
    if (kest_modbus_read_registers(bic->ctx, static_cast<int>(first), static_cast<int>(n), words) <
        0) {
        int error = errno;
        save_errno(bic, error);
        log_message(LOG_ERR,
                    "%s: Failed to read %u BIC registers starting at 0x%04X (%d): [errno=%d] %s",
                    __func__, n, first, static_cast<int>(first), error, modbus_strerror(error));
        *modbus_failed = true;
        free(words);
        mark_load_failed(bic, first, n);
        return BIC_ERR_MODBUS;
    }
    if (!lock_logged(&bic->cache_lock, __func__)) {
        free(words);
        return BIC_ERR_MUTEX;
    }
    bic_error_t result = BIC_OK;
    for (uint32_t i = 0; i < n; i++) {
        if (!cache_put_logged(bic, __func__, first + i, words[i], FROM_READ)) {
            result = BIC_ERR_NO_MEMORY;
            break;
        }
    }
    if (!unlock_logged(&bic->cache_lock, __func__)) result = BIC_ERR_MUTEX;
    free(words);
    return result;
}

/* A plain register write, or (merge_part MSB/LSB) the read-merge-write of
 * bic_write_byte. Only the bus holder changes cached values, so the word
 * cannot change between the merge and the write. */
bic_error_t bic_write_register(bic_t *bic, bic_request_t *request, bool *modbus_failed) {
    uint32_t address = request->payload.address;
    uint16_t value = request->payload.value;
    register_part_t part = request->payload.merge_part;
    if (part != REGISTER_PART_WORD) {
        if (!lock_logged(&bic->cache_lock, __func__)) return BIC_ERR_MUTEX;
        register_cache_entry_t *entry = cache_find(bic, address);
        uint16_t cached = entry != nullptr ? entry->value : 0;
        if (!unlock_logged(&bic->cache_lock, __func__)) return BIC_ERR_MUTEX;
        if (entry == nullptr) {
            log_message(LOG_ERR, "%s: address 0x%04X (%d) not loaded", "bic_write_byte", address,
                        static_cast<int>(address));
            return BIC_ERR_NOT_LOADED;
        }
        if (part == REGISTER_PART_MSB)
            value = static_cast<uint16_t>((cached & 0x00FF) | (value << 8));
        else
            value = static_cast<uint16_t>((cached & 0xFF00) | (value & 0x00FF));
        if (request->attempts == 1)
            log_message(LOG_DEBUG, "%s: Writing address 0x%04X (%d) with value 0x%04X (%d)",
                        "bic_write_register_priority", address, static_cast<int>(address), value,
                        value);
    }
    if (kest_modbus_write_register(bic->ctx, static_cast<int>(address), value) < 0) {
        int error = errno;
        save_errno(bic, error);
        log_message(
            LOG_ERR, "%s: Failed to write BIC register 0x%04X (%d) with value 0x%04X (%d): %s",
            __func__, address, static_cast<int>(address), value, value, modbus_strerror(error));
        *modbus_failed = true;
        return BIC_ERR_MODBUS;
    }
    if (!lock_logged(&bic->cache_lock, __func__)) return BIC_ERR_MUTEX;
    bic_error_t result =
        cache_put_logged(bic, __func__, address, value, FROM_WRITE) ? BIC_OK : BIC_ERR_NO_MEMORY;
    if (!unlock_logged(&bic->cache_lock, __func__)) result = BIC_ERR_MUTEX;
    return result;
}

bic_error_t bic_write_range(bic_t *bic, bic_request_t *request, bool *modbus_failed) {
    uint32_t start = request->payload.start;
    uint32_t count = request->payload.count;
    if (count == 0) return BIC_OK;
    bic_error_t result = BIC_OK;
    for (uint32_t offset = 0; offset < count && result == BIC_OK; offset += kChunkRegisters) {
        uint32_t n = count - offset < kChunkRegisters ? count - offset : kChunkRegisters;
        uint32_t address = start + offset;
        const uint16_t *words = request->payload.words + offset;
        char *data = format_words(words, n);
        log_message(LOG_DEBUG, "%s: Writing %d registers starting at 0x%04X (%d) with data %s",
                    __func__, static_cast<int>(n), address, static_cast<int>(address),
                    data ? data : "");
        if (kest_modbus_write_registers(bic->ctx, static_cast<int>(address), static_cast<int>(n),
                                        words) < 0) {
            int error = errno;
            save_errno(bic, error);
            log_message(
                LOG_ERR,
                "%s: Failed to write %d BIC registers starting at 0x%04X (%d) with data %s: %s",
                __func__, static_cast<int>(n), address, static_cast<int>(address), data ? data : "",
                modbus_strerror(error));
            *modbus_failed = true;
            result = BIC_ERR_MODBUS;
        } else if (!lock_logged(&bic->cache_lock, __func__)) {
            result = BIC_ERR_MUTEX;
        } else {
            for (uint32_t i = 0; i < n && result == BIC_OK; i++)
                if (!cache_put_logged(bic, __func__, address + i, words[i], FROM_WRITE))
                    result = BIC_ERR_NO_MEMORY;
            if (!unlock_logged(&bic->cache_lock, __func__)) result = BIC_ERR_MUTEX;
        }
        free(data);
    }
    return result;
}

bic_error_t bic_flush(bic_t *bic, bool *modbus_failed) {
    if (modbus_flush(bic->ctx) < 0) {
        int error = errno;
        save_errno(bic, error);
        log_message(LOG_ERR, "%s: Failed to flush modbus context: %s", __func__,
                    modbus_strerror(error));
        *modbus_failed = true;
        return BIC_ERR_MODBUS;
    }
    return BIC_OK;
}

int64_t monotonic_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

/* 3.5 character times of the line, never less than 1750 us. */
int64_t silence_us(const bic_t *bic) {
    return kest_modbus_rtu_silence_us(bic->baud, bic->bits_per_char);
}

/* One answer time: the longest the link waits for an answer, so whatever
 * the controller still owes an earlier request comes within it. */
int64_t answer_time_us(const bic_t *bic) {
    return std::max<int64_t>(silence_us(bic), 1000LL * bic->timeout_ms);
}

/* Longest frame on the line, with the silence that ends it. */
int64_t frame_us(const bic_t *bic) {
    return kest_modbus_rtu_frame_us(bic->baud, bic->bits_per_char) + silence_us(bic);
}

/* Discards what is pending and whatever arrives for drain_us, then until
 * the line has been silent for 3.5 character times (at least that long from
 * the start), so a frame cut by the end of the drain goes whole. The drain
 * does not wait for a quiet line: on a line that is never quiet (a stray
 * octet now and then) it ends one frame time after drain_us at the latest. */
void settle_line(bic_t *bic, int64_t drain_us) {
    int fd = modbus_get_socket(bic->ctx);
    modbus_flush(bic->ctx);
    if (fd < 0) return;
    const int64_t start = monotonic_us();
    const int64_t drain_end = start + drain_us;
    const int64_t give_up = drain_end + frame_us(bic);
    int64_t last_byte = start;
    for (;;) {
        int64_t now = monotonic_us();
        int64_t done = std::max(drain_end, last_byte + silence_us(bic));
        int64_t left = std::min(done, give_up) - now;
        if (left <= 0) return;
        struct pollfd pending = {fd, POLLIN, 0};
        struct timespec ts = {static_cast<time_t>(left / 1000000),
                              static_cast<long>(left % 1000000) * 1000};
        int n = ppoll(&pending, 1, &ts, nullptr);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && !(pending.revents & POLLIN))) return;
        if (n == 0) continue;
        uint8_t discard[MODBUS_RTU_MAX_ADU_LENGTH];
        if (read(fd, discard, sizeof discard) <= 0) return;
        last_byte = monotonic_us();
    }
}

/* An exception answer to the request's own function: a whole answer. */
bool own_exception(int error) {
    return error > MODBUS_ENOBASE && error < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX;
}

/* After these failures the controller may have taken the request and carried
 * it out: all but a request that never went out and its own exception
 * answer (a refusal), except for exception 4 (server device failure) and 5
 * (acknowledge, the request taken and still being carried out), which say
 * the controller took it. */
bool outcome_unknown(int error) {
    if (error == EMBXSFAIL || error == EMBXACK) return true;
    return !own_exception(error) && error != EMBMDATA && error != EINVAL;
}

/* An exception answer to the request's own function is a whole answer to
 * it, and a request refused before it went out left nothing on the line:
 * the 3.5-character silence settles those. Any other failure (a time-out,
 * a foreign or broken frame) may leave an answer still owed to this or an
 * earlier request on its way, which comes within one answer time: that
 * long is drained. */
int64_t drain_after_us(const bic_t *bic, int error) {
    return own_exception(error) || error == EMBMDATA || error == EINVAL ? 0 : answer_time_us(bic);
}

bic_error_t execute(bic_t *bic, bic_request_t *request, bool *modbus_failed) {
    switch (request->type) {
        case BIC_REQUEST_LOAD_RANGE:
            return bic_load_range(bic, request, modbus_failed);
        case BIC_REQUEST_WRITE_REGISTER:
            return bic_write_register(bic, request, modbus_failed);
        case BIC_REQUEST_WRITE_RANGE:
            return bic_write_range(bic, request, modbus_failed);
        case BIC_REQUEST_FLUSH:
            return bic_flush(bic, modbus_failed);
        case BIC_REQUEST_STOP:
            return BIC_OK;
    }
    return BIC_ERR_INVALID_ARGUMENT;
}

/* ---- Queues (caller holds queue_lock) ----------------------------------- */

void enqueue(bic_t *bic, bic_request_t *request) {
    unsigned q = request->priority;
    request->next = nullptr;
    if (bic->tails[q] != nullptr)
        bic->tails[q]->next = request;
    else
        bic->heads[q] = request;
    bic->tails[q] = request;
}

bic_request_t *dequeue(bic_t *bic, unsigned q) {
    bic_request_t *request = bic->heads[q];
    if (request != nullptr) {
        bic->heads[q] = request->next;
        if (bic->heads[q] == nullptr) bic->tails[q] = nullptr;
        request->next = nullptr;
    }
    return request;
}

bic_request_t *choose(bic_t *bic) {
    unsigned before_low =
        bic->line_timed_out.load(std::memory_order_relaxed) ? 1 : kServedBeforeLow;
    if (bic->served_in_a_row >= before_low && bic->heads[BIC_PRIORITY_LOW] != nullptr)
        return dequeue(bic, BIC_PRIORITY_LOW);
    for (unsigned q = 0; q < kQueueCount; q++)
        if (bic->heads[q] != nullptr) return dequeue(bic, q);
    return nullptr;
}

void complete_locked(bic_t *bic, bic_request_t *request, bic_error_t result) {
    assert(!request->done && "a request completes once");
    request->result = result;
    request->done = true;
    if (request->priority == BIC_PRIORITY_LOW)
        bic->served_in_a_row = 0;
    else if (bic->served_in_a_row < kServedBeforeLow)
        bic->served_in_a_row++;
    pthread_cond_signal(&request->done_cond);
}

bool queues_empty(const bic_t *bic) {
    for (unsigned q = 0; q < kQueueCount; q++)
        if (bic->heads[q] != nullptr) return false;
    return true;
}

/* One execution of the request on the bus by the thread that holds the bus
 * (bus_busy): the transaction, the settling of the line after a failure,
 * and the retry decision with its warning and pause. True when the request
 * is to go back to the tail of its queue; *result is its outcome. */
bool execute_once(bic_t *bic, bic_request_t *request, bic_error_t *result) {
    request->attempts++;
    bool modbus_failed = false;
    pthread_mutex_lock(&bic->bus_lock);
    *result = execute(bic, request, &modbus_failed);
    bool unsure = false; /* the controller may have carried it out */
    if (modbus_failed) {
        int error = bic->saved_errno.load(std::memory_order_relaxed);
        unsure = outcome_unknown(error);
        bic->line_timed_out.store(error == ETIMEDOUT, std::memory_order_relaxed);
        settle_line(bic, drain_after_us(bic, error));
    } else if (*result != BIC_ERR_NOT_LOADED && request->type != BIC_REQUEST_STOP &&
               request->type != BIC_REQUEST_FLUSH) {
        bic->line_timed_out.store(false, std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&bic->bus_lock);

    bool write =
        request->type == BIC_REQUEST_WRITE_REGISTER || request->type == BIC_REQUEST_WRITE_RANGE;
    int error = bic->saved_errno.load(std::memory_order_relaxed);
    request->refused = modbus_failed && own_exception(error) && !(write && unsure);
    if (write && unsure) {
        request->outcome_unknown = true;
        log_message(LOG_WARNING,
                    "%s: %s to the write of %u register(s) at 0x%04X (%s): the controller may "
                    "have carried it out; not sent again",
                    "bic_worker_main",
                    own_exception(error) ? "Exception answer" : "No answer of its own",
                    request->type == BIC_REQUEST_WRITE_RANGE ? request->payload.count : 1u,
                    request->type == BIC_REQUEST_WRITE_RANGE ? request->payload.start
                                                             : request->payload.address,
                    modbus_strerror(error));
        return false;
    }
    if (!modbus_failed || request->attempts > request->max_retries) return false;
    log_message(
        LOG_WARNING, "%s: Retrying priority=%d type=%d attempt %u/%u due to modbus error: %s",
        "bic_worker_main", static_cast<int>(request->priority), static_cast<int>(request->type),
        request->attempts, request->max_retries + 1, modbus_strerror(error));
    pause_ms(request->priority == BIC_PRIORITY_HIGH ? 50 : 25);
    return true;
}

/* Gives the bus back after an execution (caller holds queue_lock): the
 * request goes back to its queue for a retry (unless the link is
 * stopping) or completes, and the worker is woken when requests wait. */
void release_bus_locked(bic_t *bic, bic_request_t *request, bool retry, bic_error_t result) {
    bic->bus_busy = false;
    if (retry && !bic->stop_requested)
        enqueue(bic, request);
    else
        complete_locked(bic, request, result);
    if (!queues_empty(bic)) pthread_cond_signal(&bic->queue_cond);
}

void *bic_worker_main(void *arg) {
    bic_t *bic = static_cast<bic_t *>(arg);
    for (;;) {
        if (!lock_logged(&bic->queue_lock, __func__)) {
            pause_ms(10);
            continue;
        }
        while (bic->bus_busy || queues_empty(bic)) {
            if (!bic->bus_busy && bic->stop_requested) {
                pthread_mutex_unlock(&bic->queue_lock);
                return nullptr;
            }
            pthread_cond_wait(&bic->queue_cond, &bic->queue_lock);
        }
        bic_request_t *request = choose(bic);
        assert(request != nullptr && "the wait ends only while a queue holds a request");
        if (bic->stop_requested && request->type != BIC_REQUEST_STOP) {
            complete_locked(bic, request, BIC_ERR_MUTEX);
            pthread_mutex_unlock(&bic->queue_lock);
            continue;
        }
        if (request->type == BIC_REQUEST_STOP) {
            request->attempts++;
            for (unsigned q = 0; q < kQueueCount; q++)
                while (bic_request_t *left = dequeue(bic, q))
                    complete_locked(bic, left, BIC_ERR_MUTEX);
            complete_locked(bic, request, BIC_OK);
            pthread_mutex_unlock(&bic->queue_lock);
            return nullptr;
        }
        bic->bus_busy = true;
        pthread_mutex_unlock(&bic->queue_lock);

        bic_error_t result = BIC_OK;
        bool retry = execute_once(bic, request, &result);
        pthread_mutex_lock(&bic->queue_lock);
        release_bus_locked(bic, request, retry, result);
        pthread_mutex_unlock(&bic->queue_lock);
    }
}

/* Queues the request and blocks until it is done. When the bus is idle and
 * nothing waits in the queues, the request would be the worker's next one:
 * the caller then executes it itself, which spares two thread switches per
 * transaction; a retry goes back to the queue and the worker. */
bic_error_t bic_submit_request(bic_t *bic, bic_request_t *request) {
    if (pthread_cond_init(&request->done_cond, nullptr) != 0) return BIC_ERR_MUTEX;
    request->attempts = 0;
    request->max_retries =
        (request->type != BIC_REQUEST_STOP && request->priority != BIC_PRIORITY_LOW) ? kMaxRetries
                                                                                     : 0;
    request->done = false;
    request->outcome_unknown = false;
    request->refused = false;
    request->result = BIC_OK;
    request->next = nullptr;
    if (pthread_mutex_lock(&bic->queue_lock) != 0) {
        pthread_cond_destroy(&request->done_cond);
        return BIC_ERR_MUTEX;
    }
    if (bic->stop_requested) {
        pthread_mutex_unlock(&bic->queue_lock);
        pthread_cond_destroy(&request->done_cond);
        return BIC_ERR_MUTEX;
    }
    if (request->type == BIC_REQUEST_STOP) bic->stop_requested = true;
    bic->waiters++;
    if (request->type != BIC_REQUEST_STOP && !bic->bus_busy && queues_empty(bic)) {
        bic->bus_busy = true;
        pthread_mutex_unlock(&bic->queue_lock);
        bic_error_t result = BIC_OK;
        bool retry = execute_once(bic, request, &result);
        pthread_mutex_lock(&bic->queue_lock);
        release_bus_locked(bic, request, retry, result);
    } else {
        enqueue(bic, request);
        pthread_cond_signal(&bic->queue_cond);
    }
    while (!request->done) pthread_cond_wait(&request->done_cond, &bic->queue_lock);
    if (request->outcome_unknown) g_unsure_writes++;
    if (request->refused) g_refusals++;
    bic->waiters--;
    if (bic->stop_requested && bic->waiters == 0) pthread_cond_broadcast(&bic->queue_cond);
    pthread_mutex_unlock(&bic->queue_lock);
    pthread_cond_destroy(&request->done_cond);
    return request->result;
}

bic_request_t new_request(bic_request_type_t type, bic_priority_t priority) {
    bic_request_t request;
    memset(&request, 0, sizeof request);
    request.type = type;
    request.priority = priority;
    request.payload.merge_part = REGISTER_PART_WORD;
    return request;
}

void bic_release(bic_t *bic) {
    if (bic->sync_ready) {
        pthread_cond_destroy(&bic->queue_cond);
        pthread_mutex_destroy(&bic->queue_lock);
    }
    if (bic->cache_lock_ready) pthread_mutex_destroy(&bic->cache_lock);
    if (bic->bus_lock_ready) pthread_mutex_destroy(&bic->bus_lock);
    free(bic->device_path);
    if (bic->ctx != nullptr) {
        modbus_close(bic->ctx);
        kest_modbus_free(bic->ctx);
    }
    register_cache_entry_t *entry, *tmp;
    HASH_ITER(hh, bic->cache, entry, tmp) {
        HASH_DEL(bic->cache, entry);
        free(entry);
    }
    delete bic;
}

void log_frame(const char *label, const uint8_t *frame, int length) {
    if (length < 0) length = 0;
    char *hex = static_cast<char *>(malloc(3 * static_cast<size_t>(length) + 1));
    if (hex == nullptr) return;
    char *p = hex;
    *p = '\0';
    for (int i = 0; i < length; i++) p += snprintf(p, 4, " %02X", frame[i]);
    log_message(LOG_DEBUG, "%s: %s:%s", "bic_log_bytes", label, hex);
    free(hex);
}

}  // namespace

extern "C" {

/* ---- Opening and closing ------------------------------------------------- */

const char *bic_get_device_path(const bic_t *bic) {
    return bic != nullptr ? bic->device_path : nullptr;
}

bic_error_t bic_init(const char *device_path, int slave_address, int baud, char parity,
                     int data_bits, int stop_bits, int timeout_ms, bic_t **out) {
    if (out == nullptr) return BIC_ERR_INVALID_ARGUMENT;
    *out = nullptr;
    if (device_path == nullptr) return BIC_ERR_INVALID_ARGUMENT;
    bic_t *bic = new (std::nothrow) bic_t();
    if (bic == nullptr) return BIC_ERR_NO_MEMORY;
    bic->device_path = strdup(device_path);
    if (bic->device_path == nullptr) {
        bic_release(bic);
        return BIC_ERR_NO_MEMORY;
    }
    if (pthread_mutex_init(&bic->cache_lock, nullptr) != 0) {
        log_message(LOG_ERR, "%s: Could not init mutex", __func__);
        bic_release(bic);
        return BIC_ERR_MUTEX;
    }
    bic->cache_lock_ready = true;
    if (pthread_mutex_init(&bic->bus_lock, nullptr) != 0) {
        log_message(LOG_ERR, "%s: Could not init mutex", __func__);
        bic_release(bic);
        return BIC_ERR_MUTEX;
    }
    bic->bus_lock_ready = true;
    bic->baud = baud;
    bic->bits_per_char = 1 + data_bits + (parity == 'N' ? 0 : 1) + stop_bits;
    bic->timeout_ms = timeout_ms;

#define BIC_LINE_FORMAT \
    "device_path='%s' address=%d baud=%d parity=%c data_bits=%d stop_bits=%d timeout=%dms"
#define BIC_LINE_ARGS device_path, slave_address, baud, parity, data_bits, stop_bits, timeout_ms
    int sec = timeout_ms / 1000;
    int usec = (timeout_ms % 1000) * 1000;
    bool failed = true;
    bic->ctx = kest_modbus_new_rtu(device_path, baud, parity, data_bits, stop_bits);
    if (bic->ctx == nullptr) {
        g_init_errno = errno;
        log_message(LOG_ERR, "%s: Failed to create modbus RTU. " BIC_LINE_FORMAT, __func__,
                    BIC_LINE_ARGS);
    } else if (modbus_connect(bic->ctx) < 0) {
        g_init_errno = errno;
        log_message(LOG_ERR, "%s: Failed to connect to modbus RTU. " BIC_LINE_FORMAT, __func__,
                    BIC_LINE_ARGS);
    } else if (timeout_ms < 0 || modbus_set_response_timeout(bic->ctx, static_cast<uint32_t>(sec),
                                                             static_cast<uint32_t>(usec)) < 0) {
        /* A negative time would wrap into a huge unsigned one. */
        g_init_errno = timeout_ms < 0 ? EINVAL : errno;
        log_message(LOG_ERR, "%s: Failed to set modbus timeout (sec=%d, usec=%d). " BIC_LINE_FORMAT,
                    __func__, sec, usec, BIC_LINE_ARGS);
    } else if (modbus_set_slave(bic->ctx, slave_address) < 0) {
        g_init_errno = errno;
        log_message(LOG_ERR, "%s: Failed to set modbus slave. " BIC_LINE_FORMAT, __func__,
                    BIC_LINE_ARGS);
    } else {
        failed = false;
    }
#undef BIC_LINE_FORMAT
#undef BIC_LINE_ARGS
    if (failed) {
        int error = g_init_errno;
        bic_release(bic);
        errno = error;
        return BIC_ERR_MODBUS;
    }
    /* An answer to a request of an earlier master (a process that died
     * waiting for it) may still be on its way: let it pass first. */
    settle_line(bic, answer_time_us(bic));

    if (pthread_mutex_init(&bic->queue_lock, nullptr) != 0) {
        log_message(LOG_ERR, "%s: Could not init request queue mutex", __func__);
        bic_release(bic);
        return BIC_ERR_MUTEX;
    }
    if (pthread_cond_init(&bic->queue_cond, nullptr) != 0) {
        log_message(LOG_ERR, "%s: Could not init request queue condition", __func__);
        pthread_mutex_destroy(&bic->queue_lock);
        bic_release(bic);
        return BIC_ERR_MUTEX;
    }
    bic->sync_ready = true;
    if (pthread_create(&bic->worker, nullptr, bic_worker_main, bic) != 0) {
        log_message(LOG_ERR, "%s: Could not start modbus worker thread", __func__);
        bic_release(bic);
        return BIC_ERR_MUTEX;
    }
    bic->worker_started = true;
    *out = bic;
    return BIC_OK;
}

const char *bic_last_init_error_string(void) { return modbus_strerror(g_init_errno); }

void bic_close(bic_t *bic) {
    if (bic == nullptr) return;
    if (bic->worker_started) {
        bic_request_t stop = new_request(BIC_REQUEST_STOP, BIC_PRIORITY_HIGH);
        if (bic_submit_request(bic, &stop) != BIC_OK) {
            pthread_mutex_lock(&bic->queue_lock);
            bic->stop_requested = true;
            pthread_cond_broadcast(&bic->queue_cond);
            pthread_mutex_unlock(&bic->queue_lock);
        }
        pthread_join(bic->worker, nullptr);
        bic->worker_started = false;
        /* Waiters that were completed may still be on their way out of
         * bic_submit_request; the last one to leave wakes us. */
        pthread_mutex_lock(&bic->queue_lock);
        while (bic->waiters > 0) pthread_cond_wait(&bic->queue_cond, &bic->queue_lock);
        pthread_mutex_unlock(&bic->queue_lock);
    }
    bic_release(bic);
}

const char *bic_get_error_string(bic_t *bic) {
    if (bic == nullptr) return nullptr;
    return modbus_strerror(bic->saved_errno.load(std::memory_order_relaxed));
}

int bic_last_failure_refused(bic_t *bic) {
    if (bic == nullptr) return 0;
    int error = bic->saved_errno.load(std::memory_order_relaxed);
    return error > MODBUS_ENOBASE && error < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX ? 1 : 0;
}

/* ---- Bus requests ---------------------------------------------------------- */

bic_error_t bic_load_range_priority(bic_t *bic, uint32_t first, uint32_t last,
                                    bic_priority_t priority) {
    if (bic == nullptr || !valid_span(first, last) || !valid_priority(priority))
        return BIC_ERR_INVALID_ARGUMENT;
    bic_request_t request = new_request(BIC_REQUEST_LOAD_RANGE, priority);
    request.payload.first = first;
    request.payload.last = last;
    return bic_submit_request(bic, &request);
}

bic_error_t bic_load_range_normal(bic_t *bic, uint32_t first, uint32_t last) {
    return bic_load_range_priority(bic, first, last, BIC_PRIORITY_NORMAL);
}

bic_error_t bic_write_register_priority(bic_t *bic, uint32_t address, uint16_t value,
                                        bic_priority_t priority) {
    if (bic == nullptr || address > kMaxAddress || !valid_priority(priority))
        return BIC_ERR_INVALID_ARGUMENT;
    log_message(LOG_DEBUG, "%s: Writing address 0x%04X (%d) with value 0x%04X (%d)", __func__,
                address, static_cast<int>(address), value, value);
    bic_request_t request = new_request(BIC_REQUEST_WRITE_REGISTER, priority);
    request.payload.address = address;
    request.payload.value = value;
    return bic_submit_request(bic, &request);
}

bic_error_t bic_write_register_normal(bic_t *bic, uint32_t address, uint16_t value) {
    return bic_write_register_priority(bic, address, value, BIC_PRIORITY_NORMAL);
}

bic_error_t bic_write_range_priority(bic_t *bic, uint32_t start, uint32_t count,
                                     const uint16_t *words, bic_priority_t priority) {
    if (bic == nullptr || (words == nullptr && count != 0) || !valid_count_span(start, count) ||
        !valid_priority(priority))
        return BIC_ERR_INVALID_ARGUMENT;
    bic_request_t request = new_request(BIC_REQUEST_WRITE_RANGE, priority);
    request.payload.start = start;
    request.payload.count = count;
    if (count > 0) {
        request.payload.words = static_cast<uint16_t *>(malloc(count * sizeof *words));
        if (request.payload.words == nullptr) return BIC_ERR_NO_MEMORY;
        memcpy(request.payload.words, words, count * sizeof *words);
    }
    bic_error_t result = bic_submit_request(bic, &request);
    free(request.payload.words);
    return result;
}

bic_error_t bic_write_range_normal(bic_t *bic, uint32_t start, uint32_t count,
                                   const uint16_t *words) {
    return bic_write_range_priority(bic, start, count, words, BIC_PRIORITY_NORMAL);
}

bic_error_t bic_flush_priority(bic_t *bic, bic_priority_t priority) {
    if (bic == nullptr || !valid_priority(priority)) return BIC_ERR_INVALID_ARGUMENT;
    bic_request_t request = new_request(BIC_REQUEST_FLUSH, priority);
    return bic_submit_request(bic, &request);
}

/* ---- Cache access ------------------------------------------------------------ */

bic_error_t bic_read_register(bic_t *bic, uint32_t address, uint16_t *value) {
    if (bic == nullptr) {
        log_message(LOG_ERR, "%s: BIC is NULL", __func__);
        return BIC_ERR_INVALID_ARGUMENT;
    }
    if (value == nullptr || address > kMaxAddress) return BIC_ERR_INVALID_ARGUMENT;
    if (!lock_logged(&bic->cache_lock, __func__)) return BIC_ERR_MUTEX;
    register_cache_entry_t *entry = cache_find(bic, address);
    if (entry != nullptr) {
        *value = entry->value;
        if (entry->state == LOAD_NEVER) g_unknown_reads++;
        if (entry->stale) g_stale_reads++;
    }
    if (!unlock_logged(&bic->cache_lock, __func__)) return BIC_ERR_MUTEX;
    if (entry == nullptr) {
        log_message(LOG_ERR, "%s: address 0x%04X (%d) not loaded", __func__, address,
                    static_cast<int>(address));
        return BIC_ERR_NOT_LOADED;
    }
    return BIC_OK;
}

bic_error_t bic_read_range(bic_t *bic, uint32_t start, uint32_t count, uint16_t **values) {
    if (bic == nullptr) {
        log_message(LOG_ERR, "%s: BIC is NULL", __func__);
        return BIC_ERR_INVALID_ARGUMENT;
    }
    if (values == nullptr || !valid_count_span(start, count)) return BIC_ERR_INVALID_ARGUMENT;
    uint16_t *out = static_cast<uint16_t *>(malloc((count > 0 ? count : 1) * sizeof *out));
    if (out == nullptr) return BIC_ERR_NO_MEMORY;
    if (!lock_logged(&bic->cache_lock, __func__)) {
        free(out);
        return BIC_ERR_MUTEX;
    }
    uint32_t missing = 0;
    bool complete_range = true;
    bool unknown = false;
    bool stale = false;
    for (uint32_t i = 0; i < count; i++) {
        register_cache_entry_t *entry = cache_find(bic, start + i);
        if (entry == nullptr) {
            missing = start + i;
            complete_range = false;
            break;
        }
        out[i] = entry->value;
        unknown = unknown || entry->state == LOAD_NEVER;
        stale = stale || entry->stale;
    }
    if (complete_range && unknown) g_unknown_reads++;
    if (complete_range && stale) g_stale_reads++;
    if (!unlock_logged(&bic->cache_lock, __func__)) {
        free(out);
        return BIC_ERR_MUTEX;
    }
    if (!complete_range) {
        log_message(LOG_ERR, "%s: address 0x%04X (%d) not loaded", __func__, missing,
                    static_cast<int>(missing));
        free(out);
        return BIC_ERR_NOT_LOADED;
    }
    *values = out;
    return BIC_OK;
}

bic_error_t bic_read_byte(bic_t *bic, uint32_t address, register_part_t part, uint8_t *byte) {
    if (bic == nullptr || byte == nullptr ||
        (part != REGISTER_PART_MSB && part != REGISTER_PART_LSB))
        return BIC_ERR_INVALID_ARGUMENT;
    uint16_t value = 0;
    bic_error_t result = bic_read_register(bic, address, &value);
    if (result != BIC_OK) return result;
    *byte = static_cast<uint8_t>(part == REGISTER_PART_MSB ? value >> 8 : value & 0xFF);
    return BIC_OK;
}

bic_error_t bic_read_string(bic_t *bic, uint32_t start, uint32_t length, bic_string_order_t order,
                            char **text) {
    if (bic == nullptr || text == nullptr || length > 2 * (kMaxAddress + 1))
        return BIC_ERR_INVALID_ARGUMENT;
    uint32_t count = (length + 1) / 2;
    uint16_t *words = nullptr;
    bic_error_t result = bic_read_range(bic, start, count, &words);
    if (result != BIC_OK) return result;
    char *out = static_cast<char *>(malloc(length + 1));
    if (out == nullptr) {
        free(words);
        return BIC_ERR_NO_MEMORY;
    }
    for (uint32_t k = 0; k < length; k++) {
        uint16_t word = words[k / 2];
        bool high = (k % 2 == 1) == (order == BIC_STRING_ORDER_LOW_FIRST);
        out[k] = static_cast<char>(high ? word >> 8 : word & 0xFF);
    }
    out[length] = '\0';
    free(words);
    *text = out;
    return BIC_OK;
}

bic_error_t bic_cache_preload(bic_t *bic, uint32_t first, uint32_t last) {
    if (bic == nullptr || !valid_span(first, last)) return BIC_ERR_INVALID_ARGUMENT;
    if (!lock_logged(&bic->cache_lock, __func__)) return BIC_ERR_MUTEX;
    bic_error_t result = BIC_OK;
    for (uint32_t address = first; address <= last && result == BIC_OK; address++)
        if (cache_find(bic, address) == nullptr &&
            !cache_put_logged(bic, __func__, address, 0, FROM_PRELOAD))
            result = BIC_ERR_NO_MEMORY;
    if (!unlock_logged(&bic->cache_lock, __func__)) result = BIC_ERR_MUTEX;
    return result;
}

bic_error_t bic_cache_foreach(bic_t *bic, bic_cache_visit_fn fn, void *arg) {
    if (bic == nullptr || fn == nullptr) return BIC_ERR_INVALID_ARGUMENT;
    if (!lock_logged(&bic->cache_lock, __func__)) return BIC_ERR_MUTEX;
    for (register_cache_entry_t *entry = bic->cache; entry != nullptr;
         entry = static_cast<register_cache_entry_t *>(entry->hh.next))
        if (fn(entry->address, entry->value, entry->state != LOAD_NEVER ? 1 : 0, arg) != 0) break;
    if (!unlock_logged(&bic->cache_lock, __func__)) return BIC_ERR_MUTEX;
    return BIC_OK;
}

int bic_registers_confirmed(bic_t *bic, uint32_t start, uint32_t count) {
    return every_state(bic, start, count, __func__,
                       [](load_state_t state) { return state == LOAD_OK; });
}

int bic_registers_known(bic_t *bic, uint32_t start, uint32_t count) {
    return every_state(bic, start, count, __func__,
                       [](load_state_t state) { return state != LOAD_NEVER; });
}

unsigned long bic_unknown_reads(void) { return g_unknown_reads; }

bic_error_t bic_cache_count_failure(bic_t *bic, uint32_t first, uint32_t last,
                                    unsigned stale_after) {
    if (bic == nullptr || !valid_span(first, last) || stale_after == 0)
        return BIC_ERR_INVALID_ARGUMENT;
    if (!lock_logged(&bic->cache_lock, __func__)) return BIC_ERR_MUTEX;
    for (uint32_t address = first; address <= last; address++) {
        register_cache_entry_t *entry = cache_find(bic, address);
        if (entry == nullptr) continue;
        if (entry->failed_rounds < UINT8_MAX) entry->failed_rounds++;
        if (entry->failed_rounds >= stale_after) entry->stale = true;
    }
    if (!unlock_logged(&bic->cache_lock, __func__)) return BIC_ERR_MUTEX;
    return BIC_OK;
}

unsigned long bic_stale_reads(void) { return g_stale_reads; }

unsigned long bic_unsure_writes(void) { return g_unsure_writes; }

unsigned long bic_refusals(void) { return g_refusals; }

bic_error_t bic_confirm_range(bic_t *bic, uint32_t first, uint32_t last) {
    if (bic == nullptr || !valid_span(first, last)) return BIC_ERR_INVALID_ARGUMENT;
    if (bic_registers_confirmed(bic, first, last - first + 1)) return BIC_OK;
    return bic_load_range_normal(bic, first, last);
}

bic_error_t bic_read_confirmed(bic_t *bic, uint32_t start, uint32_t count, uint16_t *values) {
    if (bic == nullptr || values == nullptr || count == 0 || !valid_count_span(start, count))
        return BIC_ERR_INVALID_ARGUMENT;
    bic_error_t loaded = bic_confirm_range(bic, start, start + count - 1);
    if (loaded != BIC_OK) return loaded;
    uint16_t *words = nullptr;
    bic_error_t result = bic_read_range(bic, start, count, &words);
    if (result != BIC_OK) return result;
    memcpy(values, words, count * sizeof *values);
    free(words);
    return BIC_OK;
}

/* ---- Writes built on the cache ------------------------------------------------ */

bic_error_t bic_write_byte(bic_t *bic, uint32_t address, register_part_t part, uint8_t byte) {
    if (bic == nullptr || (part != REGISTER_PART_MSB && part != REGISTER_PART_LSB))
        return BIC_ERR_INVALID_ARGUMENT;
    /* The other byte comes from the controller, not from a preloaded 0. */
    if (cached_entry(bic, address)) {
        bic_error_t loaded = bic_confirm_range(bic, address, address);
        if (loaded != BIC_OK) return loaded;
    }
    uint16_t cached = 0;
    bic_error_t result = bic_read_register(bic, address, &cached);
    if (result != BIC_OK) return result;
    log_message(LOG_DEBUG, "%s: Writing address 0x%04X (%d) %s with value 0x%04X (%d)", __func__,
                address, static_cast<int>(address), part == REGISTER_PART_MSB ? "MSB" : "LSB", byte,
                byte);
    bic_request_t request = new_request(BIC_REQUEST_WRITE_REGISTER, BIC_PRIORITY_NORMAL);
    request.payload.address = address;
    request.payload.value = byte;
    request.payload.merge_part = part;
    return bic_submit_request(bic, &request);
}

bic_error_t bic_write_string(bic_t *bic, uint32_t start, uint32_t count, uint32_t length,
                             bic_string_order_t order, const char *text) {
    if (bic == nullptr || text == nullptr || length == 0 || (length + 1) / 2 > count ||
        !valid_count_span(start, count))
        return BIC_ERR_INVALID_ARGUMENT;
    uint16_t *words = static_cast<uint16_t *>(calloc(count, sizeof *words));
    if (words == nullptr) return BIC_ERR_NO_MEMORY;
    for (uint32_t k = 0; k < length && text[k] != '\0'; k++) {
        uint16_t byte = static_cast<uint8_t>(text[k]);
        bool high = (k % 2 == 1) == (order == BIC_STRING_ORDER_LOW_FIRST);
        words[k / 2] = static_cast<uint16_t>(words[k / 2] | (high ? byte << 8 : byte));
    }
    bic_error_t result = bic_write_range_normal(bic, start, count, words);
    free(words);
    return result;
}

/* ---- Raw-frame logging ---------------------------------------------------------- */

bic_error_t bic_set_logging_enabled(bic_t *bic, int enabled) {
    if (bic == nullptr) return BIC_ERR_INVALID_ARGUMENT;
    bool on = enabled == 1;
    /* Under bus_lock, which every transaction holds, so a frame pair is
     * always logged whole or not at all. */
    if (!lock_logged(&bic->bus_lock, __func__)) return BIC_ERR_MUTEX;
    bool failed =
        modbus_set_sent_frame_callback(bic->ctx, on ? bic_log_sent_frame : nullptr) < 0 ||
        modbus_set_received_frame_callback(bic->ctx, on ? bic_log_received_frame : nullptr) < 0;
    if (failed) save_errno(bic, errno);
    if (!unlock_logged(&bic->bus_lock, __func__)) return BIC_ERR_MUTEX;
    if (failed) return BIC_ERR_MODBUS;
    log_message(LOG_INFO, "%s: Raw BIC logging %s", __func__, on ? "enabled" : "disabled");
    return BIC_OK;
}

void bic_log_sent_frame(modbus_t *ctx, const uint8_t *frame, int length) {
    (void)ctx;
    log_frame("Modbus sending message", frame, length);
}

void bic_log_received_frame(modbus_t *ctx, const uint8_t *frame, int length) {
    (void)ctx;
    log_frame("Modbus received response", frame, length);
}

}  // extern "C"
