// device_stale_test.cpp - values the controller stopped giving: a range
// whose reads fail at three passes in a row has its parameters served with
// their last value, "is_unknown" true and "is_stale" true, until a read of
// the range succeeds; fewer failed passes, or failures broken by a good
// read, leave the values current. The simulated controller refuses the
// range (exception rules) after good reads; the JSON texts are the ones the
// REST interface serves.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "device.h"
#include "device_test_support.h"
#include "param_kinds.h"

namespace {

using devtest::QrzRig;

std::string json_of(param_t *p) {
    char *text = param_to_json(p);
    std::string out = text != nullptr ? text : "(null)";
    free(text);
    return out;
}

// The served text of a read-only parameter without units or last update,
// written out key by key.
std::string served(const char *name, const char *type, const std::string &value, bool unknown,
                   bool stale) {
    return std::string("{\"name\":\"") + name + "\",\"type\":\"" + type +
           "\",\"last_update\":null,\"units\":null,\"value\":" + value +
           ",\"mode\":\"r\",\"is_unknown\":" + (unknown ? "true" : "false") +
           (stale ? ",\"is_stale\":true" : "") + "}";
}

class StaleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rig_ = std::make_unique<QrzRig>();
        dev_ = rig_->create();
        ASSERT_NE(nullptr, dev_);
        // Five fast ranges of one register each, no slow ones; each failed
        // range is read three times a pass. 104 is refused from the start.
        for (unsigned r = 100; r <= 104; r++) fast_.push_back({r, r, 0});
        dev_->fast_ranges = fast_.data();
        dev_->fast_range_count = (int)fast_.size();
        dev_->slow_ranges = nullptr;
        dev_->slow_range_count = 0;
        dev_->range_retries = 2;
        ASSERT_EQ(BIC_OK, bic_cache_preload(rig_->bic(), 100, 104));

        static const string_lookup_t table[] = {{1, "on"}, {2, "off"}};
        ASSERT_EQ(PARAM_ERR_NONE,
                  create_simple_int_bic_param("outlet", PARAM_MODE_R, PARAM_TYPE_INTEGER, nullptr,
                                              100, REGISTER_PART_WORD, &outlet_));
        ASSERT_EQ(PARAM_ERR_NONE,
                  create_scaled_bic_param("inlet", PARAM_MODE_R, PARAM_TYPE_FLOAT, nullptr, 101,
                                          REGISTER_PART_WORD, false, 0.5f, &inlet_));
        ASSERT_EQ(PARAM_ERR_NONE,
                  create_simple_int_bic_param("status", PARAM_MODE_R, PARAM_TYPE_INTEGER, nullptr,
                                              102, REGISTER_PART_WORD, &status_));
        ASSERT_EQ(PARAM_ERR_NONE,
                  create_string_lookup_bic_param("burner", PARAM_MODE_R, 103, REGISTER_PART_WORD,
                                                 table, 2, nullptr, &burner_));
        burner_->register_address = 103;
        ASSERT_EQ(PARAM_ERR_NONE,
                  create_simple_int_bic_param("never", PARAM_MODE_R, PARAM_TYPE_INTEGER, nullptr,
                                              104, REGISTER_PART_WORD, &never_));
        ASSERT_EQ(PARAM_ERR_NONE, create_numerical_pair_sum_param("sum", outlet_, status_, &sum_));
        for (param_t *p : {outlet_, inlet_, status_, burner_, sum_, never_})
            ASSERT_EQ(PARAM_ERR_NONE, param_list_add(&dev_->params, p));
        for (const char *cmd : {"set 100 7", "set 101 9", "set 102 2", "set 103 2", "set 104 4",
                                "exception 104-104 4"})
            rig_->sim().control(cmd);
        ASSERT_EQ(DEVICE_ERR_BIC, pass());
    }

    device_error_t pass() { return device_load_parameters(dev_, false, &stop_); }

    // Reads of register 100 in the simulator's log since it was cleared.
    size_t reads_of_100() {
        size_t n = 0;
        for (const auto &r : devtest::reads(rig_->sim())) n += r.first == 100 ? 1 : 0;
        return n;
    }

    std::unique_ptr<QrzRig> rig_;
    device_t *dev_ = nullptr;
    std::vector<address_range_t> fast_;
    volatile sig_atomic_t stop_ = 0;
    param_t *outlet_ = nullptr, *inlet_ = nullptr, *status_ = nullptr, *burner_ = nullptr,
            *sum_ = nullptr, *never_ = nullptr;
};

// Beside them: a value the lookup table does not know is unknown but not
// stale, and a register refused from the start has no value to keep.
TEST_F(StaleTest, MarkedAtTheThirdFailedPassWithTheLastValueUntilAGoodRead) {
    // The controller's values change, then it refuses 100-101; 103 now
    // holds a code the lookup table lacks.
    rig_->sim().control("set 100 8");
    rig_->sim().control("set 101 11");
    rig_->sim().control("set 103 9");
    rig_->sim().control("exception 100-101 4");
    rig_->sim().clear_log();
    const struct {
        const char *what;
        bool stale;
    } passes[] = {
        {"first failed pass", false},
        {"second failed pass", false},
        {"third failed pass", true},
        {"fourth failed pass", true},
    };
    for (size_t i = 0; i < sizeof passes / sizeof passes[0]; i++) {
        SCOPED_TRACE(passes[i].what);
        ASSERT_EQ(DEVICE_ERR_BIC, pass());
        // The retries of a pass are one failure.
        EXPECT_EQ(3 * (i + 1), reads_of_100());
        const bool s = passes[i].stale;
        EXPECT_EQ(served("outlet", "integer", "7", s, s), json_of(outlet_));
        EXPECT_EQ(served("inlet", "float", "4.5", s, s), json_of(inlet_));
        EXPECT_EQ(served("sum", "integer", "9", s, s), json_of(sum_)) << "made of a stale value";
        EXPECT_EQ(served("status", "integer", "2", false, false), json_of(status_));
        EXPECT_EQ(served("burner", "text", "\"off\"", true, false), json_of(burner_));
        EXPECT_EQ(served("never", "integer", "null", true, false), json_of(never_));
    }

    // The first good read brings the current values, unmarked.
    rig_->sim().control("exception clear");
    rig_->sim().control("exception 104-104 4");
    ASSERT_EQ(DEVICE_ERR_BIC, pass());
    EXPECT_EQ(served("outlet", "integer", "8", false, false), json_of(outlet_));
    EXPECT_EQ(served("inlet", "float", "5.5", false, false), json_of(inlet_));
    EXPECT_EQ(served("sum", "integer", "10", false, false), json_of(sum_));
}

// Failures broken by a good read start the count again; a range that
// answers is never marked while another fails.
TEST_F(StaleTest, AGoodReadBetweenFailuresStartsTheCountAgain) {
    const struct {
        const char *rule;  // exception rule for this pass, "" for none
        bool outlet_stale;
    } passes[] = {
        {"100-100", false}, {"100-100", false}, {"", false},
        {"100-100", false}, {"100-100", false}, {"100-100", true},
    };
    for (const auto &p : passes) {
        rig_->sim().control("exception clear");
        rig_->sim().control("exception 104-104 4");
        if (*p.rule != '\0') rig_->sim().control(std::string("exception ") + p.rule + " 4");
        pass();
        const bool s = p.outlet_stale;
        EXPECT_EQ(served("outlet", "integer", "7", s, s), json_of(outlet_));
        EXPECT_EQ(served("inlet", "float", "4.5", false, false), json_of(inlet_));
    }
}

}  // namespace
