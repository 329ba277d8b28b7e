// BIC 938 parameter list against expectations typed by hand from the
// controller documentation's list tables (never from data/bic938_params.tsv
// or the generated rows): a sample of rows over every kind, and every
// derived row, with mode, type, units, register field, batch-push id and
// encoder; the pump mode's batch-push codes; the values a seeded register
// map reads as (kind, register part, scale, offset, sign); the limit rules of the table registers
// in raw units; and the frames the writable kinds send. Against bic-sim profile 938 on a pty with a
// real SQLite store; the family's pauses are recorded, not slept.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "bic938.h"
#include "device_test_support.h"
#include "family_pause.h"
#include "list_rows_support.h"
#include "param_kinds.h"

namespace {

using listrows::enc;
using listrows::no_encoder;
using listrows::Row;
using listrows::Seed;

// Temperatures are raw signed words: raw = (°C − 500) × 45; a difference is
// °C × 45.
const std::vector<Seed> seeds = {
    // status, lockout, demand and blocking
    {0x0054, 6},       // boiler status "Pre Purge"
    {0x0089, 0},       // no blocking bit in the second word
    {0x0088, 0x0410},  // bit 4 (space-heating setback) and bit 10 (block 7)
    {0x005E, 104},     // lockout "Flue temp high"
    {0x008A, 5},       // demand "SH2"
    // live values
    {0x0042, 1500},    // flame signal, 1.5 µA
    {0x006E, 1750},    // fan speed
    {0x00A0, 2345},    // BMS input, 2.345 V
    {0x0085, 455},     // boiler pump at 45.5 %
    {0x0086, 0},       // hot-water pump still
    {0x009A, -19350},  // outlet 70 °C
    {0x009B, -19800},  // inlet 60 °C
    {0x00A4, -19125},  // cascade setpoint 75 °C
    {0x0079, 0},       // flow switch closed (on at 0)
    {0x007A, 2},       // gas pressure switch neither 0 nor 1
    {0x007C, 1},       // air pressure switch open
    {0x0080, 1},       // louver relay output
    {0x0082, 1},       // gas valve 1
    {0x0075, 2},       // hot-water thermostat not exactly 1
    {0x0076, 1},       // space-heating thermostat
    // cascade
    {0x00A6, 0x0080},  // member 7 present
    {0x00A8, 0x0010},  // member 5 hot-water demand
    {0x00A9, 0x0008},  // member 4 locked out
    {0x00AA, 0x0001},  // member 1 frost protection
    {0x00BB, 99},      // 9.9 s to the next boiler off
    {0x00C4, 0xAB52},  // leader: code 82 (990 kBTU, first series) under a stray high byte
    {0x00C7, 0x00D2},  // member 1: code 210 (1000 kBTU, second series)
    {0x00CE, 505},     // member 3 at 50.5 %
    {0x04B0, 3},
    {0x04B1, 90},      // offset 2 °C
    {0x04B2, 450},     // differential 10 °C
    {0x04B3, -18675},  // 85 °C
    {0x04B5, 1234},    // 123.4 s
    {0x04B7, 0x0052},  // leader default: code 82
    {0x04B8, 0x0052},
    {0x04B9, 0x0052},
    {0x04BE, 0x00D2},  // member 7 default: code 210
    {0x04BF, 700},     // next-on rate 70 %
    {0x04C0, 300},     // last-off rate 30 %
    // table 4-5 settings
    {0x0480, 0x2993},  // bits 0, 1, 4, 7, 8, 11, 13
    {0x0481, 300},
    {0x0484, 7},     // 70 cycles
    {0x0485, 1200},  // 120 s
    {0x0487, 4000},
    {0x048B, -23400},  // outdoor low −20 °C
    {0x048D, -21600},  // outdoor high 20 °C
    {0x049D, -18900},  // 80 °C
    {0x04A3, -21150},  // 30 °C
    {0x04A4, -18900},  // 80 °C
    {0x04A5, -21600},  // 20 °C
    {0x04A6, -18900},  // 80 °C
    {0x04AD, -225},    // curve shift −5 °C
    {0x04D4, 9000},
    {0x04D5, 600},
    {0x04E3, 605},     // 60.5 s
    {0x04E5, -22275},  // 5 °C
    {0x04E6, -22410},  // 2 °C
    {0x04E8, 25},      // 2.5 s
    {0x04EF, 300},     // 3 V
    {0x04F0, 250},     // 2.5 V
    {0x04F2, 600},     // 6 V
    {0x04F3, 150},     // 1.5 V
    {0x04F4, 200},     // 20 %
    {0x04F5, 600},     // 60 %
    {0x04F6, -20250},  // 50 °C
    {0x04F7, -18900},  // 80 °C
    // table 3, the limit source table and the curves
    {0x042C, 0},
    {0x0449, 900},
    {0x044A, 6000},
    {0x0459, 10},      // 1 s
    {0x0468, 300},     // 30 s
    {0x0415, -18400},  // 88.89 °C
    {0x0416, -18600},  // 86.67 °C
    {0x047A, 1000},
    {0x047B, 1500},
    {0x047C, 2000},
    {0x047D, 2500},
    {0x047E, 3000},
    {0x05DC, 100},
    {0x05DD, 250},
    {0x05DE, 500},
    {0x05DF, 750},
    {0x05E0, 1000},
    // table 6
    {0x0505, 1},
    {0x0506, -19800},  // 60 °C
    {0x050B, -19350},  // 70 °C
    // table 9
    {0x0640, 10},   // 1 s
    {0x0644, 555},  // 55.5 %
    {0x0645, 2},
    {0x0646, -19350},  // 70 °C
    {0x0648, 100},     // 1 V
    {0x06A4, 0x0001},
    // counters, most significant word first
    {0x0516, 2},
    {0x0517, 40},  // power hours 131112
    {0x0518, 0},
    {0x0519, 500},  // ignition attempts
    {0x051A, 0},
    {0x051B, 480},  // ignition successes
    {0x051C, 0},
    {0x051D, 120},  // running hours
    {0x051E, 0},
    {0x051F, 30},  // hours below 50 %
    {0x0522, 1},
    {0x0523, 12},  // hot-water running hours 65548
    // setback skips and the third history slot (2026-12-19 08:30, code 52)
    {0x00AB, 0x0404},
    {0x053D, 0x1A0C},
    {0x053E, 0x1308},
    {0x053F, 0x1E34},
};

// The units text for both temperature kinds, plain and difference. The two share this unit and the
// scale of 45 raw steps per degree; they differ in the offset, as a difference has no 500 to take
// off: raw 450 at 0x04B2 is a differential of 10 °C, while raw -19350 at 0x009A is an outlet of 70
// °C.
const char *const deg = "°C";

// clang-format off
const Row rows[] = {
    {"boiler-family", "r", "text", nullptr, 0, 369, no_encoder, "\"938\""},
    {"boiler-model", "r", "text", nullptr, 0, 0, no_encoder, "\"QVRD\""},
    {"boiler-id", "r", "text", nullptr, 0x001E, 0, no_encoder, nullptr},
    {"boiler-date", "rw", "date", nullptr, 0x000A, 0, no_encoder, nullptr},
    {"block-code", "r", "integer", nullptr, 0x0088, 0, no_encoder, "7"},
    {"block-reason", "r", "text", nullptr, 0x0088, 0, no_encoder, "\"Outlet Temperature\""},
    {"lockout-code", "r", "integer", nullptr, 0x005E, 0, no_encoder, "104"},
    {"lockout-reason", "r", "text", nullptr, 0x005E, 0, no_encoder, "\"Flue temp high\""},
    {"boiler-status", "r", "text", nullptr, 0x0054, 0, no_encoder, "\"Pre Purge\""},
    {"boiler-status-raw", "r", "integer", nullptr, 0x0054, 0, no_encoder, "6"},
    {"boiler-enable", "rw", "switch", nullptr, 0x0505, 101, enc(encode_direct), "true"},
    {"active-setback", "r", "text", nullptr, 0x0088, 0, no_encoder, "\"sh\""},
    {"modulation-factor", "rw", "percent", "%", 0x0644, 164, enc(encode_scale_0_1), "55.5"},
    {"installer-name", "rw", "text", nullptr, 0, 0, no_encoder, "\"\""},
    {"bms-active", "rw", "switch", nullptr, 0x0480, 104, enc(encode_direct), "true"},
    {"bms-enable-mode", "rw", "text", nullptr, 0x0480, 87, enc(encode_bit_string), "\"tstat\""},
    {"bms-power-min", "rw", "percent", "%", 0x04F4, 83, enc(encode_scale_0_1), "20.0"},
    {"bms-power-max", "rw", "percent", "%", 0x04F5, 84, enc(encode_scale_0_1), "60.0"},
    {"bms-setpoint-min", "rw", "temperature", deg, 0x04F6, 85, enc(encode_temp_F), "50.0"},
    {"bms-setpoint-max", "rw", "temperature", deg, 0x04F7, 86, enc(encode_temp_F), "80.0"},
    {"bms-setpoint-min-volts", "rw", "float", "V", 0x04F0, 79, enc(encode_scale_0_01), "2.5"},
    {"bms-power-min-volts", "rw", "float", "V", 0x04F0, 0, no_encoder, "2.5"},
    {"bms-input-voltage", "r", "float", "V", 0x00A0, 0, enc(encode_scale_0_001), "2.345"},
    {"bms-mode", "rw", "text", nullptr, 0x0480, 88, enc(encode_bit_string), "\"Setpoint\""},
    {"bms-enable-volts", "rw", "float", "V", 0x04F2, 81, enc(encode_scale_0_01), "6.0"},
    {"bms-stop-differential-volts", "rw", "float", "V", 0x04F3, 82, enc(encode_scale_0_01), "1.5"},
    {"cascade-address", "rw", "integer", nullptr, 0x04B0, 105, enc(encode_direct), "3"},
    {"cascade-block-time-switching-boiler", "rw", "integer", "s", 0x04B5, 106,
     enc(encode_scale_0_1), "123"},
    {"cascade-differential", "rw", "temperature-diff", deg, 0x04B2, 107, enc(encode_temp_F), "10.0"},
    {"cascade-last-off-rate", "rw", "percent", "%", 0x04C0, 108, enc(encode_scale_0_1), "30.0"},
    {"cascade-leader-capacity", "r", "integer", "BTU/h", 0x00C4, 0, no_encoder, "990000"},
    {"cascade-member-capacity-1", "r", "integer", "BTU/h", 0x00C7, 0, no_encoder, "1000000"},
    {"cascade-member-condensing-1", "r", "text", nullptr, 0x00C7, 0, no_encoder, "\"Condensing\""},
    {"cascade-leader-default-capacity", "rw", "integer", "BTU/h", 0x04B7, 0, no_encoder, "990000"},
    {"cascade-leader-default-condensing", "rw", "text", nullptr, 0x04B7, 0, no_encoder,
     "\"Non-Condensing\""},
    {"cascade-leader-default-info", "rw", "integer", nullptr, 0x04B7, 117, enc(encode_direct), "990"},
    {"cascade-member-default-info-7", "rw", "integer", nullptr, 0x04BE, 124, enc(encode_direct),
     "33768"},
    {"cascade-time-to-next-boiler-off", "r", "integer", "s", 0x00BB, 277, enc(encode_scale_0_1), "9"},
    {"cascade-next-on-rate", "rw", "percent", "%", 0x04BF, 111, enc(encode_scale_0_1), "70.0"},
    {"cascade-number-of-pumps-always-on", "rw", "integer", nullptr, 0x0645, 112, enc(encode_direct),
     "2"},
    {"cascade-offset", "rw", "temperature-diff", deg, 0x04B1, 113, enc(encode_temp_F), "2.0"},
    {"redundant-leader", "rw", "boolean", nullptr, 0x0480, 165, enc(encode_direct), "false"},
    {"cascade-setpoint", "r", "temperature", deg, 0x00A4, 114, enc(encode_temp_F), "75.0"},
    {"cascade-setpoint-max-condensing", "rw", "temperature", deg, 0x04B3, 115, enc(encode_temp_F),
     "85.0"},
    {"cascade-setpoint-max-noncondensing", "rw", "temperature", deg, 0x0646, 116,
     enc(encode_temp_F), "70.0"},
    {"variable-speed-boiler-pump-voltage-standby", "rw", "float", "V", 0x0648, 194,
     enc(encode_scale_0_01), "1.0"},
    {"cascade-slave-power-3", "r", "percent", "%", 0x00CE, 0, enc(encode_round), "50.5"},
    {"cascade-slave-demand-1", "r", "text", nullptr, 0x00AA, 0, no_encoder, "\"frost protection\""},
    {"cascade-slave-demand-2", "r", "text", nullptr, 0x00AA, 0, no_encoder, "\"none\""},
    {"cascade-slave-demand-5", "r", "text", nullptr, 0x00AA, 0, no_encoder, "\"hw\""},
    {"cascade-slave-lockout-4", "r", "boolean", nullptr, 0x00A9, 0, no_encoder, "true"},
    {"cascade-slave-present-1", "r", "boolean", nullptr, 0x00A6, 0, no_encoder, "false"},
    {"cascade-slave-present-7", "r", "boolean", nullptr, 0x00A6, 0, no_encoder, "true"},
    {"cascade-type", "rw", "text", nullptr, 0x0480, 125, enc(encode_bit_string), "\"Lead Lag\""},
    {"sh-controlling-sensor", "rw", "text", nullptr, 0x0480, 126, enc(encode_bit_string),
     "\"inlet\""},
    {"inlet-control-delay", "rw", "integer", "s", 0x0468, 184, enc(encode_scale_0_1), "30"},
    {"boiler-demand", "r", "text", nullptr, 0x008A, 0, no_encoder, "\"SH2\""},
    {"fan-speed-max", "r", "integer", "RPM", 0x044A, 0, no_encoder, "6000"},
    {"fan-speed-min", "r", "integer", "RPM", 0x0449, 0, no_encoder, "900"},
    {"fan-speed-1", "r", "integer", "RPM", 0x006E, 0, enc(encode_direct), "1750"},
    {"freeze-protection-burner-on", "rw", "temperature", deg, 0x04E6, 127, enc(encode_temp_F),
     "2.0"},
    {"freeze-protection-pump-on", "rw", "temperature", deg, 0x04E5, 129, enc(encode_temp_F), "5.0"},
    {"anti-cycle-time", "rw", "integer", "s", 0x0485, 1, enc(encode_scale_0_1), "120"},
    {"hw-fan-speed-max", "rw", "integer", "RPM", 0x0487, 3, enc(encode_direct), "4000"},
    {"outdoor-air-high-temperature", "rw", "temperature", deg, 0x048D, 10, enc(encode_temp_F),
     "20.0"},
    {"outdoor-air-low-temperature", "rw", "temperature", deg, 0x048B, 8, enc(encode_temp_F),
     "-20.0"},
    {"outdoor-air-curve-shift", "rw", "temperature-diff", deg, 0x04AD, 14, enc(encode_temp_F),
     "-5.0"},
    {"boost-time", "rw", "integer", "s", 0x04E3, 29, enc(encode_direct), "60"},
    {"modulation-master", "r", "percent", "%", 0x0042, 0, enc(encode_round), "37.5"},
    {"bas-control-target-modulation", "rw", "percent", "%", 0x0002, 0, no_encoder, nullptr},
    {"preheat-mode-enabled", "rw", "boolean", nullptr, 0x0480, 190, enc(encode_direct), "true"},
    {"boiler-pump-delay", "rw", "float", "s", 0x04E8, 134, enc(encode_scale_0_1), "2.5"},
    {"hw-pump-delay-min", "r", "integer", "s", 0x0459, 0, no_encoder, "1"},
    {"hw-recirc-pump-delay", "rw", "float", "s", 0x0640, 136, enc(encode_scale_0_1), "1.0"},
    {"hw-type", "rw", "text", nullptr, 0x0480, 7, enc(encode_bit_string), "\"Zone\""},
    {"hw-system-pump-mode", "rw", "text", nullptr, 0x0480, 139,
     enc(encode_push_table), "\"Normal\""},
    {"system-pump-mode", "rw", "text", nullptr, 0x0480, 140, enc(encode_bit_string),
     "\"Always On\""},
    {"boiler-pump-mode", "rw", "text", nullptr, 0x0480, 187, enc(encode_bit_string), "\"Fixed\""},
    {"variable-speed-boiler-pump-voltage-min", "rw", "float", "V", 0x04EF, 195,
     enc(encode_scale_0_01), "3.0"},
    {"boiler-pump-speed", "r", "percent", "%", 0x0085, 0, no_encoder, "45.5"},
    {"boiler-pump-status", "r", "switch", nullptr, 0x0085, 0, no_encoder, "true"},
    {"hw-pump-status", "r", "switch", nullptr, 0x0086, 0, no_encoder, "false"},
    {"ramp-delay-mode", "rw", "text", nullptr, 0x0480, 145, enc(encode_bit_string),
     "\"no-delay\""},
    {"flame-current-1", "r", "float", "µA", 0x0042, 0, enc(encode_scale_0_001), "1.5"},
    {"outlet-temperature", "r", "temperature", deg, 0x009A, 0, enc(encode_temp_F), "70.0"},
    {"inlet-temperature", "r", "temperature", deg, 0x009B, 0, enc(encode_temp_F), "60.0"},
    {"maintenance-notice-cycles", "rw", "integer", "cycles", 0x0484, 146, enc(encode_scale_10),
     "70"},
    {"hw-setback-1-on", "rw", "integer", "minute of week", 0x04D5, 149, enc(encode_direct), "600"},
    {"sh-setback-7-off", "rw", "integer", "minute of week", 0x04D4, 179, enc(encode_direct),
     "9000"},
    {"sh-setback-3-skip", "rw", "boolean", nullptr, 0x0003, 0, no_encoder, "true"},
    {"hw-setback-2-skip", "rw", "boolean", nullptr, 0x0003, 0, no_encoder, "false"},
    {"hw-setback-3-skip", "rw", "boolean", nullptr, 0x0003, 0, no_encoder, "true"},
    {"setback-skip-raw", "r", "integer", nullptr, 0x00AB, 163, enc(encode_direct), "1028"},
    {"auto-reset-high-limit", "rw", "temperature", deg, 0x050B, 31, enc(encode_temp_F), "70.0"},
    {"hw-boiler-setpoint", "rw", "temperature", deg, 0x049D, 32, enc(encode_temp_F), "80.0"},
    {"hw-setpoint-max", "rw", "temperature", deg, 0x04A4, 35, enc(encode_temp_F), "80.0"},
    {"hw-setpoint-min", "rw", "temperature", deg, 0x04A3, 34, enc(encode_temp_F), "30.0"},
    {"hw-tank-setpoint", "rw", "temperature", deg, 0x0506, 103, enc(encode_temp_F), "60.0"},
    {"air-pressure-switch", "r", "switch", nullptr, 0x007C, 0, enc(encode_direct), "false"},
    {"flow-switch", "r", "switch", nullptr, 0x0079, 0, enc(encode_direct), "true"},
    {"gas-pressure-switch", "r", "switch", nullptr, 0x007A, 0, enc(encode_direct), "false"},
    {"gas-valve-1", "r", "valve", nullptr, 0x0082, 0, enc(encode_direct), "true"},
    {"louver-relay-output", "r", "switch", nullptr, 0x0080, 0, enc(encode_direct), "true"},
    {"vacation-mode-enabled", "rw", "boolean", nullptr, 0x06A4, 0, no_encoder, "true"},
    {"hw-thermostat", "r", "switch", nullptr, 0x0075, 0, no_encoder, "false"},
    {"sh-thermostat", "r", "switch", nullptr, 0x0076, 373, enc(encode_direct), "true"},
    {"bas-out-of-order-timer", "rw", "integer", "s", 0x0481, 186, no_encoder, "30"},
    {"error-3-date", "r", "date", nullptr, 0x053D, 0, no_encoder, "\"2026-12-19T08:30:00Z\""},
    {"error-3-code", "r", "integer", nullptr, 0x053F, 0, no_encoder, "52"},
    {"is-water-heater", "rw", "boolean", nullptr, 0x042C, 0, no_encoder, "false"},

    // The counters and every row derived from others.
    {"running-hours-total", "r", "integer", nullptr, 0x051C, 0, enc(encode_direct), "120"},
    {"running-hours", "r", "integer", nullptr, 0, 0, enc(encode_direct), "120"},
    {"dhw-running-hours-total", "r", "integer", nullptr, 0x0522, 0, enc(encode_direct), "65548"},
    {"dhw-running-hours", "r", "integer", nullptr, 0, 0, enc(encode_direct), "65548"},
    {"hours-power-below-50-total", "r", "integer", nullptr, 0x051E, 0, enc(encode_direct), "30"},
    {"hours-power-below-50", "r", "integer", nullptr, 0, 0, enc(encode_direct), "30"},
    {"hours-power-over-50-total", "r", "integer", nullptr, 0, 0, enc(encode_direct), "90"},
    {"hours-power-over-50", "r", "integer", nullptr, 0, 0, enc(encode_direct), "90"},
    {"percent-power-over-50", "r", "percent", "%", 0, 0, no_encoder, "75.0"},
    {"percent-power-under-50", "r", "percent", "%", 0, 0, no_encoder, "25.0"},
    {"ignition-attempt-count-total", "r", "integer", nullptr, 0x0518, 0, enc(encode_direct), "500"},
    {"ignition-attempt-count", "r", "integer", nullptr, 0, 0, enc(encode_direct), "500"},
    {"ignition-success-count-total", "r", "integer", nullptr, 0x051A, 0, enc(encode_direct), "480"},
    {"ignition-success-count", "r", "integer", nullptr, 0, 0, enc(encode_direct), "480"},
    {"ignition-fail-count-total", "r", "integer", nullptr, 0, 0, enc(encode_direct), "20"},
    {"ignition-fail-count", "r", "integer", nullptr, 0, 0, enc(encode_direct), "20"},
    {"power-hours-total", "r", "integer", nullptr, 0x0516, 0, enc(encode_direct), "131112"},
    {"power-hours", "r", "integer", nullptr, 0, 0, enc(encode_direct), "131112"},
    {"delta-temperature", "r", "temperature-diff", deg, 0, 0, enc(encode_temp_F), "10.0"},
};
// clang-format on

void no_pause(unsigned) {}

// A device over profile 938 model 1 and the seeds above, loaded once.
class Bic938Rows : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, so the simulator start and the full load are
    // paid for once and the tests share the result. That works as long as the tests only read: a
    // test here that wrote a register would change what the later ones see. Writes have their own
    // fixture further down, with a fresh device per case.
    static void SetUpTestSuite() {
        dir_ = new devtest::TempDir();
        // The map file has to exist before the rig is built, because the simulator's options carry
        // its path.
        std::string map = kestsim::write_map(dir_->path(), listrows::map_text(seeds));
        rig_ = new devtest::QrzRig({"--model", "1", "--map", map}, 1000, "938");
        device_t *dev = rig_->create();
        ASSERT_NE(dev, nullptr);
        // Set between create and load, so that the load already runs with the empty pause function
        // and waits for nothing.
        dev->pause = no_pause;
        // The load takes a stop flag by address. It stays 0 here, so nothing asks the load to end
        // early and DEVICE_OK stands for a complete pass.
        volatile sig_atomic_t stop = 0;
        ASSERT_EQ(device_load_parameters(dev, true, &stop), DEVICE_OK);
    }
    // Takes things down in the reverse order of set-up: the rig goes first, because its simulator
    // was started with a map file that lies in the directory. The pointers are cleared so that
    // none is left dangling if the suite is set up again in the same process, as googletest does
    // when it repeats a run.
    static void TearDownTestSuite() {
        delete rig_;
        delete dir_;
        rig_ = nullptr;
        dir_ = nullptr;
    }
    // The device belongs to the rig. Tests borrow the pointer and do not release it, and it is no
    // longer valid after TearDownTestSuite.
    static device_t *dev() { return rig_->dev(); }

