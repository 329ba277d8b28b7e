// The stack's value callbacks against the point database (Tarnel MTR
// table) and the REST stand-in on 127.0.0.1:5050 of the test's own network
// namespace: reads of present-value, units, object-name and max-APDU-length,
// and present-value writes carried to the parameter server as a POST.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>

#include "dvk_app.h"
#include "dvk_bacnet.h"
#include "dvk_points.h"
#include "dvk_transport.h"
#include "gateway_test_support.h"

namespace {

// Matches the two settings made in SetUp: base 61000 plus address 1. A test that changes either
// setting has to change this number too, or the device object is no longer found under it.
const unsigned kDevice = 61001;  // base 61000 + address 1

struct ObjectsFixture : ::testing::Test {
    void SetUp() override {
        g_LogThreshold = Verbose;
        g_LogToFile = false;
        g_Settings.clear();
        GetSettingValue("bas-address") = "1";
        GetSettingValue("bas-bacnet-instance-base") = "61000";
        GetSettingValue("bas-name") = "bas-name";
        GetSettingValue("bas-temperature-units") = "C";
        ASSERT_TRUE(g_PointDatabase.Init(TarnelBIC939, MTR));
        g_BACnetIPMode = true;
        // The server accepts writes unless a test says otherwise; a test that wants a refusal
        // replaces this answer with another Set for the same path.
        server.Set("POST", "/parameters", 200, "{}");
    }
    void TearDown() override {
        g_Settings.clear();
        g_PointDatabase.Clear();
        // The max-APDU test leaves the flag false, and tests outside this fixture would otherwise
        // inherit it.
        g_BACnetIPMode = true;
    }
    // Hands out the stored float itself, so a test can set a point without passing through the
    // write callbacks: no limit is checked and nothing is posted. The name must be one the loaded
    // table holds, because the pointer found is dereferenced at once.
    float &Value(const char *name) { return *g_PointDatabase.FindValueByName(name); }
    // The bodies come in the order of arrival, so the last element belongs to the latest write.
    std::vector<std::string> Posts() const { return server.Requests("POST", "/parameters"); }
    dvk_test::StandIn server;
};

TEST_F(ObjectsFixture, RealAnswersAnalogPresentValuesOnly) {
    Value("outlet-temperature") = 65.5f;
    // 140 is above the 87.5 that the write tests take as this point's upper limit. Set directly,
    // it must still be read back unchanged: limits belong to writes, not to reads.
    Value("bas-control-hw-tank-setpoint-actual") = 140;
    struct Case {
        unsigned type, instance, property;
        bool has;
        float value;
    } cases[] = {
        {0, 8, 85, true, 65.5f}, {2, 3, 85, true, 140}, {0, 8, 77, false, 0},
        {0, 999, 85, false, 0},  {3, 1, 85, false, 0},  {8, kDevice, 85, false, 0},
    };
    // The real callback answers present-value (85) of analog input 8 and analog value 3. It
    // declines the object name, an unknown instance, a binary input and the device, and the value
    // is compared only where an answer is due.
    for (const Case &c : cases) {
        float value = -1;
        EXPECT_EQ(c.has, GetPropertyReal(c.type, c.instance, c.property, kDevice, &value))
            << c.type << "/" << c.instance << "/" << c.property;
        if (c.has) {
            EXPECT_EQ(c.value, value);
        }
    }
}

// A point is stored as a float even when it is binary, so the callback has to turn it into an
// unsigned. Converting a negative, NaN or too large float directly is undefined in C++, hence the
// fixed results: fractions are cut (1.9 gives 1), negatives and NaN give 0, and 5e10, being above
// 4294967295, gives the largest unsigned.
TEST_F(ObjectsFixture, EnumCutsFractionsAndKeepsToItsRange) {
    struct Case {
        float point;
        unsigned expected;
    } cases[] = {
        {1, 1},
        {0, 0},
        {1.9f, 1},
        {-3, 0},
        {NAN, 0},
        {-INFINITY, 0},
        {5e10f, std::numeric_limits<unsigned>::max()},
        {INFINITY, std::numeric_limits<unsigned>::max()},
    };
    for (const Case &c : cases) {
        Value("flow-switch") = c.point;
        // No row expects 12345, so a callback that returned true without writing its result would
        // fail here.
        unsigned value = 12345;
        ASSERT_TRUE(GetPropertyEnum(3, 1, 85, kDevice, &value)) << c.point;
        EXPECT_EQ(c.expected, value) << c.point;
    }
    unsigned value = 0;
    // Declined in turn: an analog object, whose present-value is a real; a binary input that does
    // not exist; and the name of one that does.
    EXPECT_FALSE(GetPropertyEnum(0, 8, 85, kDevice, &value));
    EXPECT_FALSE(GetPropertyEnum(3, 999, 85, kDevice, &value));
    EXPECT_FALSE(GetPropertyEnum(3, 1, 77, kDevice, &value));
}

// units of the Tarnel MTR analog objects (ASHRAE 135 engineering units:
// 5 volts, 62 degrees-Celsius, 64 degrees-Fahrenheit, 95 no-units, 98
// percent); temperatures are shown in degrees Fahrenheit unless the setting
// is exactly "C". Binary objects have no units.
TEST_F(ObjectsFixture, UnitsOfTheAnalogObjects) {
    struct Case {
        const char *what;
        unsigned type, instance;
        unsigned celsius, fahrenheit;  // 0: no value
    } cases[] = {
        {"outlet-temperature", 0, 8, 62, 64},
        {"bas-control-hw-tank-setpoint-actual", 2, 3, 62, 64},
        {"system-pump-input-voltage", 0, 4, 5, 5},
        {"boiler-pump-output-voltage", 0, 12, 5, 5},
        {"bas-control-bms-input-voltage", 2, 2, 5, 5},
        {"modulation-master", 0, 11, 98, 98},
        {"cascade-total-power", 0, 5, 98, 98},
        {"boiler-status-raw", 0, 13, 95, 95},
        {"configuration", 2, 0, 95, 95},
        {"flow-switch", 3, 1, 0, 0},
        {"bas-control-sh-thermostat", 5, 0, 0, 0},
        {"no such analog input", 0, 999, 0, 0},
    };
    // Only the exact "C" selects the Celsius column. The lower-case "c" and the empty setting must
    // give 64 for a temperature, as "F" does, while volts, percent and no-units stay the same
    // under all four. The setting is changed after Init, so it has to take effect on the next
    // read.
    for (const char *units : {"C", "F", "c", ""}) {
        GetSettingValue("bas-temperature-units") = units;
        const bool celsius = std::string(units) == "C";
        for (const Case &c : cases) {
            unsigned expected = celsius ? c.celsius : c.fahrenheit;
            unsigned value = 12345;
            // An expected 0 stands for a declined read, not for a unit numbered 0, so the same row
            // checks both the return value and, where there is one, the unit.
            EXPECT_EQ(expected != 0, GetPropertyEnum(c.type, c.instance, 117, kDevice, &value))
                << c.what << " " << units;
            if (expected != 0) {
                EXPECT_EQ(expected, value) << c.what << " " << units;
            }
        }
    }
}

// The answer depends on g_BACnetIPMode at the moment of the call: 1476 octets while it is true,
// 480 while it is false, with no new Init between. Only the device object has this property, and
// the unsigned callback gives it no present-value.
TEST_F(ObjectsFixture, MaxAPDULengthFollowsTheLinkOfTheMessage) {
    unsigned value = 0;
    ASSERT_TRUE(GetPropertyUInt(8, kDevice, 62, kDevice, &value));
    EXPECT_EQ(1476u, value);
    g_BACnetIPMode = false;
    ASSERT_TRUE(GetPropertyUInt(8, kDevice, 62, kDevice, &value));
    EXPECT_EQ(480u, value);
    EXPECT_FALSE(GetPropertyUInt(2, 3, 62, kDevice, &value));
    EXPECT_FALSE(GetPropertyUInt(8, kDevice, 85, kDevice, &value));
    bool flag = false;
    unsigned char bits[8];
    unsigned short count = 0;
    // The bool and bit string callbacks give no value for these properties, even though analog
    // input 8 exists.
    EXPECT_FALSE(GetPropertyBool(0, 8, 85, kDevice, &flag));
    EXPECT_FALSE(GetPropertyBitString(0, 8, 111, kDevice, bits, &count));
}

// The device takes its name from the "bas-name" setting, the other objects from the point table.
// The device instance must match as well: kDevice + 1 has no name.
TEST_F(ObjectsFixture, ObjectNamesAndTheirBound) {
    struct Case {
        unsigned type, instance, property;
        std::string name;  // "" for no value
    } cases[] = {
        {8, kDevice, 77, "bas-name"},
        {2, 3, 77, "bas-control-hw-tank-setpoint-actual"},
        {0, 8, 77, "outlet-temperature"},
        {3, 1, 77, "flow-switch"},
        {5, 0, 77, "bas-control-sh-thermostat"},
        {8, kDevice + 1, 77, ""},
        {2, 999, 77, ""},
        {2, 3, 85, ""},
    };
    for (const Case &c : cases) {
        char text[1500];
        // The buffer is filled with 'x' rather than zeros, so that the comparison below depends on
        // the reported length and not on a terminator that happens to be there.
        memset(text, 'x', sizeof text);
        unsigned short length = 0;
        bool has = GetPropertyCharString(c.type, c.instance, c.property, kDevice, text, &length);
        EXPECT_EQ(!c.name.empty(), has) << c.type << "/" << c.instance;
        if (has) {
            EXPECT_EQ(c.name, std::string(text, length));
        }
    }
    // The stack takes texts shorter than 512 octets; a longer one is not copied.
    for (size_t size : {511u, 512u, 1499u, 2000u}) {
        // 511 and 512 stand on either side of the bound. 1499 would still fit the 1500-octet
        // buffer and is refused all the same, so the bound is not the size of this buffer; 2000
        // would overrun it if copied.
        GetSettingValue("bas-name") = std::string(size, 'n');
        char text[1500];
        memset(text, 'x', sizeof text);
        unsigned short length = 0;
        bool has = GetPropertyCharString(8, kDevice, 77, kDevice, text, &length);
        EXPECT_EQ(size < 512, has) << size;
        // An 'x' still in the first place shows that a refused name was not copied even in part.
        EXPECT_EQ(size < 512 ? 'n' : 'x', text[0]) << size;
        if (has) {
            EXPECT_EQ(size, length);
        }
    }
}

// Two values come out of one write: the server gets the converted one, the database keeps the one
// written. With "F", 122 is posted as (122 - 32) * 5 / 9 = 50 and stored as 122. The "C" and "c"
// rows are posted as they came.
TEST_F(ObjectsFixture, RealWritesPostInCelsiusAndStoreAsWritten) {
    struct Case {
        const char *units;
        float written;
        const char *posted;
    } cases[] = {
        {"F", 122.0f, "[{\"name\" : \"bas-control-hw-tank-setpoint-actual\", \"value\" : 50}]"},
        {"C", 55.5f, "[{\"name\" : \"bas-control-hw-tank-setpoint-actual\", \"value\" : 55.5}]"},
        {"c", 32.0f, "[{\"name\" : \"bas-control-hw-tank-setpoint-actual\", \"value\" : 32}]"},
    };
    size_t posts = 0;
    for (const Case &c : cases) {
        GetSettingValue("bas-temperature-units") = c.units;
        unsigned error = 0;
        ASSERT_TRUE(SetPropertyReal(2, 3, 85, kDevice, 8, &error, c.written)) << c.units;
        EXPECT_EQ(0u, error);
        std::vector<std::string> bodies = Posts();
        // Each write must add exactly one POST. Being an ASSERT, it also keeps back() from running
        // on an empty list.
        ASSERT_EQ(++posts, bodies.size());
        EXPECT_EQ(c.posted, bodies.back()) << c.units;
        EXPECT_EQ(c.written, Value("bas-control-hw-tank-setpoint-actual"));
        float read = 0;
        // The read follows without a poll between, so the written value must already be in the
        // database when the write returns.
        ASSERT_TRUE(GetPropertyReal(2, 3, 85, kDevice, &read));
        EXPECT_EQ(c.written, read);
    }
}

// Two kinds of refusal are told apart by the number of POSTs. A write the server turns down has
// been posted, returns false and leaves the error code at 0; a write to a wrong object or property
// never reaches the server. In both the point keeps its old value.
TEST_F(ObjectsFixture, RefusedWritesLeaveThePoint) {
    Value("bas-control-hw-tank-setpoint-actual") = 60;
    Value("bas-control-sh-thermostat") = 0;
    server.Set("POST", "/parameters", 400, "{\"error\":\"refused\"}");
    unsigned error = 0;
    EXPECT_FALSE(SetPropertyReal(2, 3, 85, kDevice, 16, &error, 70));
    EXPECT_FALSE(SetPropertyEnum(5, 0, 85, kDevice, 16, &error, 1));
    EXPECT_EQ(0u, error);
    EXPECT_EQ(2u, Posts().size());
    EXPECT_EQ(60, Value("bas-control-hw-tank-setpoint-actual"));
    EXPECT_EQ(0, Value("bas-control-sh-thermostat"));

    // Refused before any POST: an unknown object (unknown-object), another
    // type or property.
    struct Case {
        const char *what;
        unsigned type, instance, property;
        float value;
        unsigned error;
    } cases[] = {
        {"unknown analog value", 2, 999, 85, 1, 31},
        {"analog input", 0, 8, 85, 1, 0},
        {"object name", 2, 3, 77, 1, 0},
    };
    // The server accepts again, so the refusals below cannot come from its answer.
    server.Set("POST", "/parameters", 200, "{}");
    for (const Case &c : cases) {
        unsigned code = 0;
        EXPECT_FALSE(SetPropertyReal(c.type, c.instance, c.property, kDevice, 16, &code, c.value))
            << c.what;
        EXPECT_EQ(c.error, code) << c.what;
    }
    unsigned code = 0;
    // The same split for binary writes: an unknown binary value reports 31, while an existing
    // binary input, which is of another type, only returns false.
    EXPECT_FALSE(SetPropertyEnum(5, 999, 85, kDevice, 16, &code, 1));
    EXPECT_EQ(31u, code);
    code = 0;
    EXPECT_FALSE(SetPropertyEnum(3, 1, 85, kDevice, 16, &code, 1));
    EXPECT_EQ(0u, code);
    // Still the two POSTs from the start of the test, so none of the later writes was sent.
    EXPECT_EQ(2u, Posts().size());
    EXPECT_EQ(60, Value("bas-control-hw-tank-setpoint-actual"));
}

// A binary value travels as the JSON words true and false, not as 1 and 0. Writing 1 first and
// then 0 makes the second row a real change, so a value left over from the first would show.
TEST_F(ObjectsFixture, BinaryWritesPostTrueOrFalse) {
    struct Case {
        unsigned written;
        const char *posted;
    } cases[] = {
        {1, "[{\"name\" : \"bas-control-sh-thermostat\", \"value\" : true}]"},
        {0, "[{\"name\" : \"bas-control-sh-thermostat\", \"value\" : false}]"},
    };
    for (const Case &c : cases) {
        unsigned error = 0;
        ASSERT_TRUE(SetPropertyEnum(5, 0, 85, kDevice, 8, &error, c.written));
        EXPECT_EQ(c.posted, Posts().back());
        // Stored as written, read back the same.
        EXPECT_EQ(static_cast<float>(c.written), Value("bas-control-sh-thermostat"));
        unsigned read = 99;
        ASSERT_TRUE(GetPropertyEnum(5, 0, 85, kDevice, &read));
        EXPECT_EQ(c.written, read);
    }
}

// Declared limits of the Tarnel MTR points written here: analog-value 3
// "bas-control-hw-tank-setpoint-actual" 0 to 87.5 °C, 5
// "bas-control-outdoor-temperature" -40 to 60 °C, 2
// "bas-control-bms-input-voltage" 0 to 100 %, 0 "configuration" 0 to
// 65535; binary-value 0 "bas-control-sh-thermostat" 0 to 1. A value
// outside them, in degrees Celsius after the Fahrenheit conversion, NaN or
// an infinity, is refused with value-out-of-range (37): nothing posted, the
// point kept.
TEST_F(ObjectsFixture, WritesOutsideTheDeclaredLimitsGetValueOutOfRange) {
    const char *kTank = "bas-control-hw-tank-setpoint-actual";
    const char *kOutdoor = "bas-control-outdoor-temperature";
    const char *kVolts = "bas-control-bms-input-voltage";
    const char *kConfiguration = "configuration";
    // Both limits are inclusive: 87.5 and 0 pass, 87.6 and -0.1 do not. The Fahrenheit rows show
    // that the converted value is compared: 140 °F passes the limit of 60 because it is 60 °C,
    // while 31.9 °F is about -0.06 °C and fails the limit of 0. NaN needs care in the check, since
    // both value < low and value > high are false for it.
    struct Case {
        const char *units;
        unsigned instance;  // of an analog value
        const char *name;
        float written;
        const char *posted;  // the value posted; nullptr: refused
    } cases[] = {
        {"C", 3, kTank, 500, nullptr},
        {"C", 3, kTank, -40, nullptr},
        {"C", 3, kTank, 87.5f, "87.5"},
        {"C", 3, kTank, 0, "0"},
        {"C", 3, kTank, 87.6f, nullptr},
        {"C", 3, kTank, -0.1f, nullptr},
        {"F", 3, kTank, 189.5f, "87.5"},  // 189.5 °F = 87.5 °C
        {"F", 3, kTank, 190, nullptr},    // 87.8 °C
        {"F", 3, kTank, 32, "0"},
        {"F", 3, kTank, 31.9f, nullptr},
        {"F", 3, kTank, 500, nullptr},
        {"C", 5, kOutdoor, -40, "-40"},
        {"C", 5, kOutdoor, 60, "60"},
        {"C", 5, kOutdoor, -40.5f, nullptr},
        {"C", 5, kOutdoor, 60.5f, nullptr},
        {"F", 5, kOutdoor, -40, "-40"},  // -40 °F = -40 °C
        {"F", 5, kOutdoor, 140, "60"},
        {"F", 5, kOutdoor, 141, nullptr},
        {"C", 2, kVolts, 100, "100"},
        {"F", 2, kVolts, 100, "100"},  // a percentage is not converted
        {"F", 2, kVolts, 150, nullptr},
        {"C", 0, kConfiguration, 65535, "65535"},
        {"C", 0, kConfiguration, 65536, nullptr},
        {"C", 0, kConfiguration, -1, nullptr},
        {"C", 3, kTank, NAN, nullptr},
        {"F", 3, kTank, NAN, nullptr},
        {"C", 3, kTank, INFINITY, nullptr},
        {"F", 5, kOutdoor, -INFINITY, nullptr},
        {"C", 2, kVolts, -NAN, nullptr},
        {"C", 0, kConfiguration, INFINITY, nullptr},
    };
    for (const Case &c : cases) {
        GetSettingValue("bas-temperature-units") = c.units;
        const std::string name = c.name;
        // No row writes 12.5, so finding it afterwards proves that a refused write left the point
        // alone, and finding another value proves that an accepted one was stored.
        Value(c.name) = 12.5f;
        size_t before = Posts().size();
        unsigned error = 0;
        std::string what = std::string(c.units) + " " + name + " " + std::to_string(c.written);
        // An out-of-range write returns true and reports the refusal through the error code,
        // unlike an unknown object, which returns false along with its code. A caller must
        // therefore look at both.
        ASSERT_TRUE(SetPropertyReal(2, c.instance, 85, kDevice, 16, &error, c.written)) << what;
        std::vector<std::string> bodies = Posts();
        if (c.posted == nullptr) {
            EXPECT_EQ(37u, error) << what;
            EXPECT_EQ(before, bodies.size()) << what;
            EXPECT_EQ(12.5f, Value(c.name)) << what;
            continue;
        }
        EXPECT_EQ(0u, error) << what;
        ASSERT_EQ(before + 1, bodies.size()) << what;
        EXPECT_EQ("[{\"name\" : \"" + name + "\", \"value\" : " + c.posted + "}]", bodies.back())
            << what;
        // The stored value stays in the unit it was written in: 189.5 is kept although 87.5 was
        // posted.
        EXPECT_EQ(c.written, Value(c.name)) << what;
    }

    struct BinaryCase {
        unsigned written;
        const char *posted;  // nullptr: refused
    } binary[] = {{1, "true"}, {0, "false"}, {2, nullptr}, {7, nullptr}};
    for (const BinaryCase &c : binary) {
        // 0.5 is neither of the two valid states, so both a store and a missing store can be seen.
        Value("bas-control-sh-thermostat") = 0.5f;
        size_t before = Posts().size();
        unsigned error = 0;
        ASSERT_TRUE(SetPropertyEnum(5, 0, 85, kDevice, 16, &error, c.written)) << c.written;
        if (c.posted == nullptr) {
            EXPECT_EQ(37u, error) << c.written;
            EXPECT_EQ(before, Posts().size()) << c.written;
            EXPECT_EQ(0.5f, Value("bas-control-sh-thermostat")) << c.written;
            continue;
        }
        EXPECT_EQ(0u, error) << c.written;
        ASSERT_EQ(before + 1, Posts().size()) << c.written;
        EXPECT_EQ(std::string("[{\"name\" : \"bas-control-sh-thermostat\", \"value\" : ") +
                      c.posted + "}]",
                  Posts().back());
        EXPECT_EQ(static_cast<float>(c.written), Value("bas-control-sh-thermostat"));
    }
}

// The start is moved back by whole seconds only, which leaves the microseconds equal. Two seconds
// must then give at least 2000 ms, plus whatever time passes before the call.
TEST(ElapsedMilliseconds, RoundsFromTheTimeOfDay) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct timeval earlier = now;
    earlier.tv_sec -= 2;
    float elapsed = GetElapsedMilliseconds(earlier);
    EXPECT_GE(elapsed, 2000.0f);
    EXPECT_LT(elapsed, 2000.0f + 5000.0f);  // generous: a loaded machine
    ResetMSTPTimer();
    EXPECT_LT(GetMSTPTimer(), 5000.0f);
    EXPECT_GE(GetMSTPTimer(), 0.0f);
}

