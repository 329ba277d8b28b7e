/*
 * cbuf.h - the ring buffer of one snapshot parameter: time-stamped samples
 * over a sliding window, newest at one end, oldest dropped at the other.
 *
 * A push stamps its sample with the monotonic clock and then drops the
 * oldest samples while the span from oldest to newest exceeds the window,
 * so a window of W seconds fed once per second holds W + 1 samples. Readers
 * get a copy of all samples (cbuf_get_points), newest first, each with its
 * age relative to the newest. The snapshot timer pushes, REST threads and
 * the delayed event store copy; the buffer's mutex guards its nodes.
 */
#ifndef KEST_CBUF_H
#define KEST_CBUF_H

#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One sample. A push fills only the field of its value type. */
typedef struct cbuf_node {
    float float_value;
    int32_t int_value;
    bool bool_value;
    double time; /* seconds of CLOCK_MONOTONIC */
    struct cbuf_node *older;
    struct cbuf_node *newer;
} cbuf_node_t;

struct cbuf {
    cbuf_node_t *newest;
    cbuf_node_t *oldest;
    uint32_t window_s;
    pthread_mutex_t mutex;
};

/* A copied sample; age is the newest sample's time minus this one's. */
typedef struct cbuf_point {
    double age;
    int32_t int_value;
    float float_value;
    bool bool_value;
} cbuf_point_t;

/* An empty buffer with the window in seconds, or NULL. */
struct cbuf *cbuf_create(uint32_t window_s);
/* Frees all nodes and the buffer; NULL is ignored. */
void cbuf_free(struct cbuf *buffer);

/* Append a sample stamped now: 0, or -1 for a NULL buffer, a failed lock or
 * no memory. */
int cbuf_push_float(struct cbuf *buffer, float value);
int cbuf_push_int(struct cbuf *buffer, int32_t value);
int cbuf_push_bool(struct cbuf *buffer, bool value);

/* A fresh NULL-terminated array of copies, newest first; NULL for a NULL
 * buffer, a failed lock or no memory. A point that cannot be allocated ends
 * the copy there. */
cbuf_point_t **cbuf_get_points(struct cbuf *buffer);
/* Frees every point and the array; NULL is ignored. */
void cbuf_free_points(cbuf_point_t **points);

/* Test seam: the clock that stamps pushes (seconds). NULL restores
 * CLOCK_MONOTONIC. Set it while no buffer is being pushed. */
typedef double (*cbuf_clock_fn)(void);
void cbuf_set_clock(cbuf_clock_fn clock);

#ifdef __cplusplus
}
#endif

#endif /* KEST_CBUF_H */