    // Static, because googletest builds a new fixture object for each test; an ordinary member
    // would not carry the loaded device from one test to the next. Owned by the suite, from
    // SetUpTestSuite to TearDownTestSuite.
    static devtest::TempDir *dir_;
    static devtest::QrzRig *rig_;
};

// Null until the set-up has run, so a suite that was never set up has nothing to delete.
devtest::TempDir *Bic938Rows::dir_ = nullptr;
devtest::QrzRig *Bic938Rows::rig_ = nullptr;

// Checks each row twice over: first what the list says about the parameter, then the value it
// gives for the seeded registers. Derived rows have no seed of their own and prove the arithmetic
// between parameters: 120 running hours less 30 below 50 % give 90 hours over 50 %, hence 75.0 and
// 25.0 percent; 500 ignition attempts less 480 successes give 20 failures. Two-register counters
// put the high word first: 2 and 40 at 0x0516 are 2 × 65536 + 40 = 131112.
TEST_F(Bic938Rows, AttributesAndValuesAsTheTablesGiveThem) {
    // Ends the test at once when the shared set-up gave no device, since the lines after it
    // dereference the pointer.
    ASSERT_NE(dev(), nullptr);
    EXPECT_STREQ(dev()->device_family, "BIC 938");
    for (const Row &row : rows) {
        // Adds the key to every failure message raised inside the helpers, which would otherwise
        // point at the same source line for each row.
        SCOPED_TRACE(row.key);
        param_t *p = listrows::check_attributes(dev()->params, row);
        // Two cases skip the value check. A null p means there is no parameter to read. A null
        // row.value marks a parameter whose register the seeds leave alone, such as boiler-id at
        // 0x001E or boiler-date at 0x000A, so no fixed text can be expected.
        if (p != nullptr && row.value != nullptr) listrows::check_value(p, dev(), row.value);
    }
}

