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
    explicit Rig(const std::string &map = "", int model = 1,
                 std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--profile", "95x", "--model", std::to_string(model)};
        if (!map.empty())
            args.insert(args.end(), {"--map", kestsim::write_map(dir_.path(), map)});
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
    ~Rig()
    {
        device_release_record(dev_);
        bic_close(bic_);
        ls_close(&ls_);
    }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    // Reads every fast and slow range of the family into the cache.
    void fill_cache()
    {
        for (const address_range_t &r : bic95x_fast_ranges) {
            ASSERT_EQ(BIC_OK, bic_load_range_normal(bic_, r.first, r.last)) << r.first;
        }
        for (const address_range_t &r : bic95x_slow_ranges) {
            ASSERT_EQ(BIC_OK, bic_load_range_normal(bic_, r.first, r.last)) << r.first;
        }
    }

    // Adds a parameter the test made (the list owns it).
    param_t *add(param_t *param)
    {
        EXPECT_NE(nullptr, param);
        if (param != nullptr) {
            EXPECT_EQ(PARAM_ERR_NONE, param_list_add(&dev_->params, param));
        }
        return param;
    }

    // The writes received since the last clear_log.
    std::vector<Write> writes() const
    {
        std::vector<Write> out;
        for (const kestsim::Request &r : sim_->requests()) {
            if (r.function == 6 || r.function == 16)
                out.emplace_back(r.address, r.data);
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
inline std::string json_value(param_t *param, bool *unknown = nullptr)
{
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
    if (unknown != nullptr)
        *unknown = param->is_unknown;
    json_decref(json);
    return out;
}

// A GoogleTest name from a case description.
inline std::string case_name(const char *what)
{
    std::string name;
    for (const char *p = what; *p; p++)
        name += isalnum((unsigned char)*p) ? *p : '_';
    return name;
}

}  // namespace bic95xtest
