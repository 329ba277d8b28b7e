/*
 * events_fixture.h - a test-only device for the event and snapshot tests:
 * a real SQLite store in a temporary directory, the ten controller history
 * slots as stored parameters, three snapshot parameters (float, integer,
 * boolean), the generic event hooks and a few lockout and block texts.
 */
#ifndef KEST_EVENTS_FIXTURE_H
#define KEST_EVENTS_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "events.h"
#include "local_store_fixture.h"
#include "param_kinds.h"
#include "snapshots.h"

/* Snapshot parameters of the test device, in buffer order. */
inline const char *const kSnapshotNames[] = {"outlet-temperature", "fan-speed", "flame-on"};
constexpr int kSnapshotCount = 3;
/* A date older than the store's sentinel event: never a new event. */
constexpr const char *kAncientDate = "2015-01-01T00:00:00Z";

class EventDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        path_ = dir_.file("local_store.db");
        ASSERT_EQ(LS_OK, ls_create(path_.c_str(), &ls_));
        dev_ = static_cast<device_t *>(calloc(1, sizeof(device_t)));
        ASSERT_NE(nullptr, dev_);
        dev_->device_family = "Test";
        dev_->ls = ls_;
        for (int n = 1; n <= 10; ++n) {
            add(create_string_ls_param(("error-" + std::to_string(n) + "-date").c_str(),
                                       PARAM_MODE_R, PARAM_TYPE_TEXT, nullptr, "", true, &p_));
            add(create_int_ls_param(("error-" + std::to_string(n) + "-code").c_str(), PARAM_MODE_R,
                                    PARAM_TYPE_INTEGER, nullptr, 0, &p_));
        }
        add(create_float_ls_param("outlet-temperature", PARAM_MODE_R, PARAM_TYPE_TEMPERATURE,
                                  "\xC2\xB0"
                                  "C",
                                  0.0f, &p_));
        add(create_int_ls_param("fan-speed", PARAM_MODE_R, PARAM_TYPE_INTEGER, "rpm", 0, &p_));
        add(create_boolean_ls_param("flame-on", PARAM_MODE_R, PARAM_TYPE_BOOLEAN, false, &p_));
        for (int n = 1; n <= 10; ++n) {
            set_slot(n, kAncientDate, 0);
        }
        dev_->snapshot_params = const_cast<const char **>(kSnapshotNames);
        dev_->snapshot_param_count = kSnapshotCount;
        dev_->snapshot_period_s = 1;
        dev_->snapshot_window_s = 180;
        dev_->event_snapshot_count = 10;
        dev_->get_events_since_event = get_events_since_event;
        dev_->serialize_event_data = serialize_event_data;
        dev_->deserialize_event_data = deserialize_event_data;
        ASSERT_EQ(DEVICE_OK, device_set_error_message(dev_, ERROR_TYPE_LOCKOUT, 5,
                                                      "Ignition failure", nullptr));
        ASSERT_EQ(DEVICE_OK, device_set_error_message(dev_, ERROR_TYPE_BLOCK, 7,
                                                      "Low \"water\" \\ flow", nullptr));
        ASSERT_EQ(DEVICE_OK, device_init_snapshots(dev_));
        ASSERT_EQ(DEVICE_OK, device_init_events(dev_));
    }

    void TearDown() override {
        if (dev_ != nullptr) {
            device_stop_snapshot_threads(dev_);
            device_free_events(dev_);
            device_free_snapshots(dev_);
            param_list_free(&dev_->params);
            for (int t = 0; t < ERROR_TYPE_COUNT; ++t) {
                device_free_error_messages(&dev_->error_messages[t]);
            }
            free(dev_);
        }
        ls_close(&ls_);
    }

    void add(param_error_t created) {
        ASSERT_EQ(PARAM_ERR_NONE, created);
        ASSERT_EQ(PARAM_ERR_NONE, param_list_add(&dev_->params, p_));
        p_ = nullptr;
    }

    param_t *param(const char *name) { return param_list_find(dev_->params, name); }

    /* Puts history slot n where the (read-only) slot parameters load it
     * from, as the controller would show it. */
    void set_slot(int n, const std::string &date, int32_t code) {
        std::string date_name = "error-" + std::to_string(n) + "-date";
        std::string code_name = "error-" + std::to_string(n) + "-code";
        ASSERT_EQ(LS_OK, ls_write_string(ls_, date_name.c_str(), date.c_str()));
        ASSERT_EQ(LS_OK, ls_write_int(ls_, code_name.c_str(), code));
    }

    /* Saves an event row directly, as an earlier run would have left it. */
    int64_t save_event(const std::string &timestamp, const std::string &data) {
        event_t event{};
        event.timestamp = const_cast<char *>(timestamp.c_str());
        event.event_data_serialized = const_cast<char *>(data.c_str());
        EXPECT_EQ(LS_OK, ls_save_event(ls_, &event));
        return event.id;
    }

    /* Real events (id above the sentinel) as "timestamp|event_data", by id. */
    std::vector<std::string> stored_events() {
        RawDb raw(path_);
        return raw.rows("SELECT timestamp, event_data FROM ls_events WHERE id > 999 ORDER BY id");
    }

    TempDir dir_;
    std::string path_;
    local_store_t *ls_ = nullptr;
    device_t *dev_ = nullptr;
    param_t *p_ = nullptr;
};

#endif /* KEST_EVENTS_FIXTURE_H */