// The pump mode's batch-push codes (not its register bits); matched
// ignoring case, any other text pushes 0xFFFF.
TEST_F(Bic938Rows, PumpModePushesItsOwnCodes) {
    ASSERT_NE(dev(), nullptr);
    // The register and the push use different forms of the same mode. In 0x0480 the mode lies in
    // bits 1 and 6: the seeded 0x2993 has bit 1 set and bit 6 clear and reads as Normal, Always On
    // clears both (0x2991), and Always Off sets bit 6 alone (0x29D1). The push sends the small
    // numbers 1, 0 and 2 for these. The lower-case "normal" covers the matching without regard to
    // case, and "On Demand" stands for a text that is not in the table.
    listrows::check_push_codes(dev()->params, {{"hw-system-pump-mode", "Always On", 0},
                                               {"hw-system-pump-mode", "normal", 1},
                                               {"hw-system-pump-mode", "Always Off", 2},
                                               {"hw-system-pump-mode", "Invalid", 3},
                                               {"hw-system-pump-mode", "On Demand", 0xFFFF}});
}

// The plain keys running-hours, power-hours, bms-setpoint-min, hw-tank-setpoint and
// ignition-fail-count are expected in the list by the rows above; their -reset and -raw relatives
// must not be found under their own keys. A lookup that finds one means an inner value has become
// a listed parameter.
TEST_F(Bic938Rows, CompanionsAndInnerParametersStayOutOfTheList) {
    ASSERT_NE(dev(), nullptr);
    for (const char *key : {"running-hours-reset", "power-hours-reset", "bms-setpoint-min-raw",
                            "hw-tank-setpoint-raw", "ignition-fail-count-reset"})
        EXPECT_EQ(param_list_find(dev()->params, key), nullptr) << key;
}

