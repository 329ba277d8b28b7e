/*
 * post.h - the bridge program's post of a record to the parameter server
 * (post.cpp), shared by its main loop (main.cpp) and its tests.
 */
#ifndef SORVEL_POST_H
#define SORVEL_POST_H

#include <stddef.h>

#include "sorvel.h"

// Where the parameter server takes set lists: its REST interface on the
// loopback interface, TCP port 5050.
#define SORVEL_POST_URL "http://127.0.0.1:5050/parameters"
// Limit on one whole transfer, in seconds.
#define SORVEL_POST_TIMEOUT_S 2L
// Seconds between the end of one post and the start of the next.
#define SORVEL_PERIOD_S 15u

// Results of post_sensor_record.
#define SORVEL_POST_DONE 0       // posted (whatever the answer)
#define SORVEL_POST_NO_BODY 1    // jsonify gave NULL; nothing sent
#define SORVEL_POST_NO_CURL 123  // no libcurl handle

// Fills every field with the value the program posts.
void sorvel_fill_record(oxygen_sensor_record *record);

// Posts jsonify(record) to SORVEL_POST_URL with a handle and header list of
// its own. A failed transfer or a status other than 200 is logged at
// priority 7 as "return code not 200" and still gives SORVEL_POST_DONE.
int post_sensor_record(const oxygen_sensor_record *record);

// libcurl write callback of the answer: writes it to file (a FILE *), or
// drops it when file is NULL; always takes the whole block.
size_t sorvel_write_answer(char *data, size_t size, size_t count, void *file);

#endif /* SORVEL_POST_H */
