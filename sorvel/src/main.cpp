/*
 * main.cpp - sorvel, the oxygen-sensor bridge: posts the record to the
 * parameter server, sleeps, and does so for ever. No arguments, no options,
 * no settings; the record holds fixed values, refilled before every post.
 */
#include <kestutil.h>
#include <string.h>
#include <unistd.h>

#include "post.h"

int main() {
    logger_init("kestova-sorvel", 7);
    oxygen_sensor_record record;
    memset(&record, 0, sizeof record);
    for (;;) {
        sorvel_fill_record(&record);
        post_sensor_record(&record);  // a failed post is logged and forgotten
        sleep(SORVEL_PERIOD_S);
    }
}