// ---- Limit rules ---------------------------------------------------------------------------

// A bound of a rule: a constant (raw, signed where the rule is) or the
// current value of a register.
struct Bound {
    // Tells how to read value: false for a constant, true for a register address. The two can't be
    // told apart by the number itself, since 1000 is a plausible limit and also a valid address.
    bool cell;
    int32_t value;  // the constant, or the register
};
// A constant bound in the register's own units, not in degrees or volts: at(-21600) is 20 °C,
// because -21600 / 45 + 500 = 20, and at(1000) on a percent register is 100.0 %.
constexpr Bound at(int32_t v) { return {false, v}; }
// A bound that follows another register. The cast is needed because brace initialisation refuses
// an unsigned variable for a signed field; register addresses fit in 16 bits, so the value is
// unchanged.
constexpr Bound cell(uint32_t reg) { return {true, (int32_t)reg}; }

// One expected rule. Both bounds are inclusive. The key finds the parameter, reg picks the rule
// table and the offset in it, and the test checks that the two belong together.
struct LimitCase {
    const char *key;
    uint32_t reg;
    bool none;  // no limit: every value passes
    Bound low;
    Bound high;
    // How the 16-bit words are compared, which must agree with the rule's check type: 1-4
    // unsigned, 5-8 signed. It also decides how a cell bound is read and where the number range
    // ends.
    bool is_signed;
};

