// Shared pieces of the 95x tests: bic-sim with profile 95x (and a map of
// the test's own) behind a real link, a device record holding only the
// parameters a test makes (with a real SQLite store), the family's ranges
// read into the register cache as a pass reads them, and the writes the
// simulator received.
#pragma once

#include <gtest/gtest.h>
#include <jansson.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bic95x.h"
#include "device_test_support.h"

namespace bic95xtest {

// One write the controller received: first register and the words.
using Write = std::pair<unsigned, std::vector<uint16_t>>;

class Rig {
  public:
    explicit Rig(const std::string &map = "", int model = 1, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--profile", "95x", "--model", std::to_string(model)};
        if (!map.empty()) args.insert(args.end(), {"--map", kestsim::write_map(dir_.path(), map)});
        args.insert(args.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<kestsim::SimProcess>(args);
        ls_ = devtest::open_store(dir_.path() + "/local_store.db");
        EXPECT_NE(nullptr, ls_);
        EXPECT_EQ(BIC_OK, bic_init(sim_->tty().c_str(), 28, 115200, 'N', 8, 1, 1000, &bic_));
        dev_ = static_cast<device_t *>(calloc(1, sizeof(device_t)));
        dev_->mutex = PTHREAD_MUTEX_INITIALIZER;
        dev_->bic = bic_;
        dev_->ls = ls_;
        dev_->params = param_list_init();
        dev_->device_family = "95x";
    }
    ~Rig() {
        device_release_record(dev_);
        bic_close(bic_);
        ls_close(&ls_);
    }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    // Reads every fast and slow range of the family into the cache.
    void fill_cache() {
        for (const address_range_t &r : bic95x_fast_ranges) {
            ASSERT_EQ(BIC_OK, bic_load_range_normal(bic_, r.first, r.last)) << r.first;
        }
        for (const address_range_t &r : bic95x_slow_ranges) {
            ASSERT_EQ(BIC_OK, bic_load_range_normal(bic_, r.first, r.last)) << r.first;
        }
    }

    // Adds a parameter the test made (the list owns it).
    param_t *add(param_t *param) {
        EXPECT_NE(nullptr, param);
        if (param != nullptr) {
            EXPECT_EQ(PARAM_ERR_NONE, param_list_add(&dev_->params, param));
        }
        return param;
    }

    // The writes received since the last clear_log.
    std::vector<Write> writes() const {
        std::vector<Write> out;
        for (const kestsim::Request &r : sim_->requests()) {
            if (r.function == 6 || r.function == 16) out.emplace_back(r.address, r.data);
        }
        return out;
    }
    size_t request_count() const { return sim_->requests().size(); }

    device_t *dev() { return dev_; }
    bic_t *bic() { return bic_; }
    kestsim::SimProcess &sim() { return *sim_; }

  private:
    devtest::TempDir dir_;
    std::unique_ptr<kestsim::SimProcess> sim_;
    local_store_t *ls_ = nullptr;
    bic_t *bic_ = nullptr;
    device_t *dev_ = nullptr;
};

// The "value" member of a parameter's JSON text, as compact JSON ("" when
// absent), and its "is_unknown" flag.
inline std::string json_value(param_t *param, bool *unknown = nullptr) {
    char *text = param_to_json(param);
    json_error_t error;
    json_t *json = text != nullptr ? json_loads(text, 0, &error) : nullptr;
    free(text);
    std::string out;
    json_t *v = json_object_get(json, "value");
    if (v != nullptr) {
        char *dumped = json_dumps(v, JSON_COMPACT | JSON_ENCODE_ANY);
        out = dumped != nullptr ? dumped : "";
        free(dumped);
    }
    if (unknown != nullptr) *unknown = param->is_unknown;
    json_decref(json);
    return out;
}

// A device over the 95x profile (or another), created and loaded once.
class Device {
  public:
    explicit Device(const std::string &map = "", int model = 1, const char *profile = "95x")
        : rig_(args(map, model, profile), 1000, profile) {}
    device_t *create(device_error_t first_load = DEVICE_OK) {
        device_t *dev = rig_.create();
        if (dev != nullptr) {
            EXPECT_EQ(first_load, device_load_parameters(dev, true, &stop_));
        }
        return dev;
    }
    // Reads the registers again and reloads every parameter, as a pass does.
    void pass() {
        for (int i = 0; i < rig_.dev()->fast_range_count; i++) {
            const address_range_t &r = rig_.dev()->fast_ranges[i];
            ASSERT_EQ(BIC_OK, bic_load_range_normal(rig_.bic(), r.first, r.last));
        }
        for (int i = 0; i < rig_.dev()->slow_range_count; i++) {
            const address_range_t &r = rig_.dev()->slow_ranges[i];
            ASSERT_EQ(BIC_OK, bic_load_range_normal(rig_.bic(), r.first, r.last));
        }
        for (param_t *p = param_list_first(rig_.dev()->params); p; p = param_list_next(p)) {
            if (p->mode != PARAM_MODE_W) param_load(p, rig_.dev());
        }
    }
    std::string value(const char *key) {
        param_t *p = param_list_find(rig_.dev()->params, key);
        EXPECT_NE(p, nullptr) << key;
        return p != nullptr ? bic95xtest::json_value(p) : "";
    }
    std::vector<Write> writes() {
        std::vector<Write> out;
        for (const kestsim::Request &r : rig_.sim().requests()) {
            if (r.function == 6 || r.function == 16) out.emplace_back(r.address, r.data);
        }
        return out;
    }
    kestsim::SimProcess &sim() { return rig_.sim(); }
    device_t *dev() { return rig_.dev(); }
    bic_t *bic() { return rig_.bic(); }
    local_store_t *ls() { return rig_.ls(); }

  private:
    static std::vector<std::string> args(const std::string &map, int model, const char *profile) {
        std::vector<std::string> a;
        if (strcmp(profile, "95x") == 0) a = {"--model", std::to_string(model)};
        if (!map.empty())
            a.insert(a.end(), {"--map", kestsim::write_map(dir_for_maps().path(), map)});
        return a;
    }
    static devtest::TempDir &dir_for_maps() {
        static devtest::TempDir dir;
        return dir;
    }
    devtest::QrzRig rig_;
    volatile sig_atomic_t stop_ = 0;
};

}  // namespace bic95xtest
