// qrz_test.cpp - the Qrz family: its fast range table (rows typed from
// the documented layout, and the reads of one pass), identification
// against the simulated controller's Qrz profile, and the date and event
// hooks.
#include "qrz.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <utility>
#include <vector>

#include "device_commands.h"
#include "device_test_support.h"

namespace {

using devtest::QrzRig;

// Rows the table must hold, by 1-based row number: the fixed rows and a
// spread of block rows (row 5 + 3k + j is row j of block k).
struct RowCase {
    int row;
    uint32_t first;
    uint32_t last;
};

const RowCase kRows[] = {
    {1, 0, 124},         {2, 128, 252},       {3, 256, 380},       {4, 640, 761},
    {5, 1024, 1148},     {6, 1152, 1276},     {7, 1280, 1404},     {8, 1536, 1660},
    {10, 1792, 1916},    {11, 2048, 2172},    {50, 8704, 8828},    {64, 11008, 11132},
    {100, 17152, 17276}, {101, 17408, 17532}, {150, 25728, 25852}, {151, 25856, 25980},
    {175, 29952, 30076}, {192, 32896, 33020}, {193, 33024, 33148}, {194, 33280, 33404},
    {195, 33408, 33532}, {196, 33536, 33660},
};

// The whole table by its layout: four fixed rows, then for each block k of
// 512 registers from 1024 three rows of 125 registers at offsets 0, 128
// and 256.
std::vector<std::pair<uint32_t, uint32_t>> documented_rows() {
    std::vector<std::pair<uint32_t, uint32_t>> rows = {
        {0, 124}, {128, 252}, {256, 380}, {640, 761}};
    for (uint32_t k = 0; k < 64; k++)
        for (uint32_t offset : {0u, 128u, 256u})
            rows.emplace_back(1024 + 512 * k + offset, 1024 + 512 * k + offset + 124);
    return rows;
}

TEST(QrzRanges, TableRowsAndLimits) {
    QrzRig rig;
    device_t *dev = try_create_qrz_device(rig.bic());
    ASSERT_NE(nullptr, dev);
    ASSERT_EQ(QRZ_RANGE_COUNT, dev->fast_range_count);
    ASSERT_EQ(196, dev->fast_range_count);
    EXPECT_EQ(qrz_ranges, dev->fast_ranges);
    for (const RowCase &c : kRows) {
        SCOPED_TRACE("row " + std::to_string(c.row));
        EXPECT_EQ(c.first, dev->fast_ranges[c.row - 1].first);
        EXPECT_EQ(c.last, dev->fast_ranges[c.row - 1].last);
    }
    for (int i = 0; i < dev->fast_range_count; i++) {
        const address_range_t &r = dev->fast_ranges[i];
        SCOPED_TRACE("index " + std::to_string(i));
        EXPECT_EQ(0u, r.flag);
        EXPECT_LE(r.first, r.last);
        EXPECT_LE(r.last - r.first + 1, 125u);  // one Modbus read
        if (i > 0) {
            EXPECT_GT(r.first, dev->fast_ranges[i - 1].last);
        }
    }
    free(dev);
}

// One update pass of a device the device layer made reads every row once,
// in table order, one request each, and nothing else from the controller.
TEST(QrzRanges, OnePassReadsEveryRowInOrder) {
    QrzRig rig;
    device_t *dev = rig.create();
    ASSERT_NE(nullptr, dev);
    rig.sim().clear_log();
    ASSERT_EQ(DEVICE_OK, device_load_parameters(dev, false, nullptr));
    std::vector<std::pair<unsigned, unsigned>> want;
    for (const auto &row : documented_rows())
        want.emplace_back(row.first, row.second - row.first + 1);
    EXPECT_EQ(want, devtest::reads(rig.sim()));
}

TEST(QrzIdentify, AnyAnswerOfRegister10IsAccepted) {
    struct Case {
        const char *map;
    };
    const Case cases[] = {{"10 0\n"}, {"10 0xFFFF\n"}, {"10 939\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.map);
        devtest::TempDir dir;
        QrzRig rig({"--map", kestsim::write_map(dir.path(), c.map)});
        rig.sim().clear_log();
        device_t *dev = try_create_qrz_device(rig.bic());
        ASSERT_NE(nullptr, dev);
        EXPECT_STREQ("Qrz", dev->device_family);
        EXPECT_EQ(nullptr, dev->model_name);
        EXPECT_STREQ("", device_model_name(dev));
        EXPECT_EQ(0, dev->slow_range_count);
        EXPECT_EQ(0, dev->command_count);
        EXPECT_EQ(nullptr, dev->write_params);
        EXPECT_EQ(nullptr, dev->post_first_load);
        EXPECT_EQ(0, dev->snapshot_param_count);
        EXPECT_EQ(nullptr, dev->lockout_code_history_range);
        EXPECT_EQ(nullptr, dev->date_history_range);
        EXPECT_EQ(&bicqrz_get_date, dev->get_date);
        EXPECT_EQ(&bicqrz_set_date, dev->set_date);
        EXPECT_EQ(&bicqrz_get_events_since_event, dev->get_events_since_event);
        EXPECT_EQ(&bicqrz_serialize_event_data, dev->serialize_event_data);
        EXPECT_EQ(&bicqrz_deserialize_event_data, dev->deserialize_event_data);
        auto reads = devtest::reads(rig.sim());
        ASSERT_EQ(1u, reads.size());
        EXPECT_EQ(std::make_pair(10u, 1u), reads[0]);
        free(dev);
    }
}

TEST(QrzIdentify, NoAnswerIsNotQrz) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"silent", {"--silent"}},
        {"exception", {"--exception", "10-10:2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        devtest::LogCapture log;
        QrzRig rig(c.args, 100);
        EXPECT_EQ(nullptr, try_create_qrz_device(rig.bic()));
        EXPECT_EQ(1, log.count_containing(
                         "identify_qrz_boiler_model: BIC error while fetching boiler ID, "
                         "probably not a Qrz boiler"));
        EXPECT_EQ(1, log.count_containing(
                         "try_create_qrz_device: Doesn't appear to be a BIC Qrz boiler"));
    }
}

TEST(QrzHooks, DateIsTheBoardClockAndSetDateChangesNothing) {
    device_t dev;
    memset(&dev, 0, sizeof dev);
    iso_string text = nullptr;
    time_t before = time(nullptr);
    ASSERT_EQ(DEVICE_OK, bicqrz_get_date(&dev, &text));
    time_t after = time(nullptr);
    ASSERT_NE(nullptr, text);
    ASSERT_TRUE(iso_string_is_valid(text));
    int32_t stamp = iso_string_to_time_t(text);
    EXPECT_GE(stamp, (int32_t)before - 1);
    EXPECT_LE(stamp, (int32_t)after + 1);
    free(text);

    for (const char *date : {"2024-01-02T03:04:05Z", "not a date", ""})
        EXPECT_EQ(DEVICE_OK, bicqrz_set_date(&dev, date)) << date;
    EXPECT_EQ(DEVICE_OK, bicqrz_set_date(&dev, nullptr));
}

TEST(QrzHooks, EventsAreAlwaysAnEmptyList) {
    device_t dev;
    memset(&dev, 0, sizeof dev);
    for (int call = 0; call < 3; call++) {
        event_t **events = reinterpret_cast<event_t **>(0x1);
        ASSERT_EQ(DEVICE_OK, bicqrz_get_events_since_event(&dev, nullptr, &events));
        ASSERT_NE(nullptr, events);
        EXPECT_EQ(nullptr, events[0]);
        free(events);
    }
    devtest::LogCapture log;
    event_t **events = nullptr;
    EXPECT_EQ(DEVICE_ERR_INVALID_ARG, bicqrz_get_events_since_event(nullptr, nullptr, &events));
    EXPECT_EQ(1, log.count_containing("bicqrz_get_events_since_event: dev is NULL"));

    event_t event;
    memset(&event, 0, sizeof event);
    event.id = 42;
    event_t copy = event;
    EXPECT_EQ(DEVICE_OK, bicqrz_serialize_event_data(&dev, &event));
    EXPECT_EQ(DEVICE_OK, bicqrz_deserialize_event_data(&dev, &event));
    EXPECT_EQ(0, memcmp(&copy, &event, sizeof event));
}

// A Qrz device made by the device layer has no command rows: every command
// name, in any letter case, is reported missing.
TEST(QrzDevice, EveryCommandIsMissing) {
    devtest::LogCapture log;
    QrzRig rig;
    device_t *dev = rig.create();
    ASSERT_NE(nullptr, dev);
    for (const char *name : {"reset-lockout", "SERVICE-MODE-START", "clear-error-history"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DEVICE_ERR_NOT_FOUND, device_run_command(dev, name, nullptr));
        EXPECT_EQ(1, log.count_containing(
                         std::string("device_run_command: No command defined for command '") +
                         name + "'"));
    }
}

// The simulator's Qrz profile refuses the 95x personality-key read only,
// not the Qrz range that starts at the same register.
TEST(QrzSimProfile, RefusesOnlyThePersonalityKeyRead) {
    QrzRig rig;
    EXPECT_EQ(BIC_ERR_MODBUS, bic_load_range_normal(rig.bic(), 28672, 28672 + 79));
    EXPECT_EQ(BIC_OK, bic_load_range_normal(rig.bic(), 28672, 28796));
    EXPECT_EQ(BIC_OK, bic_load_range_normal(rig.bic(), 28672, 28672 + 78));
    bool exception_seen = false;
    for (const kestsim::Request &r : rig.sim().requests())
        if (r.address == 28672 && r.count == 80) exception_seen = r.reply == "exception:2";
    EXPECT_TRUE(exception_seen);
}

}  // namespace
