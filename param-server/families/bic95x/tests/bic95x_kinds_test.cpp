// 95x kinds in process: registers of bic-sim's 95x profile (with a map of
// the case's own) read into the cache as a pass reads them and turned into
// values, unknown flags and log lines; values turned into the words on the
// line, or refused before anything is written.
#include "bic95x_kinds.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "bic95x.h"
#include "bic95x_test_rig.h"
#include "param_kinds.h"

namespace {

using bic95xtest::Rig;
using bic95xtest::Write;

using Maker = std::function<param_error_t(param_t **)>;
using kest_test::operator<<;  // case rows print as their `what`

// The makers bring factories with different argument lists to one signature, so that a case row
// can point at a kind and the test bodies can build it without knowing which it is. The two low
// bits of 1046 are read separately here: 1 is "sh", 2 is "hw", 3 is "both" and 0 is "none".
const Maker setback = [](param_t **o) {
    return create_95x_active_setback_param("active-setback", o);
};
// Several sources are weighed before the block code in 142. The demand number in 1241 picks a bit
// of 1248: demand 5 looks at bit 5, 0x0020, and gives "Setpoint Met" although 142 holds 12. Demand
// 20 has no bit in a 16-bit word, so even 0xFFFF in 1248 is passed over and code 12 gives its own
// text.
const Maker block_reason = [](param_t **o) {
    return create_95x_block_reason_param("block-reason", o);
};
const Maker block_code = [](param_t **o) { return create_95x_block_code_param("block-code", o); };
// The state in 1191 is combined with the blocking registers: 10 is "Running" until 2197, 2198,
// 1238 or the heat function in 1195 reports a block. State 16 is decided before them, so a lockout
// is not hidden by a block present at the same time.
const Maker status = [](param_t **o) { return create_95x_boiler_status_param("boiler-status", o); };
const Maker status_raw = [](param_t **o) {
    return create_95x_boiler_status_raw_param("boiler-status-raw", o);
};
// Loading and storing use different registers. The value is read from the state in 1195, where
// 0x012C counts as off by its low byte, 0x2C = 44, while a store sends 1 or 0 to 4442.
const Maker enable = [](param_t **o) { return create_95x_boiler_enable_param("boiler-enable", o); };
const Maker lockout_code = [](param_t **o) {
    return create_95x_lockout_code_param("lockout-code", o);
};
// The code in 1251 gets a text when 1191 shows a lockout: code 232 gives an empty string in state
// 10 and "Flame fail running" in state 16. The feedback code 242 in 1254 is reported in state 10
// as well.
const Maker lockout = [](param_t **o) {
    return create_95x_lockout_reason_param("lockout-reason", o);
};
// Nine registers from 1152 make one string: three version numbers, year, month, day, hour, minute
// and the table number. Date and time fields are padded to two digits, so month 6 prints as 06.
const Maker firmware = [](param_t **o) {
    return create_95x_cc_firmware_version_param("cc-firmware-version", 1152, o);
};
// The percentage is a ratio of two low bytes. Both value rows fit 6.25 * 183 / 4363: 160 / 10
// gives 100.0, and 0xFF50 over 0x0A14 is 80 / 20, which gives 25.0. A zero divisor yields 0.0 with
// the unknown flag and the load still succeeds.
const Maker lwco = [](param_t **o) {
    return create_95x_low_water_cutoff_percentage_param("low-water-cutoff-percentage", o);
};
// Size and type share register 5544, so a store of one has to keep the bits of the other. Writing
// 55000 over 0x0085 gives 0x0081: the size code changes and bit 7 stays. That bit also decides
// which sizes are accepted, which is why the range rows set 5544 first.
const Maker member_size = [](param_t **o) {
    return create_95x_cascade_power_byte_param("cascade-default-member-size", 5544, o);
};
// Bit 7 of 5544 is the type: 0x0085 is condensing and 0x0005 is not. A store sets the bit and
// leaves size code 5 alone. The text must match in case, so "condensing" is refused.
const Maker member_type = [](param_t **o) {
    return create_95x_cascade_member_type_param("cascade-default-member-type", 5544, o);
};
// Two registers are joined into one number: 0x0101 from 1247 and 0x0010 from 1249 give 0x0111,
// which is 273.
const Maker triggers = [](param_t **o) {
    return create_95x_local_heat_demand_triggers_param("local-heat-demand-triggers", o);
};
// The fields run upwards from 752 as seconds, minutes, hours, day, month, years since 2000 and
// weekday. A field out of range is replaced on its own and the others stand: month 13 becomes 1,
// and year 150, meaning 2150, becomes 2000. A store takes years 2000 to 2099 and refuses the rest
// before writing.
const Maker date = [](param_t **o) { return create_95x_date_param("boiler-date", o); };
// A history slot runs the other way from the clock: year, month, day, a word the expected dates do
// not use, then hour, minute and second, here 3684 to 3690. The true argument lets a changed date
// raise the device's events_pending flag.
const Maker history = [](param_t **o) {
    return create_95x_date_history_param("error-1-date", 3684, true, o);
};
// The code in 4449 must be a known one: 0 is natural gas and 1 is propane. A store is refused with
// PARAM_ERR_BIC unless 1195 shows the off state, 44, so a row that tests the text itself has to
// set 1195 first.
const Maker fuel = [](param_t **o) {
    return create_95x_fuel_type_toggle_param("fuel-type-toggle", o);
};
// The sensor is worked out by comparing two registers: 255 in the low byte of 5153 means outlet, a
// value equal to 28766 means inlet, and anything else is "custom". Storing "Inlet" therefore
// copies the inlet byte: 0x0AFF with 20 in 28766 becomes 0x0A14, high byte kept. "custom" names no
// byte to write and is refused.
const Maker sensor = [](param_t **o) {
    return create_95x_sh_controlling_sensor_param("sh-controlling-sensor", o);
};
// The delay is kept in steps of 5: 12 reads as 60. It comes from 28766 while 5153 holds 255, and
// otherwise from 5153. With the inlet sensor a store must write both registers, because unequal
// values would turn the sensor into "custom". The upper limit of 1270 is step 254; 1275 would be
// step 255, the outlet mark.
const Maker delay = [](param_t **o) {
    return create_95x_inlet_control_delay_param("inlet-control-delay", o);
};
// The value is the low byte of 5169 in halves: 0x0114 holds 20 and reads 10.0. A store first
// writes 0xFFFF to 5671 and then the new byte with the old high byte, so 5.0 over 0x0100 becomes
// 0x010A. An offset of 200 would need 400, which does not fit in a byte.
const Maker night_offset = [](param_t **o) {
    return create_95x_internal_bic_param("sh-night-setback-offset", PARAM_MODE_RW,
                                         PARAM_TYPE_TEMPERATURE_DIFF,
                                         "\xC2\xB0"
                                         "C",
                                         5169, 5671, REGISTER_PART_LSB, false, 0.5f, o);
};
// The number sits in 1047 in hundredths, and bit 0 of 1045 goes with it. Storing 50 sets the bit
// and then writes 5000. Storing 0 clears that bit alone, so 0x0003 becomes 0x0002, and then writes
// 0.
const Maker bas_dual = [](param_t **o) {
    return create_95x_bas_dual_param("bas-control-target-modulation", 1047, REGISTER_PART_WORD,
                                     0.01f, 1045, 0, o);
};

// ---- Registers -> value ------------------------------------------------------------------

struct ValueCase {
    // Also becomes the test's name through NameFromWhat, so two rows of one table need different
    // texts.
    const char *what;
    // One "address value" pair per line, laid over the simulator's profile. Registers not named
    // here keep the profile's values, which is what a row with an empty map relies on.
    const char *map;
    // A pointer to a maker above, not a copy. It is followed when the test runs, after the
    // namespace's objects have been built.
    const Maker *make;
    const char *value;  // compact JSON
    // The flag json_value reports beside the value. It is separate from texts such as "Unknown
    // block: 99", which are ordinary known values.
    bool unknown;
    // With nullptr the log is not examined for the row.
    const char *line;  // a log line the load writes, or nullptr
};

// Rows with a conflict set more than one source on purpose, to fix which of them wins. The date
// rows expect the register fields unchanged with a Z behind them, so they hold when the process
// runs in UTC; DatesAreLocalTimeOfTheZone covers the shift in another zone. An empty history slot
// reads as 2100-12-28 23:59, and 30 in its seconds register still shows as :30.
const ValueCase value_cases[] = {
    {"setback both", "1046 3\n", &setback, "\"both\"", false, nullptr},
    {"setback hw", "1046 2\n", &setback, "\"hw\"", false, nullptr},
    {"setback sh", "1046 1\n", &setback, "\"sh\"", false, nullptr},
    {"setback none", "1046 0\n", &setback, "\"none\"", false, nullptr},
    {"block code", "142 21\n", &block_code, "21", false, nullptr},
    {"setpoint met whatever the block", "1241 5\n1248 0x0020\n142 12\n", &block_reason,
     "\"Setpoint Met\"", false, nullptr},
    {"demand above 15 names no bit", "1241 20\n1248 0xFFFF\n142 12\n", &block_reason,
     "\"High Flow Temperature\"", false, nullptr},
    {"fan retry", "115 155\n142 12\n", &block_reason, "\"Fan Retry\"", false, nullptr},
    {"block text", "142 60\n", &block_reason, "\"Vent Modulation\"", false, nullptr},
    {"unknown block", "142 99\n", &block_reason, "\"Unknown block: 99\"", false,
     "load_95x_block_reason: Unrecognized block status value: 99 at address 0x008E"},
    {"rest position", "", &status, "\"Rest Position\"", false, nullptr},
    {"running", "1191 10\n", &status, "\"Running\"", false, nullptr},
    {"running but blocked by 2197", "1191 10\n2197 90\n", &status, "\"Blocked\"", false, nullptr},
    {"running but blocked by 1238", "1191 10\n1238 1\n", &status, "\"Blocked\"", false, nullptr},
    {"running but blocked by heat function", "1191 10\n1195 19\n", &status, "\"Blocked\"", false,
     nullptr},
    {"running but blocked by 2198", "1191 10\n2198 90\n", &status, "\"Blocked\"", false, nullptr},
    {"lockout whatever else", "1191 16\n2197 90\n142 12\n", &status, "\"Lockout\"", false, nullptr},
    {"unrecognized status", "1191 50\n", &status, "\"Unrecognized\"", false,
     "load_95x_boiler_status: Unrecognized boiler status value: 50 at address 0x04A7"},
    {"status raw", "1191 17\n", &status_raw, "17", false, nullptr},
    {"enabled", "", &enable, "true", false, nullptr},
    {"off state", "1195 0x012C\n", &enable, "false", false, nullptr},
    {"lockout code", "1251 232\n", &lockout_code, "232", false, nullptr},
    {"no lockout", "1191 10\n1251 232\n", &lockout, "\"\"", false, nullptr},
    {"lockout text", "1191 16\n1251 232\n", &lockout, "\"Flame fail running\"", false, nullptr},
    {"combustion feedback", "1191 10\n1254 242\n", &lockout, "\"Combustion feedback [CF]\"", false,
     nullptr},
    {"unknown lockout", "1191 17\n1251 99\n", &lockout, "\"Unknown lockout: 99\"", false,
     "load_95x_lockout_reason_bic: Unrecognized lockout code: 99"},
    {"firmware", "1152 1\n1153 2\n1154 3\n1155 2024\n1156 6\n1157 1\n1158 9\n1159 5\n1160 7\n",
     &firmware, "\"1.2.3 2024-06-01 09:05 table v7\"", false, nullptr},
    {"water level", "183 160\n4363 10\n", &lwco, "100.0", false, nullptr},
    {"water level of the low bytes", "183 0xFF50\n4363 0x0A14\n", &lwco, "25.0", false, nullptr},
    {"zero divisor", "183 160\n4363 0\n", &lwco, "0.0", true, nullptr},
    {"no member", "5544 0\n", &member_size, "0", true, nullptr},
    {"condensing", "5544 0x0085\n", &member_type, "\"Condensing\"", false, nullptr},
    {"non-condensing", "5544 0x0005\n", &member_type, "\"Non-Condensing\"", false, nullptr},
    {"triggers", "1247 0x0101\n1249 0x0010\n", &triggers, "273", false, nullptr},
    {"clock", "752 5\n753 4\n754 12\n755 1\n756 6\n757 24\n758 6\n", &date,
     "\"2024-06-01T12:04:05Z\"", false, nullptr},
    {"clock year too high", "752 0\n753 0\n754 12\n755 1\n756 6\n757 150\n", &date,
     "\"2000-06-01T12:00:00Z\"", false,
     "load_95x_date: Invalid BIC year: 2150 at address 0x02F5, using 2000"},
    {"clock month", "752 0\n753 0\n754 12\n755 1\n756 13\n757 24\n", &date,
     "\"2024-01-01T12:00:00Z\"", false,
     "load_95x_date: Invalid BIC month: 13 at address 0x02F4, using 1"},
    {"clock seconds", "752 61\n753 0\n754 12\n755 1\n756 6\n757 24\n", &date,
     "\"2024-06-01T12:00:00Z\"", false,
     "load_95x_date: Invalid BIC seconds: 61 at address 0x02F0, using 0"},
    {"history slot", "3684 24\n3685 6\n3686 1\n3687 255\n3688 12\n3689 30\n3690 15\n", &history,
     "\"2024-06-01T12:30:15Z\"", false, nullptr},
    {"empty slot", "", &history, "\"2100-12-28T23:59:00Z\"", false, nullptr},
    {"empty slot keeps its seconds", "3690 30\n", &history, "\"2100-12-28T23:59:30Z\"", false,
     nullptr},
    {"history day without a line", "3684 24\n3685 6\n3686 40\n3688 12\n3689 30\n3690 0\n", &history,
     "\"2024-06-01T12:30:00Z\"", false, nullptr},
    {"history hour", "3684 24\n3685 6\n3686 2\n3688 30\n3689 30\n3690 0\n", &history,
     "\"2024-06-02T00:30:00Z\"", false,
     "load_95x_date_history: Invalid BIC hour: 30 at address 0x0E68, using 0"},
    {"propane", "4449 1\n", &fuel, "\"liquid-propane\"", false, nullptr},
    {"natural gas", "4449 0\n", &fuel, "\"natural-gas\"", false, nullptr},
    {"outlet", "5153 255\n28766 20\n", &sensor, "\"outlet\"", false, nullptr},
    {"inlet", "5153 20\n28766 20\n", &sensor, "\"inlet\"", false, nullptr},
    {"custom sensor", "5153 30\n28766 20\n", &sensor, "\"custom\"", false, nullptr},
    {"delay from the inlet byte", "5153 255\n28766 12\n", &delay, "60", false, nullptr},
    {"delay from the sensor byte", "5153 13\n28766 12\n", &delay, "65", false, nullptr},
    {"night offset", "5169 0x0114\n", &night_offset, "10.0", false, nullptr},
    {"bas modulation", "1047 5000\n1045 1\n", &bas_dual, "50.0", false, nullptr},
};

// The parameter is copied from the table, and every row runs as a test of its own with a fresh
// rig, so no cache or flag carries over from one row to the next.
class ValueTest : public ::testing::TestWithParam<ValueCase> {};

// Each row goes the way of a real pass: simulator registers into the cache, then param_load from
// the cache, then the value as JSON.
TEST_P(ValueTest, LoadsFromTheCache) {
    const ValueCase &c = GetParam();
    devtest::LogCapture log;
    Rig rig(c.map);
    // Set before the first load, because rows expect texts for block and lockout codes.
    ASSERT_EQ(DEVICE_OK, bic95x_set_error_codes(rig.dev(), BIC95X_GROUP_TARNEL));
    // param_load takes its registers from the cache. Without this step the loads would end in
    // PARAM_ERR_BIC, as FailedReadsGiveBicError shows.
    rig.fill_cache();
    param_t *param = nullptr;
    ASSERT_EQ(PARAM_ERR_NONE, (*c.make)(&param));
    rig.add(param);
    ASSERT_EQ(PARAM_ERR_NONE, param_load(param, rig.dev()));
    bool unknown = false;
    EXPECT_EQ(c.value, bic95xtest::json_value(param, &unknown));
    EXPECT_EQ(c.unknown, unknown);
    if (c.line != nullptr) {
        // The counts of both levels are added so that a row need not say whether its line is an
        // error or a warning. The sum must be exactly 1, so a line written twice fails too.
        EXPECT_EQ(1, log.count(LOG_ERR, c.line) + log.count(LOG_WARNING, c.line)) << c.line;
    }
    // A second pass over the same cache gives the same value and no new line.
    log.clear();
    ASSERT_EQ(PARAM_ERR_NONE, param_load(param, rig.dev()));
    EXPECT_EQ(c.value, bic95xtest::json_value(param));
}

INSTANTIATE_TEST_SUITE_P(Kinds95x, ValueTest, ::testing::ValuesIn(value_cases),
                         kest_test::NameFromWhat());

// A zero divisor is a lasting state of the controller, and a line for it would come back on every
// pass. Three loads over one cache stand in for three passes.
TEST(Kinds95x, ZeroDivisorWritesNoLinePerPass) {
    devtest::LogCapture log;
    Rig rig("183 160\n4363 0\n");
    rig.fill_cache();
    param_t *param = nullptr;
    ASSERT_EQ(PARAM_ERR_NONE, lwco(&param));
    rig.add(param);
    // Cleared after set-up, so that what is searched below comes from the loads alone.
    log.clear();
    for (int i = 0; i < 3; i++) ASSERT_EQ(PARAM_ERR_NONE, param_load(param, rig.dev()));
    for (const std::string &line : log.texts())
        EXPECT_EQ(std::string::npos, line.find("low-water")) << line;
}

// The rig is left without fill_cache, so creating a parameter works and loading it does not. The
// makers are listed by hand; a new register kind is covered here once it is added to the array.
TEST(Kinds95x, FailedReadsGiveBicError) {
    Rig rig;
    // Nothing read into the cache: every register kind reports 4.
    const Maker *makers[] = {&setback,  &block_reason, &status,      &enable,   &lockout,
                             &firmware, &lwco,         &member_size, &triggers, &date,
                             &history,  &fuel,         &sensor,      &delay};
    for (const Maker *make : makers) {
        param_t *param = nullptr;
        ASSERT_EQ(PARAM_ERR_NONE, (*make)(&param));
        rig.add(param);
        EXPECT_EQ(PARAM_ERR_BIC, param_load(param, rig.dev())) << param->name;
    }
}

// Unlike an unknown block or lockout code, which becomes a text with the number in it, an unknown
// fuel code makes the load itself fail and logs one error.
TEST(Kinds95x, UnknownFuelCodeIsALookupError) {
    devtest::LogCapture log;
    Rig rig("4449 7\n");
    rig.fill_cache();
    param_t *param = nullptr;
    ASSERT_EQ(PARAM_ERR_NONE, fuel(&param));
    rig.add(param);
    EXPECT_EQ(PARAM_ERR_LOOKUP, param_load(param, rig.dev()));
    EXPECT_EQ(1, log.count(LOG_ERR, "load_95x_fuel_type: Invalid fuel type value: 7"));
}

// Both parameters read the same slot at 3684 and differ in name and flag, so a difference in
// events can come from the flag alone.
TEST(Kinds95x, ChangedHistoryDateRaisesEventsOnlyWithTheFlag) {
    Rig rig("3684 24\n3685 6\n3686 1\n3688 12\n3689 30\n3690 0\n");
    rig.fill_cache();
    param_t *events = nullptr, *quiet = nullptr;
    ASSERT_EQ(PARAM_ERR_NONE, create_95x_date_history_param("error-1-date", 3684, true, &events));
    ASSERT_EQ(PARAM_ERR_NONE, create_95x_date_history_param("block-1-date", 3684, false, &quiet));
    rig.add(events);
    rig.add(quiet);
    // The quiet one goes first: events_pending belongs to the device, and once the other parameter
    // had set it, this check could no longer tell who did.
    ASSERT_EQ(PARAM_ERR_NONE, param_load(quiet, rig.dev()));
    EXPECT_FALSE(rig.dev()->events_pending);
    ASSERT_EQ(PARAM_ERR_NONE, param_load(events, rig.dev()));
    EXPECT_TRUE(rig.dev()->events_pending);
    // Reset by hand, so that the next load has to set it again if it sees a change. The date is
    // the same, so it must stay false.
    rig.dev()->events_pending = false;
    ASSERT_EQ(PARAM_ERR_NONE, param_load(events, rig.dev()));
    EXPECT_FALSE(rig.dev()->events_pending) << "the same date again";
}

// ---- Local time from TZ -------------------------------------------------------------------

class ZoneGuard {
  public:
    // Switches the whole process to another zone for the guard's lifetime. TZ is process-wide, so
    // two guards must nest and not overlap across threads.
    explicit ZoneGuard(const char *zone) {
        const char *old = getenv("TZ");
        had_ = old != nullptr;
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        if (had_) old_ = old;
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ at once; localtime_r is not required to do so by
        // itself.
        tzset();
    }
    // Puts the old state back for later tests, which expect their own zone. An unset TZ is unset
    // again rather than made empty, because an empty value means UTC while an unset one means the
    // system's default.
    ~ZoneGuard() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

// A POSIX rule, so no zone database is needed. The sign is reversed: CET-1 is one hour ahead of
// UTC. Summer time, two hours ahead, runs from the last Sunday in March to the last Sunday in
// October.
constexpr const char *summer_zone = "CET-1CEST,M3.5.0,M10.5.0/3";

// The controller keeps local time while values are UTC, so the same noon gives 10:00Z in June and
// 11:00Z in January. The empty slot's 23:59 in December 2100 becomes 22:59Z, which needs a time
// type that reaches past 2038.
TEST(Kinds95x, DatesAreLocalTimeOfTheZone) {
    // Declared before the rig, so the zone is in force while the rig is built and until it has
    // been destroyed.
    ZoneGuard zone(summer_zone);
    Rig rig(
        "752 0\n753 0\n754 12\n755 1\n756 6\n757 24\n758 6\n"
        "3684 24\n3685 1\n3686 15\n3688 12\n3689 0\n3690 0\n");
    rig.fill_cache();
    param_t *clock = nullptr, *slot = nullptr, *empty = nullptr;
    ASSERT_EQ(PARAM_ERR_NONE, date(&clock));
    ASSERT_EQ(PARAM_ERR_NONE, history(&slot));
    // This slot starts at 3402, which the map above does not set, so it shows the empty date.
    ASSERT_EQ(PARAM_ERR_NONE, create_95x_date_history_param("block-1-date", 3402, false, &empty));
    rig.add(clock);
    rig.add(slot);
    rig.add(empty);
    ASSERT_EQ(PARAM_ERR_NONE, param_load(clock, rig.dev()));
    ASSERT_EQ(PARAM_ERR_NONE, param_load(slot, rig.dev()));
    ASSERT_EQ(PARAM_ERR_NONE, param_load(empty, rig.dev()));
    EXPECT_EQ("\"2024-06-01T10:00:00Z\"", bic95xtest::json_value(clock)) << "summer time";
    EXPECT_EQ("\"2024-01-15T11:00:00Z\"", bic95xtest::json_value(slot)) << "winter time";
    EXPECT_EQ("\"2100-12-28T22:59:00Z\"", bic95xtest::json_value(empty)) << "beyond 2038";

    rig.sim().clear_log();
    ASSERT_EQ(PARAM_ERR_NONE, param_write_string(clock, rig.dev(), "2024-06-01T12:00:00Z"));
    // The way back: 12:00Z in June is 14 in the hour word. The block is written in one request of
    // eight words, 752 to 759.
    std::vector<Write> want = {{752, {0, 0, 14, 1, 6, 24, 6, 1}}};
    EXPECT_EQ(want, rig.writes());
}

// Here the time comes from the simulator's own clock and not from a map, which shows that both
// sides convert with the same zone.
TEST(Kinds95x, SimulatorClockRunsInTheSameZone) {
    ZoneGuard zone(summer_zone);
    Rig rig;
    param_t *clock = nullptr;
    ASSERT_EQ(PARAM_ERR_NONE, date(&clock));
    rig.add(clock);
    ASSERT_EQ(BIC_OK, bic_load_range_normal(rig.bic(), 752, 759));
    ASSERT_EQ(PARAM_ERR_NONE, param_load(clock, rig.dev()));
    char *text = nullptr;
    ASSERT_EQ(PARAM_ERR_NONE, param_read_string(clock, &text));
    time_t now = time(nullptr);
    // Zeroed because strptime fills in just the fields its format names.
    struct tm parsed = {};
    ASSERT_NE(nullptr, strptime(text, "%Y-%m-%dT%H:%M:%SZ", &parsed)) << text;
    free(text);
    // timegm reads the fields as UTC. mktime would apply the zone set above and be off by an hour
    // or two.
    time_t read = timegm(&parsed);
    // A few seconds are allowed, since the clock is read over the line before time() is called.
    EXPECT_LE(std::llabs((long long)(read - now)), 5) << "the controller's UTC time";
}

// ---- Value -> words ------------------------------------------------------------------------

enum class Kind { text, number, boolean };

struct StoreCase {
    const char *what;
    const char *map;
    const Maker *make;
    // Selects the write call and with it the field that holds the input: text for Kind::text,
    // number for the other two.
    Kind kind;
    const char *text;
    // For Kind::boolean anything but 0 is true. Integers pass through this float unharmed up to
    // 2^24, so 6000000 is still exact.
    float number;
    param_error_t result;
    // The expected writes in the order they are sent, each as first address and words. An empty
    // list demands that nothing was written.
    std::vector<Write> writes;
    const char *value;  // compact JSON after a successful store, or nullptr
};

// Refused rows pair an error with an empty write list, so the check must come before the first
// write. Some values are rounded on the line but not in the parameter: a delay of 64 is sent as 64
// / 5 = 12 steps and still reads 64 afterwards. In the date rows the seventh word is the weekday:
// 6 for Saturday 2024-06-01, 1 for Monday 2099-06-01.
const StoreCase store_cases[] = {
    {"date",
     "",
     &date,
     Kind::text,
     "2024-06-01T12:00:00Z",
     0,
     PARAM_ERR_NONE,
     {{752, {0, 0, 12, 1, 6, 24, 6, 1}}},
     "\"2024-06-01T12:00:00Z\""},
    {"date in 2099",
     "",
     &date,
     Kind::text,
     "2099-06-01T12:00:00Z",
     0,
     PARAM_ERR_NONE,
     {{752, {0, 0, 12, 1, 6, 99, 1, 1}}},
     "\"2099-06-01T12:00:00Z\""},
    {"date after 2099",
     "",
     &date,
     Kind::text,
     "2100-01-01T00:00:00Z",
     0,
     PARAM_ERR_LOOKUP,
     {},
     nullptr},
    {"date before 2000",
     "",
     &date,
     Kind::text,
     "1999-12-31T23:00:00Z",
     0,
     PARAM_ERR_LOOKUP,
     {},
     nullptr},
    {"date text", "", &date, Kind::text, "June", 0, PARAM_ERR_LOOKUP, {}, nullptr},
    {"enable", "", &enable, Kind::boolean, nullptr, 1, PARAM_ERR_NONE, {{4442, {1}}}, "true"},
    {"disable", "", &enable, Kind::boolean, nullptr, 0, PARAM_ERR_NONE, {{4442, {0}}}, "false"},
    {"fuel needs the off state",
     "",
     &fuel,
     Kind::text,
     "natural-gas",
     0,
     PARAM_ERR_BIC,
     {},
     nullptr},
    {"fuel text", "1195 44\n", &fuel, Kind::text, "propane", 0, PARAM_ERR_LOOKUP, {}, nullptr},
    {"inlet sensor",
     "5153 0x0AFF\n28766 20\n",
     &sensor,
     Kind::text,
     "Inlet",
     0,
     PARAM_ERR_NONE,
     {{5153, {0x0A14}}},
     "\"inlet\""},
    {"outlet sensor",
     "5153 20\n28766 20\n",
     &sensor,
     Kind::text,
     "outlet",
     0,
     PARAM_ERR_NONE,
     {{5153, {0x00FF}}},
     "\"outlet\""},
    {"custom sensor refused", "", &sensor, Kind::text, "custom", 0, PARAM_ERR_LOOKUP, {}, nullptr},
    {"delay with outlet sensor",
     "5153 255\n28766 12\n",
     &delay,
     Kind::number,
     nullptr,
     64,
     PARAM_ERR_NONE,
     {{28766, {12}}},
     "64"},
    {"delay with inlet sensor",
     "5153 12\n28766 12\n",
     &delay,
     Kind::number,
     nullptr,
     100,
     PARAM_ERR_NONE,
     {{28766, {20}}, {5153, {20}}},
     "100"},
    {"delay too short",
     "5153 255\n",
     &delay,
     Kind::number,
     nullptr,
     55,
     PARAM_ERR_OUT_OF_RANGE,
     {},
     nullptr},
    {"delay too long",
     "5153 255\n",
     &delay,
     Kind::number,
     nullptr,
     1275,
     PARAM_ERR_OUT_OF_RANGE,
     {},
     nullptr},
    {"night offset",
     "5169 0x0100\n",
     &night_offset,
     Kind::number,
     nullptr,
     5,
     PARAM_ERR_NONE,
     {{5671, {0xFFFF}}, {5169, {0x010A}}},
     "5.0"},
    {"night offset beyond its byte",
     "",
     &night_offset,
     Kind::number,
     nullptr,
     200,
     PARAM_ERR_OUT_OF_RANGE,
     {},
     nullptr},
    {"bas modulation",
     "",
     &bas_dual,
     Kind::number,
     nullptr,
     50,
     PARAM_ERR_NONE,
     {{1045, {1}}, {1047, {5000}}},
     "50.0"},
    {"bas modulation off",
     "1045 0x0003\n",
     &bas_dual,
     Kind::number,
     nullptr,
     0,
     PARAM_ERR_NONE,
     {{1045, {2}}, {1047, {0}}},
     "0.0"},
    {"member size",
     "5544 0x0085\n",
     &member_size,
     Kind::number,
     nullptr,
     55000,
     PARAM_ERR_NONE,
     {{5544, {0x0081}}},
     "55000"},
    {"member size below its series",
     "5544 0x0085\n",
     &member_size,
     Kind::number,
     nullptr,
     40000,
     PARAM_ERR_OUT_OF_RANGE,
     {},
     nullptr},
    {"member size above its series",
     "5544 0x0005\n",
     &member_size,
     Kind::number,
     nullptr,
     6000000,
     PARAM_ERR_OUT_OF_RANGE,
     {},
     nullptr},
    {"member type keeps the size",
     "5544 0x0005\n",
     &member_type,
     Kind::text,
     "Condensing",
     0,
     PARAM_ERR_NONE,
     {{5544, {0x0085}}},
     "\"Condensing\""},
    {"member type text",
     "5544 0x0005\n",
     &member_type,
     Kind::text,
     "condensing",
     0,
     PARAM_ERR_INVALID_ARG,
     {},
     nullptr},
};

class StoreTest : public ::testing::TestWithParam<StoreCase> {};

// Fills the cache, performs one store through the call that fits the input, then compares result,
// writes and value.
TEST_P(StoreTest, WritesTheWords) {
    const StoreCase &c = GetParam();
    Rig rig(c.map);
    // Stores that change part of a register need its other bits, such as the high byte of 5169, so
    // the registers are read first.
    rig.fill_cache();
    param_t *param = nullptr;
    ASSERT_EQ(PARAM_ERR_NONE, (*c.make)(&param));
    rig.add(param);
    // Drops the requests made while filling the cache, so that what is compared belongs to the
    // store.
    rig.sim().clear_log();
    param_error_t err = PARAM_ERR_NONE;
    switch (c.kind) {
        case Kind::text:
            err = param_write_string(param, rig.dev(), c.text);
            break;
        case Kind::boolean:
            err = param_write_bool(param, rig.dev(), c.number != 0);
            break;
        case Kind::number:
            // Number kinds may hold integers or floats, and each has its own write call. The
            // parameter is asked, so the case rows need not say which.
            err = param_get_value_type(param) == VALUE_TYPE_INTEGER
                      ? param_write_int(param, rig.dev(), (int32_t)c.number)
                      : param_write_float(param, rig.dev(), c.number);
            break;
    }
    EXPECT_EQ(c.result, err);
    EXPECT_EQ(c.writes, rig.writes());
    // Read without another load, so this is the value the store itself left in the parameter.
    if (c.value != nullptr) {
        EXPECT_EQ(c.value, bic95xtest::json_value(param));
    }
    // Not every kind has a validate callback. The check is limited to texts because the callback
    // takes a pointer to the value, and a number would have to be passed as its own type.
    if (c.result == PARAM_ERR_NONE && param->validate != nullptr && c.kind == Kind::text) {
        EXPECT_EQ(1, param->validate(param, c.text)) << "a stored text is a valid one";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds95x, StoreTest, ::testing::ValuesIn(store_cases),
                         kest_test::NameFromWhat());

// The validators run without a rig or device, so they can judge the value but not the controller's
// state: "liquid-propane" is valid here although a store may still be refused outside the off
// state. Sensor names ignore case, fuel names do not.
TEST(Kinds95x, ValidityChecksMatchTheStores) {
    param_t *d = nullptr, *f = nullptr, *s = nullptr, *l = nullptr;
    ASSERT_EQ(PARAM_ERR_NONE, date(&d));
    ASSERT_EQ(PARAM_ERR_NONE, fuel(&f));
    ASSERT_EQ(PARAM_ERR_NONE, sensor(&s));
    ASSERT_EQ(PARAM_ERR_NONE, delay(&l));
    EXPECT_EQ(1, d->validate(d, "2099-12-31T12:00:00Z"));
    EXPECT_EQ(0, d->validate(d, "2100-06-01T12:00:00Z"));
    EXPECT_EQ(0, d->validate(d, "1999-06-01T12:00:00Z"));
    EXPECT_EQ(1, f->validate(f, "liquid-propane"));
    EXPECT_EQ(0, f->validate(f, "Liquid-Propane"));
    EXPECT_EQ(1, s->validate(s, "OUTLET"));
    EXPECT_EQ(0, s->validate(s, "custom"));
    // The delay's validator takes the address of an int32_t. The four values sit on both sides of
    // the limits, 60 and 1270.
    int32_t v = 55;
    EXPECT_EQ(0, l->validate(l, &v));
    v = 60;
    EXPECT_EQ(1, l->validate(l, &v));
    v = 1270;
    EXPECT_EQ(1, l->validate(l, &v));
    v = 1275;
    EXPECT_EQ(0, l->validate(l, &v));
    // These parameters were not added to a rig, so the test frees them itself.
    param_free(&d);
    param_free(&f);
    param_free(&s);
    param_free(&l);
}

// A successful fuel change is three requests in a fixed order: read the state, write the fuel
// code, then write the time of the change.
TEST(Kinds95x, FuelTypeChangesInTheOffStateAndStampsTheTime) {
    Rig rig("1195 44\n4449 0\n");
    rig.fill_cache();
    param_t *param = nullptr;
    ASSERT_EQ(PARAM_ERR_NONE, fuel(&param));
    rig.add(param);
    rig.sim().clear_log();
    ASSERT_EQ(PARAM_ERR_NONE, param_write_string(param, rig.dev(), "liquid-propane"));
    std::vector<kestsim::Request> requests = rig.sim().requests();
    // The count is asserted because the lines below index the first three requests.
    ASSERT_EQ(3u, requests.size());
    // The cache already holds 1195 from fill_cache, yet the store asks the controller again, so
    // the decision rests on the present state and not on the last pass.
    EXPECT_EQ(3, requests[0].function) << "1195 is read from the controller";
    EXPECT_EQ(1195, requests[0].address);
    EXPECT_EQ((std::vector<uint16_t>{1}), requests[1].data);
    EXPECT_EQ(4449, requests[1].address);
    EXPECT_EQ(28777, requests[2].address);
    ASSERT_EQ(7u, requests[2].data.size());
    time_t now = time(nullptr);
    struct tm t;
    // The stamp is in local time, like the controller's clock. Year, month and weekday are
    // compared; the finer fields are left out.
    localtime_r(&now, &t);
    // tm_year counts from 1900 and the register from 2000: 2024 is 124 in the one and 24 in the
    // other.
    EXPECT_EQ(t.tm_year + 1900 - 2000, requests[2].data[0]);
    EXPECT_EQ(t.tm_mon + 1, requests[2].data[1]);
    EXPECT_EQ((uint16_t)t.tm_wday, requests[2].data[3]);
    EXPECT_EQ("\"liquid-propane\"", bic95xtest::json_value(param));
    // The controller shows the new fuel in bit 7 of 1260.
    uint16_t shown = 0;
    // Read again because the cached 1260 dates from before the change.
    ASSERT_EQ(BIC_OK, bic_load_range_normal(rig.bic(), 1260, 1260));
    ASSERT_EQ(BIC_OK, bic_read_register(rig.bic(), 1260, &shown));
    EXPECT_EQ(0x80, shown & 0x80);
}

// One parameter stands for two registers. Its load reports the larger value and marks it unknown
// when the two differ; its store makes them equal again, which clears the mark.
TEST(Kinds95x, CascadeMaxSetpointIsTheLargerAndWritesBoth) {
    Rig rig("5563 0x0050\n5564 0x0050\n");
    rig.fill_cache();
    param_t *a = nullptr, *b = nullptr, *max = nullptr;
    ASSERT_EQ(PARAM_ERR_NONE, create_scaled_bic_param("cascade-1-setpoint-max-condensing",
                                                      PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE,
                                                      "\xC2\xB0"
                                                      "C",
                                                      5563, REGISTER_PART_LSB, false, 0.5f, &a));
    ASSERT_EQ(PARAM_ERR_NONE, create_scaled_bic_param("cascade-2-setpoint-max-condensing",
                                                      PARAM_MODE_RW, PARAM_TYPE_TEMPERATURE,
                                                      "\xC2\xB0"
                                                      "C",
                                                      5564, REGISTER_PART_LSB, false, 0.5f, &b));
    rig.add(a);
    rig.add(b);
    // Both source parameters are required; without the second one the composite is refused.
    EXPECT_EQ(PARAM_ERR_INVALID_ARG, create_95x_cascade_max_setpt_cond(
                                         "cascade-setpoint-max-condensing", a, nullptr, &max));
    ASSERT_EQ(PARAM_ERR_NONE,
              create_95x_cascade_max_setpt_cond("cascade-setpoint-max-condensing", a, b, &max));
    rig.add(max);
    ASSERT_EQ(PARAM_ERR_NONE, param_load(max, rig.dev()));
    // Starts as true, so the check below passes only if json_value really reports false.
    bool unknown = true;
    EXPECT_EQ("40.0", bic95xtest::json_value(max, &unknown));
    EXPECT_FALSE(unknown);
    // Changes the register in the simulator alone; the cache keeps the old value until the range
    // is loaded. Then 0x60 = 96 halves to 48.0 against 40.0 from 5563. Only max is loaded again,
    // so it has to fetch the new value through its sources itself.
    rig.sim().control("set 5564 0x0060");
    ASSERT_EQ(BIC_OK, bic_load_range_normal(rig.bic(), 5564, 5564));
    ASSERT_EQ(PARAM_ERR_NONE, param_load(max, rig.dev()));
    EXPECT_EQ("48.0", bic95xtest::json_value(max, &unknown));
    EXPECT_TRUE(unknown);
    rig.sim().clear_log();
    ASSERT_EQ(PARAM_ERR_NONE, param_write_float(max, rig.dev(), 45.0f));
    // 45.0 in halves is 90, written first to 5563 and then to 5564.
    std::vector<Write> want = {{5563, {90}}, {5564, {90}}};
    EXPECT_EQ(want, rig.writes());
    EXPECT_FALSE(max->is_unknown);
}

// Registers, part and scale are those of night_offset, and the logged line shows that the type is
// what is refused. The output pointer must stay null, so that a caller has nothing to free.
TEST(Kinds95x, InternalBicRefusesValueTypesWithoutNumbers) {
    devtest::LogCapture log;
    param_t *param = nullptr;
    EXPECT_EQ(PARAM_ERR_INVALID_ARG, create_95x_internal_bic_param(
                                         "sh-night-setback-offset", PARAM_MODE_RW, PARAM_TYPE_TEXT,
                                         NULL, 5169, 5671, REGISTER_PART_LSB, false, 0.5f, &param));
    EXPECT_EQ(nullptr, param);
    EXPECT_EQ(
        1,
        log.count(LOG_ERR,
                  "verify_value_type: Invalid value type for parameter 'sh-night-setback-offset'"));
}

}  // namespace
