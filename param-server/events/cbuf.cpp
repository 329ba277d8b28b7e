/*
 * cbuf.cpp - the snapshot ring buffer: a doubly linked list of samples
 * under one mutex, trimmed to its window on every push.
 *
 *   oldest <-> ... <-> newest      push appends at newest, then
 *                                  drops at oldest while
 *                                  newest.time - oldest.time > window
 */
#include "cbuf.h"

#include <stdlib.h>
#include <time.h>

#include <atomic>

namespace {

// Monotonic time, so setting the wall clock neither trims samples nor shifts their ages.
double monotonic_seconds() {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return 0.0;
    }
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One clock for all buffers, null meaning the monotonic one; atomic because a push may read it
// while cbuf_set_clock replaces it.
std::atomic<cbuf_clock_fn> g_clock{nullptr};

double now_seconds() {
    // Loaded once, so the null test and the call see the same pointer even if the clock is
    // replaced in between.
    cbuf_clock_fn clock = g_clock.load();
    return clock != nullptr ? clock() : monotonic_seconds();
}

// Appends a filled node and trims the buffer; the caller fills the value.
int push_node(struct cbuf *buffer, const cbuf_node_t &value) {
    if (buffer == nullptr) {
        return -1;
    }
    // Allocated and filled before locking, which keeps the mutex held only for linking and
    // trimming.
    cbuf_node_t *node = static_cast<cbuf_node_t *>(calloc(1, sizeof(cbuf_node_t)));
    if (node == nullptr) {
        return -1;
    }
    *node = value;
    if (pthread_mutex_lock(&buffer->mutex) != 0) {
        free(node);
        return -1;
    }
    // Stamped under the mutex, so with several pushing threads the list order still follows the
    // order of the times.
    node->time = now_seconds();
    node->older = buffer->newest;
    node->newer = nullptr;
    if (buffer->newest != nullptr) {
        buffer->newest->newer = node;
    } else {
        buffer->oldest = node;
    }
    buffer->newest = node;
    // Stopping at newest keeps at least one sample, so the new oldest is never null. With a window
    // of 60 and samples at 0, 30 and 60, a push at 95 drops 0 (95 > 60) and 30 (65 > 60) and keeps
    // 60 (35).
    while (buffer->oldest != buffer->newest &&
           buffer->newest->time - buffer->oldest->time > static_cast<double>(buffer->window_s)) {
        cbuf_node_t *gone = buffer->oldest;
        buffer->oldest = gone->newer;
        buffer->oldest->older = nullptr;
        free(gone);
    }
    pthread_mutex_unlock(&buffer->mutex);
    return 0;
}

}  // namespace

extern "C" {

struct cbuf *cbuf_create(uint32_t window_s) {
    struct cbuf *buffer = static_cast<struct cbuf *>(calloc(1, sizeof(struct cbuf)));
    if (buffer == nullptr) {
        return nullptr;
    }
    if (pthread_mutex_init(&buffer->mutex, nullptr) != 0) {
        free(buffer);
        return nullptr;
    }
    buffer->window_s = window_s;
    return buffer;
}

// Takes no lock, so no other thread may still be using the buffer.
void cbuf_free(struct cbuf *buffer) {
    if (buffer == nullptr) {
        return;
    }
    cbuf_node_t *node = buffer->oldest;
    while (node != nullptr) {
        cbuf_node_t *next = node->newer;
        free(node);
        node = next;
    }
    pthread_mutex_destroy(&buffer->mutex);
    free(buffer);
}

// The push functions do not record which kind of value was stored; the reader has to know it.
int cbuf_push_float(struct cbuf *buffer, float value) {
    cbuf_node_t node{};
    node.float_value = value;
    return push_node(buffer, node);
}

int cbuf_push_int(struct cbuf *buffer, int32_t value) {
    cbuf_node_t node{};
    node.int_value = value;
    return push_node(buffer, node);
}

int cbuf_push_bool(struct cbuf *buffer, bool value) {
    cbuf_node_t node{};
    node.bool_value = value;
    return push_node(buffer, node);
}

// Copies the samples newest first, so the result outlives later trimming; free it with
// cbuf_free_points. An empty buffer gives an empty list, not null.
cbuf_point_t **cbuf_get_points(struct cbuf *buffer) {
    if (buffer == nullptr || pthread_mutex_lock(&buffer->mutex) != 0) {
        return nullptr;
    }
    size_t count = 0;
    for (cbuf_node_t *node = buffer->newest; node != nullptr; node = node->older) {
        ++count;
    }
    // The extra zeroed slot is the terminator cbuf_free_points stops at.
    cbuf_point_t **points = static_cast<cbuf_point_t **>(calloc(count + 1, sizeof(cbuf_point_t *)));
    if (points != nullptr) {
        size_t i = 0;
        for (cbuf_node_t *node = buffer->newest; node != nullptr; node = node->older, ++i) {
            cbuf_point_t *point = static_cast<cbuf_point_t *>(malloc(sizeof(cbuf_point_t)));
            if (point == nullptr) {
                // The slots left are still null, so the list simply ends early with the newest
                // samples.
                break;
            }
            // Relative to the newest sample, not to now: times 10, 12 and 15 give ages 0, 3 and 5.
            point->age = buffer->newest->time - node->time;
            point->int_value = node->int_value;
            point->float_value = node->float_value;
            point->bool_value = node->bool_value;
            points[i] = point;
        }
    }
    pthread_mutex_unlock(&buffer->mutex);
    return points;
}

void cbuf_free_points(cbuf_point_t **points) {
    if (points == nullptr) {
        return;
    }
    for (cbuf_point_t **it = points; *it != nullptr; ++it) {
        free(*it);
    }
    free(points);
}

// Null restores the monotonic clock; samples already stored keep their old times.
void cbuf_set_clock(cbuf_clock_fn clock) { g_clock.store(clock); }

}  // extern "C"