// The two zero bounds only fill the fields. The test branches on none before it looks at them;
// read as a real range they would allow nothing but 0.
constexpr LimitCase unlimited(const char *key, uint32_t reg) {
    return {key, reg, true, at(0), at(0), false};
}
constexpr LimitCase limit(const char *key, uint32_t reg, Bound low, Bound high) {
    return {key, reg, false, low, high, false};
}
// For temperatures, whose words are negative below 500 °C, and for differences that may go below
// zero. Two negative bounds keep their order even when read unsigned (-21600 and -18550 become
// 43936 and 46986), so the sign decides the outcome where a range crosses zero.
constexpr LimitCase signed_limit(const char *key, uint32_t reg, Bound low, Bound high) {
    return {key, reg, false, low, high, true};
}

// Covers rules with two constants, with a cell on one side and with cells on both, in each of the
// four tables. Every register named in cell() has a row in seeds, and a new case needs one too,
// with values that leave the low bound at or below the high one. Some pairs limit each other:
// bms-power-min may rise to the current maximum at 0x04F5, and bms-power-max may fall to the
// current minimum at 0x04F4.
const LimitCase limit_cases[] = {
    unlimited("boiler-enable", 0x0505),
    unlimited("bms-active", 0x0480),
    unlimited("inlet-control-delay", 0x0468),
    unlimited("hw-pump-delay-min", 0x0459),
    unlimited("is-water-heater", 0x042C),
    unlimited("outdoor-air-extension", 0x04C2),
    limit("modulation-factor", 0x0644, at(400), at(1000)),
    limit("cascade-number-of-pumps-always-on", 0x0645, at(0), at(8)),
    limit("hw-recirc-pump-delay", 0x0640, at(1), at(24000)),
    limit("variable-speed-boiler-pump-voltage-max", 0x0647, cell(0x04EF), at(1000)),
    limit("variable-speed-boiler-pump-voltage-standby", 0x0648, at(0), cell(0x04EF)),
    signed_limit("cascade-setpoint-max-noncondensing", 0x0646, at(-21600), at(-16785)),
    limit("bms-power-min", 0x04F4, at(0), cell(0x04F5)),
    limit("bms-power-max", 0x04F5, cell(0x04F4), at(1000)),
    signed_limit("bms-setpoint-min", 0x04F6, at(-22500), cell(0x04F7)),
    signed_limit("bms-setpoint-max", 0x04F7, cell(0x04F6), at(-18550)),
    limit("bms-setpoint-min-volts", 0x04F0, at(0), at(1000)),
    limit("bms-enable-volts", 0x04F2, at(50), at(1000)),
    limit("bms-stop-differential-volts", 0x04F3, at(20), cell(0x04F2)),
    limit("cascade-address", 0x04B0, at(0), at(7)),
    limit("cascade-block-time-switching-boiler", 0x04B5, at(0), at(6000)),
    signed_limit("cascade-differential", 0x04B2, at(0), at(1500)),
    limit("cascade-last-off-rate", 0x04C0, at(200), cell(0x04BF)),
    limit("cascade-next-on-rate", 0x04BF, cell(0x04C0), at(1000)),
    limit("cascade-leader-default-info", 0x04B7, at(0), at(61695)),
    limit("cascade-member-default-info-7", 0x04BE, at(0), at(61695)),
    signed_limit("cascade-setpoint-max-condensing", 0x04B3, at(-22500), at(-18550)),
    signed_limit("outdoor-air-curve-shift", 0x04AD, at(-450), at(450)),
    signed_limit("outdoor-air-low-temperature", 0x048B, at(-24300), cell(0x048D)),
    signed_limit("outdoor-air-high-temperature", 0x048D, cell(0x048B), at(-20250)),
    signed_limit("freeze-protection-burner-on", 0x04E6, at(-23400), cell(0x04E5)),
    signed_limit("freeze-protection-pump-on", 0x04E5, at(-23400), at(-22175)),
    signed_limit("delta-t-setpoint", 0x04EE, at(375), at(1500)),
    signed_limit("boost-temperature", 0x04E4, at(0), at(625)),
    limit("hw-fan-speed-max", 0x0487, cell(0x0449), cell(0x044A)),
    limit("anti-cycle-time", 0x0485, at(600), at(6000)),
    limit("hw-pump-delay", 0x04E9, cell(0x0459), at(24000)),
    limit("maintenance-notice-cycles", 0x0484, at(0), at(10000)),
    limit("maintenance-notice-running-hours", 0x0483, at(0), at(17500)),
    limit("bas-out-of-order-timer", 0x0481, at(50), at(1200)),
    limit("hw-setback-1-on", 0x04D5, at(0), at(10079)),
    signed_limit("hw-boiler-setpoint", 0x049D, at(-21600), at(-18550)),
    signed_limit("hw-setpoint-min", 0x04A3, at(-21800), cell(0x04A4)),
    signed_limit("hw-setpoint-max", 0x04A4, cell(0x04A3), at(-18550)),
    limit("ramp-delay-time-4", 0x04FB, at(0), at(24000)),
    limit("ramp-delay-limit-6", 0x0503, at(0), at(1000)),
    limit("fan-speed-min", 0x0449, at(0), cell(0x044A)),
    limit("fan-speed-max", 0x044A, cell(0x0449), at(12000)),
    signed_limit("hw-tank-setpoint", 0x0506, cell(0x04A3), cell(0x04A4)),
    signed_limit("sh-setpoint", 0x0507, cell(0x04A5), cell(0x04A6)),
    signed_limit("auto-reset-high-limit", 0x050B, at(-22500), cell(0x0416)),
    signed_limit("manual-reset-high-limit", 0x050C, at(-22500), cell(0x0415)),
};

