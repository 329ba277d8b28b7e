// device_probe_test.cpp - the family probe when a read of an identification
// gets no answer of the controller's own: the family cannot tell, so no
// later family (Qrz, which takes any controller that answers register 10)
// is asked in that round; the probe starts again from the first family, a
// bounded number of rounds. An exception answer is still a "no". Real
// device creation against the simulated controller's profiles and faults;
// what was asked is read from the simulator's request log.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "device.h"
#include "device_lifecycle.h"
#include "device_test_support.h"
#include "test_support.h"

namespace {

using devtest::QrzRig;
using kest_test::operator<<;  // rows print as their `what`

// Reads (function 3) in the request log that start at address.
int reads_at(const kestsim::SimProcess &sim, unsigned address) {
    int n = 0;
    for (const kestsim::Request &r : sim.requests())
        if (r.function == 3 && r.address == address) n++;
    return n;
}

struct ProbeCase {
    const char *what;
    const char *profile;
    std::vector<std::string> sim_args;
    const char *family;  // nullptr: no device
    const char *model;
};

// The 939's identification is read at registers 0..16; each read is sent three
// times by the link before it fails, so "fail-next 3:none" loses one whole
// identification read, 9 the reads of three rounds.
const ProbeCase kCases[] = {
    {"939 whose Boiler ID read is lost once",
     "939",
     {"--model", "1", "--fail-next", "3:none"},
     "BIC 939",
     "Tarnel DF"},
    {"939 whose Boiler ID read is lost at every round",
     "939",
     {"--model", "1", "--fail-next", "9:none"},
     nullptr,
     nullptr},
    {"939 refusing its identification read is no 939",
     "939",
     {"--model", "1", "--exception", "0-0:2"},
     "Qrz",
     nullptr},
    {"Qrz whose first read is lost", "qrz", {"--fail-next", "3:none"}, "Qrz", nullptr},
};

class ProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTest, NoAnswerIsNoNo) {
    const ProbeCase &c = GetParam();
    QrzRig rig(c.sim_args, 300, c.profile);
    devtest::LogCapture log;
    device_t *dev = rig.create();
    if (c.family == nullptr) {
        EXPECT_EQ(nullptr, dev) << "served as " << dev->device_family;
        // Three rounds of the 939's read, three sends each, and nothing of
        // the later families: the 938's Boiler ID (0x001E), the 95x key
        // (28672), register 10 of the Qrz.
        EXPECT_EQ(9, reads_at(rig.sim(), 0));
        EXPECT_EQ(0, reads_at(rig.sim(), 0x001E));
        EXPECT_EQ(0, reads_at(rig.sim(), 28672));
        EXPECT_EQ(0, reads_at(rig.sim(), 10));
        EXPECT_EQ(3, log.count_containing("could not tell the controller"));
        EXPECT_EQ(1, log.count_containing("device_try_create: Could not identify the BIC device"));
        return;
    }
    ASSERT_NE(nullptr, dev);
    EXPECT_STREQ(c.family, dev->device_family);
    if (c.model != nullptr) {
        EXPECT_STREQ(c.model, dev->model_name);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ProbeTest, ::testing::ValuesIn(kCases), kest_test::NameFromWhat());

}  // namespace
