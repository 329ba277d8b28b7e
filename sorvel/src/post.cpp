/*
 * post.cpp - one post of the oxygen-sensor record to the parameter server's
 * "/parameters", made by the bridge program's main loop (single thread).
 *
 * Every post owns its libcurl easy handle, header list, body text and answer
 * file, all released before it returns, so nothing carries over from one
 * cycle to the next. The answer's body is of no use to the bridge: it goes
 * to /dev/null through sorvel_write_answer rather than to curl's default
 * writer, which would print it on standard output.
 */
#include "post.h"

#include <curl/curl.h>
#include <kestutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "record_fields.h"

namespace {
const char kAnswerPath[] = "/dev/null";
}

void sorvel_fill_record(oxygen_sensor_record *record) {
    char *base = reinterpret_cast<char *>(record);
    for (const sorvel::Field &field : sorvel::kFields) {
        if (field.kind == sorvel::FieldKind::kReal) {
            const float value = static_cast<float>(field.posted);
            memcpy(base + field.offset, &value, sizeof value);
        } else {
            const int32_t value = static_cast<int32_t>(field.posted);
            memcpy(base + field.offset, &value, sizeof value);
        }
    }
}

size_t sorvel_write_answer(char *data, size_t size, size_t count, void *file) {
    if (file != nullptr) fwrite(data, size, count, static_cast<FILE *>(file));
    return size * count;
}

int post_sensor_record(const oxygen_sensor_record *record) {
    CURL *curl = curl_easy_init();
    if (curl == nullptr) {
        log_message(LOG_ERR, "curl not initialized properly");
        return SORVEL_POST_NO_CURL;
    }
    char *body = jsonify(record);
    if (body == nullptr) {
        curl_easy_cleanup(curl);
        return SORVEL_POST_NO_BODY;
    }
    FILE *answer = fopen(kAnswerPath, "w");
    struct curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");

    curl_easy_setopt(curl, CURLOPT_URL, SORVEL_POST_URL);
    // Never through a proxy from the environment: the server is on loopback.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, SORVEL_POST_TIMEOUT_S);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(strlen(body)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, sorvel_write_answer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, answer);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    log_message(LOG_DEBUG, "%s", body);

    long status = 0;
    const CURLcode result = curl_easy_perform(curl);
    if (result == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK || status != 200) log_message(LOG_DEBUG, "return code not 200");

    free(body);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (answer != nullptr) fclose(answer);
    return SORVEL_POST_DONE;
}