// The rule tables: slow-range index, first and last register (table 4-5
// counts from the first register of slow row 4).
struct RuleTable {
    // The slow-range index handed to param_val_out_of_range, not a position in this array.
    int index;
    uint32_t first;
    uint32_t last;
};
// Typed here instead of taken from bic938_rule_tables, so that a wrong first register there shows
// up as a shifted offset and is not repeated by the test. The spans are inclusive and do not
// overlap, so a register belongs to one table at most.
const RuleTable rule_tables[] = {
    {3, 0x042C, 0x047F}, {5, 0x0480, 0x0504}, {6, 0x0505, 0x0510}, {9, 0x0640, 0x064A}};

// Turns a bound into the number the test compares with. A constant comes back as it is; a cell
// bound becomes the seeded value of its register. The device takes the same bound from its own
// images, so both sides start from the seeds but reach the number separately.
int32_t bound_value(const Bound &b, bool is_signed) {
    if (!b.cell) return b.value;
    uint16_t raw = listrows::seed_of(seeds, (uint32_t)b.value);
    // A seed comes back as a bare 16-bit word, so a signed rule has to pass through int16_t to
    // regain the minus: -21150 at 0x04A3 is held as 44386 and would otherwise be taken for a large
    // positive bound.
    return is_signed ? (int32_t)(int16_t)raw : (int32_t)raw;
}