// Milliseconds as a double, keeping the fraction: 12 s and 345678900 ns give 12345.6789.
double MonotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

TEST(MSTPTimer, CountsTrueTimeOnTheMonotonicClock) {
    // The base is a monotonic time taken by the reset, and each reading
    // lies between the monotonic times taken around the reset and the
    // reading: nothing added.
    for (int i = 0; i < 50; ++i) {
        double beforeReset = MonotonicMs();
        ResetMSTPTimer();
        double afterReset = MonotonicMs();
        double base = static_cast<double>(g_MSTPTimerBase.tv_sec) * 1000 +
                      static_cast<double>(g_MSTPTimerBase.tv_nsec) / 1e6;
        // The 0.001 ms allowed on every bound absorbs the rounding of the floating-point sums; it
        // is far below the times being measured.
        EXPECT_GE(base, beforeReset - 0.001) << i;
        EXPECT_LE(base, afterReset + 0.001) << i;
        // Waits by spinning, because a sleep may overshoot such short times. The wait grows from 0
        // to 2.45 ms over the rounds, so readings straight after a reset are covered as well as
        // later ones.
        while (MonotonicMs() - afterReset < 0.05 * i) {
        }
        double beforeRead = MonotonicMs();
        float reading = GetMSTPTimer();
        double afterRead = MonotonicMs();
        // The true interval is at least from the end of the reset to the start of the reading, and
        // at most from the start of the reset to the end of the reading.
        EXPECT_GE(reading, beforeRead - afterReset - 0.001) << i;
        EXPECT_LE(reading, afterRead - beforeReset + 0.001) << i;
    }
}

}  // namespace