// Probes each rule at its edges: both bounds must pass, and the values one step outside must be
// reported. This pins the exact limit as well as its inclusiveness, which a value from the middle
// of the range would not show.
TEST_F(Bic938Rows, LimitRulesInRawUnits) {
    ASSERT_NE(dev(), nullptr);
    // Has to come after the load and before the first check: param_val_out_of_range takes its cell
    // bounds from these images, which are filled from the register cache. A register missing from
    // the cache counts as 0, so without filled images a rule such as hw-fan-speed-max would not
    // have its seeded range of 900 to 6000. Once is enough, as nothing is written during the test.
    load_static_tables(dev());
    for (const LimitCase &c : limit_cases) {
        SCOPED_TRACE(c.key);
        param_t *p = param_list_find(dev()->params, c.key);
        // Fatal on purpose, as p is dereferenced next. It leaves the whole test, so the cases
        // after a missing key are not checked in that run.
        ASSERT_NE(p, nullptr);
        // Ties the typed register to the key. Without it a mistyped register would quietly test
        // the rule of a neighbour under this name.
        EXPECT_EQ(p->register_address, c.reg);
        const RuleTable *table = nullptr;
        for (const RuleTable &t : rule_tables)
            if (c.reg >= t.first && c.reg <= t.last) table = &t;
        // A register outside the four spans has no offset to compute, so a case typed with one
        // stops here.
        ASSERT_NE(table, nullptr);
        // Rules are found by position within the table, counted from 0. For hw-tank-setpoint this
        // is 0x0506 - 0x0505 = 1 in table 6; for hw-boiler-setpoint, in slow row 5, it is 0x049D -
        // 0x0480 = 29, counted from the start of row 4.
        uint32_t offset = c.reg - table->first;
        // Takes a signed 32-bit number so that the test can step past a bound without wrapping,
        // then cuts it to the word the register would hold: -21601 becomes 43935. The result is 1
        // for a broken rule and 0 for a kept one.
        auto broken = [&](int32_t v) {
            return param_val_out_of_range(dev(), table->index, offset, (uint16_t)(v & 0xFFFF));
        };
        if (c.none) {
            // The ends of the unsigned range and both sides of the signed turnover at 0x7FFF and
            // 0x8000, so a rule that limits the word in either reading would be noticed.
            for (int32_t v : {0, 1, 0x7FFF, 0x8000, 0xFFFF}) EXPECT_EQ(broken(v), 0) << v;
            // The filler bounds must not reach the checks below: with low and high both 0, they
            // would demand that 1 is refused.
            continue;
        }
        // For hw-tank-setpoint both ends are cells and give -21150 to -18900, that is 30 °C to 80
        // °C.
        int32_t low = bound_value(c.low, c.is_signed), high = bound_value(c.high, c.is_signed);
        // The limits of the 16-bit word in the rule's own reading, used below to tell whether
        // there is a value beyond a bound at all.
        int32_t min = c.is_signed ? -32768 : 0, max = c.is_signed ? 32767 : 65535;
        // A guard on the test data. Cell bounds depend on the seeds, and a seed that puts the low
        // bound above the high one would make a correct rule refuse both of them.
        ASSERT_LE(low, high);
        EXPECT_EQ(broken(low), 0) << "low " << low;
        EXPECT_EQ(broken(high), 0) << "high " << high;
        // At the bottom of the number range there is no value below. For an unsigned low bound of
        // 0, low - 1 would be cut to 65535, which lies at the far end and says nothing about the
        // lower limit. A signed low bound of 0 is still probed, with -1.
        if (low > min) {
            EXPECT_EQ(broken(low - 1), 1) << "below " << low;
        }
        // The same at the top: one step above 65535, or above 32767 in a signed rule, would wrap
        // to the other end of the range.
        if (high < max) {
            EXPECT_EQ(broken(high + 1), 1) << "above " << high;
        }
        // Bounds either side of zero hold only when read as signed words.
        if (low < 0 && high > 0) {
            // Of the cases above, outdoor-air-curve-shift gets here with -450 to 450. Read
            // unsigned, that range would run from 65086 to 450, which no value can satisfy, so a
            // zero that passes shows that the rule compares signed words.
            EXPECT_EQ(broken(0), 0) << "zero";
        }
    }
}

// ---- Writable kinds -> frames ---------------------------------------------------------------

using listrows::WriteCase;

// 0x0480 holds 0x2993 before each case.
const WriteCase write_cases[] = {
    {"clamped setpoint above its range",
     "hw-boiler-setpoint",
     VALUE_TYPE_FLOAT,
     95.0,
     nullptr,
     {"049D=B787"}},
    {"clamped setpoint below its range",
     "bms-setpoint-max",
     VALUE_TYPE_FLOAT,
     -5.0,
     nullptr,
     {"04F7=A81C"}},
    {"plain setpoint is not clamped",
     "cascade-setpoint-max-noncondensing",
     VALUE_TYPE_FLOAT,
     95.0,
     nullptr,
     {"0646=B8CF"}},
    {"temperature difference", "cascade-offset", VALUE_TYPE_FLOAT, 5.0, nullptr, {"04B1=00E1"}},
    {"scaled percent", "modulation-factor", VALUE_TYPE_FLOAT, 55.5, nullptr, {"0644=022B"}},
    {"scaled integer seconds",
     "cascade-block-time-switching-boiler",
     VALUE_TYPE_INTEGER,
     120,
     nullptr,
     {"04B5=04B0"}},
    {"scaled by ten", "maintenance-notice-cycles", VALUE_TYPE_INTEGER, 70, nullptr, {"0484=0007"}},
    {"plain integer", "sh-setback-1-on", VALUE_TYPE_INTEGER, 600, nullptr, {"04C7=0258"}},
    {"flag", "boiler-enable", VALUE_TYPE_BOOLEAN, 0, nullptr, {"0505=0000"}},
    {"bit cleared", "bms-active", VALUE_TYPE_BOOLEAN, 0, nullptr, {"0480=2193"}},
    {"bit set", "redundant-leader", VALUE_TYPE_BOOLEAN, 1, nullptr, {"0480=A993"}},
    {"bit text set", "cascade-type", VALUE_TYPE_STRING, 0, "Efficiency Optimized", {"0480=29B3"}},
    {"bit text cleared", "hw-type", VALUE_TYPE_STRING, 0, "Normal", {"0480=2992"}},
    {"pump mode always off",
     "hw-system-pump-mode",
     VALUE_TYPE_STRING,
     0,
     "Always Off",
     {"0480=29D1"}},
    {"pump mode always on",
     "hw-system-pump-mode",
     VALUE_TYPE_STRING,
     0,
     "always on",
     {"0480=2991"}},
    {"cascade info second series",
     "cascade-leader-default-info",
     VALUE_TYPE_INTEGER,
     0x8000 | 1000,
     nullptr,
     {"04B7=00D2"}},
    {"member type keeps the capacity",
     "cascade-member-default-condensing-1",
     VALUE_TYPE_STRING,
     0,
     "Condensing",
     {"04B8=00D2"}},
    {"member size zero",
     "cascade-member-default-capacity-2",
     VALUE_TYPE_INTEGER,
     0,
     nullptr,
     {"04B9=0000"}},
    {"setback skip through its write register",
     "hw-setback-4-skip",
     VALUE_TYPE_BOOLEAN,
     1,
     nullptr,
     {"0003=0C04"}},
    {"boiler date as plain numbers",
     "boiler-date",
     VALUE_TYPE_STRING,
     0,
     "2026-12-19T08:30:00Z",
     {"000A=0013,000C,001A,0008,001E"}},
    {"target modulation between two curve points",
     "bas-control-target-modulation",
     VALUE_TYPE_FLOAT,
     37.5,
     nullptr,
     {"0002=06D6"}},
    {"local store text", "installer-name", VALUE_TYPE_STRING, 0, "Anna", {}},
};

// Holds no shared state, unlike the fixture above. A write changes the simulated registers, and
// the cases on 0x0480 rely on finding the seeded word there, so each case builds its own simulator
// and device.
class Bic938RowWrites : public ::testing::TestWithParam<WriteCase> {};

// Writes one value through the parameter and compares the frames on the line. A bit parameter
// sends the whole word with the other bits kept: clearing bit 11 turns 0x2993 into 0x2193. A
// clamped setpoint of -5 °C goes out as 0 °C, A81C or -22500, while the unclamped 95 °C is sent as
// B8CF or -18225. The target modulation is interpolated on the seeded curves: 37.5 % is 375,
// halfway between 250 and 500, so the speed is halfway between 1500 and 2000, which is 1750 or
// 06D6.
TEST_P(Bic938RowWrites, KindWritesItsRegister) {
    const WriteCase &c = GetParam();
    // Declared before the rig so that it is destroyed after it: the simulator was given the path
    // of a file in this directory.
    devtest::TempDir dir;
    std::string map = kestsim::write_map(dir.path(), listrows::map_text(seeds));
    devtest::QrzRig rig({"--model", "1", "--map", map}, 1000, "938");
    device_t *dev = rig.create();
    ASSERT_NE(dev, nullptr);
    dev->pause = no_pause;
    volatile sig_atomic_t stop = 0;
    // A full load first, so the write starts from a device that knows the seeded registers. The
    // expected frames depend on them, for example on the skip bits 0x0404 that hw-setback-4-skip
    // extends by bit 11 to 0C04.
    ASSERT_EQ(device_load_parameters(dev, true, &stop), DEVICE_OK);
    param_t *p = param_list_find(dev->params, c.key);
    ASSERT_NE(p, nullptr);
    // Drops the requests made while the device was created and loaded. Placed right before the
    // write, so that what the log holds afterwards comes from the write alone.
    rig.sim().clear_log();
    EXPECT_EQ(listrows::write_value(p, dev, c), PARAM_ERR_NONE);
    // Compares the complete list in order, so an additional or repeated write fails the case just
    // as a missing one does. Multi-register writes count as one frame, as with the five words of
    // the boiler date: day 19, month 12, year 26, hour 8, minute 30. An empty list demands that
    // nothing is written to the controller.
    EXPECT_EQ(listrows::writes(rig.sim().requests()), c.frames);
    // With no frame to judge, the only proof that the text was kept is to read it back. A case of
    // another type with an empty frame list would be checked for silence on the line only.
    if (c.type == VALUE_TYPE_STRING && c.frames.empty()) {
        char *text = nullptr;
        // Loads the parameter again before reading, so the text compared below has gone through a
        // load after the write. Both steps are fatal on failure, because text would have nothing
        // valid to compare.
        ASSERT_EQ(param_load(p, dev), PARAM_ERR_NONE);
        ASSERT_EQ(param_read_string(p, &text), PARAM_ERR_NONE);
        EXPECT_STREQ(text, c.text);
        // The string read is the caller's to free. The comparison before it is a non-fatal EXPECT,
        // so this line is reached even when the texts differ.
        free(text);
    }
}

// Makes one test of each row, so a failing case does not hide the others and can be run alone by
// its name. googletest requires the generated names to be unique, so a new row needs a description
// that no other row uses.
INSTANTIATE_TEST_SUITE_P(Cases, Bic938RowWrites, ::testing::ValuesIn(write_cases),
                         kest_test::NameFromWhat());

}  // namespace
