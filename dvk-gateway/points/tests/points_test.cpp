// Table test of the point database: the four tables' sizes, the MTR
// instance rule, unique instances and registers per table, the round trip
// name -> row -> name, the lookups and the register scaling.
#include <gtest/gtest.h>
#include <math.h>

#include <fstream>
#include <set>
#include <sstream>

#include "dvk_points.h"
#include "points_private.h"

namespace {

// Ties the two arguments of Init to the matching column of PointRow::instance and to the number of
// points expected there. The tests walk these cases so that a built database can be compared with
// the generated rows it came from.
struct TableCase {
    uint16_t deviceType;
    uint16_t tableVersion;
    PointTable column;
    size_t points;
};

// Device type 1 pairs with the Brannic columns and 0 with the Tarnel ones, the reverse of the
// column order in PointTable. No table holds all 62 rows.
const TableCase kTables[] = {
    {1, 0, kBrannicMTR, 41},
    {0, 0, kTarnelMTR, 59},
    {1, 1, kBrannicFieldServer, 45},
    {0, 1, kTarnelFieldServer, 61},
};

// First register number of the block each object type lives in. Analog values take the default
// branch, so register 40006 less 40001 gives instance 5.
uint16_t TypeBase(uint16_t objectType) {
    switch (objectType) {
        case kObjectBinaryValue:
            return 1;
        case kObjectBinaryInput:
            return 10001;
        case kObjectAnalogInput:
            return 30001;
        default:
            return 40001;
    }
}

}  // namespace

TEST(PointTables, SizesOfTheFourTables) {
    for (const TableCase &t : kTables) {
        CPointDatabase db;
        ASSERT_TRUE(db.Init(t.deviceType, t.tableVersion));
        EXPECT_EQ(t.points, db.Size()) << t.deviceType << "/" << t.tableVersion;
    }
    // Each argument is tried just past its range and at the largest 16-bit value while the other
    // stays valid, so both bounds are tested separately.
    for (auto pair : {std::make_pair(2, 0), std::make_pair(0, 2), std::make_pair(0xFFFF, 0),
                      std::make_pair(0, 0xFFFF)}) {
        CPointDatabase db;
        EXPECT_FALSE(
            db.Init(static_cast<uint16_t>(pair.first), static_cast<uint16_t>(pair.second)));
        // A refused pair must leave the database empty, not partly filled.
        EXPECT_EQ(0u, db.Size());
    }
}

TEST(PointTables, GeneratedRowsMatchTheDataFile) {
    // The path comes from a macro that the build must define.
    std::ifstream in(DVK_POINTS_TSV);
    ASSERT_TRUE(in.good());
    std::string line;
    size_t row = 0;
    while (std::getline(in, line)) {
        // Blank lines and # lines do not advance row, which therefore stays the index of the
        // matching generated row.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string reg, name;
        std::getline(fields, reg, '\t');
        std::getline(fields, name, '\t');
        // Fatal, because the next lines index kPointRows with row; a longer data file must stop
        // here.
        ASSERT_LT(row, kPointRowCount);
        // Rows are compared position by position, so a change of order fails as well as a change
        // of content.
        EXPECT_EQ(std::stoi(reg), kPointRows[row].modbusRegister);
        EXPECT_EQ(name, kPointRows[row].name);
        ++row;
    }
    // Both counts are needed: the loop alone would not notice generated rows left over after the
    // last line of the file.
    EXPECT_EQ(62u, row);
    EXPECT_EQ(62u, kPointRowCount);
}

// Engineering units of the rows as ASHRAE 135 numbers them: the ten
// temperatures degrees-Celsius (62), the three voltages volts (5), the
// modulation and the cascade powers percent (98), every other point
// no-units (95).
TEST(PointTables, UnitsOfTheRows) {
    const std::set<std::string> celsius = {"cascade-setpoint",
                                           "active-setpoint",
                                           "outlet-temperature",
                                           "inlet-temperature",
                                           "flue-temperature",
                                           "bas-control-hw-tank-setpoint-actual",
                                           "bas-control-hw-temperature",
                                           "bas-control-outdoor-temperature",
                                           "bas-control-system-supply-temperature",
                                           "bas-control-system-return-temperature"};
    const std::set<std::string> volts = {"system-pump-input-voltage", "boiler-pump-output-voltage",
                                         "bas-control-bms-input-voltage"};
    const std::set<std::string> percent = {"modulation-master", "cascade-total-power",
                                           "cascade-current-power"};
    for (size_t i = 0; i < kPointRowCount; ++i) {
        const PointRow &row = kPointRows[i];
        // The sets share no name, so the order of the tests does not matter. A name found in none
        // of them is expected to have no units.
        int32_t expected = celsius.count(row.name)   ? 62
                           : volts.count(row.name)   ? 5
                           : percent.count(row.name) ? 98
                                                     : 95;
        EXPECT_EQ(expected, row.units) << row.name;
    }
}

TEST(PointTables, MTRInstanceIsRegisterLessTypeBase) {
    for (uint16_t device : {0, 1}) {
        CPointDatabase db;
        // Version 0 selects the MTR table for either device type; the rule is not tested on the
        // Field Server tables, which number their points differently.
        ASSERT_TRUE(db.Init(device, 0));
        for (const auto &entry : db.Points()) {
            const CDataPoint &p = *entry.second;
            // A binary input at register 10009 must have instance 8.
            EXPECT_EQ(p.modbusRegister - TypeBase(p.objectType), p.objectInstance) << entry.first;
        }
    }
}

TEST(PointTables, InstancesAndRegistersUniquePerTable) {
    for (const TableCase &t : kTables) {
        CPointDatabase db;
        ASSERT_TRUE(db.Init(t.deviceType, t.tableVersion));
        // Holds bare instance numbers, unlike objects below, which pairs them with the type. In an
        // MTR table two types may share an instance, since each block counts from 0.
        std::set<uint32_t> fieldServerInstances;
        std::set<std::pair<uint16_t, uint32_t>> objects;
        std::set<uint16_t> registers;
        for (const auto &entry : db.Points()) {
            const CDataPoint &p = *entry.second;
            EXPECT_TRUE(objects.insert({p.objectType, p.objectInstance}).second) << entry.first;
            // The look-up by register returns the first match in name order, so a shared register
            // would hide one of its points.
            EXPECT_TRUE(registers.insert(p.modbusRegister).second) << entry.first;
            if (t.tableVersion == 1) {  // one numbering across all types
                EXPECT_TRUE(fieldServerInstances.insert(p.objectInstance).second) << entry.first;
            }
        }
    }
}

TEST(PointTables, NameToRowToName) {
    for (const TableCase &t : kTables) {
        CPointDatabase db;
        ASSERT_TRUE(db.Init(t.deviceType, t.tableVersion));
        size_t rows = 0;
        for (size_t i = 0; i < kPointRowCount; ++i) {
            const PointRow &row = kPointRows[i];
            // Init skips the same rows, so those left are exactly the points the database should
            // hold.
            if (row.instance[t.column] < 0) continue;
            ++rows;
            // Fatal on null, since the checks below read through p.
            const CDataPoint *p = db.FindByName(row.name);
            ASSERT_NE(nullptr, p) << row.name;
            EXPECT_EQ(row.name, db.GetNameByModbusRegister(row.modbusRegister));
            EXPECT_EQ(row.name, db.GetNameByObject(row.objectType,
                                                   static_cast<uint32_t>(row.instance[t.column])));
            // Compares pointers: the look-ups by name and by object must reach the same stored
            // point, not merely an equal one.
            EXPECT_EQ(
                p, db.FindByObject(row.objectType, static_cast<uint32_t>(row.instance[t.column])));
            EXPECT_EQ(row.units, p->units);
            EXPECT_EQ(row.scale, p->scale);
            EXPECT_EQ(row.computed, p->computed);
            EXPECT_EQ(0u, p->reserved);
            EXPECT_EQ(0.0f, p->value);
        }
        // Points are keyed by name, so a name used twice in a table would collapse into one entry.
        // The row count here and the database size in the first test must both equal the same
        // figure.
        EXPECT_EQ(t.points, rows);
    }
}

// One name can sit at different registers: air-pressure-switch is at 10011 in table {0, 1} and at
// 10005 in {1, 1}. The expected result therefore depends on the table as well as the register.
TEST(PointTables, Lookups) {
    struct Case {
        uint16_t device, version;
        uint16_t reg;
        const char *name;  // "" none
    } cases[] = {
        {0, 1, 10005, ""},
        {0, 1, 10011, "air-pressure-switch"},
        {1, 1, 10005, "air-pressure-switch"},
        {1, 0, 30002, ""},
        {1, 1, 30002, "discrete-inputs-16-31"},
        {0, 0, 30002, "discrete-inputs-16-31"},
        {0, 1, 30002, "discrete-inputs-16-31"},
        {0, 0, 1, "bas-control-sh-thermostat"},
        {1, 0, 1, "bas-control-sh-thermostat"},
        {0, 1, 1, "bas-control-sh-thermostat"},
        {1, 1, 1, "bas-control-sh-thermostat"},
        {0, 0, 10009, "sh-thermostat"},
        {0, 0, 2, ""},
        {0, 1, 10999, "pilot-valve-switch"},
    };
    for (const Case &c : cases) {
        CPointDatabase db;
        ASSERT_TRUE(db.Init(c.device, c.version));
        EXPECT_EQ(c.name, db.GetNameByModbusRegister(c.reg)) << c.reg;
        // The point look-up must be null exactly when the name look-up gives an empty string.
        EXPECT_EQ(c.name[0] == '\0', db.FindByModbusRegister(c.reg) == nullptr) << c.reg;
    }
    CPointDatabase tf;
    ASSERT_TRUE(tf.Init(0, 1));
    // Instances are numbered across all types in this table, so a number may be missing among the
    // binary inputs.
    EXPECT_EQ(nullptr, tf.FindByObject(kObjectBinaryInput, 7));
    EXPECT_EQ(nullptr, tf.FindByObject(kObjectBinaryInput, 13));
    EXPECT_EQ("", tf.GetNameByObject(kObjectBinaryInput, 7));
    EXPECT_EQ(nullptr, tf.FindValueByName("no-such-point"));
    // The pointer leads into the stored point, so a write through it is seen by every later
    // look-up. It must not be used after the database is cleared or destroyed.
    float *value = tf.FindValueByName("outlet-temperature");
    ASSERT_NE(nullptr, value);
    *value = 65.4f;
    // Register 30009 belongs to the same point, and 65.4 × 10 gives 654.
    EXPECT_EQ(654, tf.FindByModbusRegister(30009)->ToModbusRegister());
}

TEST(PointTables, DeclaredLimits) {
    struct Case {
        const char *name;
        float minimum, maximum, increment;
    } cases[] = {
        {"flow-switch", 0, 1, 1},
        {"bas-control-hw-thermostat", 0, 1, 1},
        {"lockout-code", 0, 65535, 1},
        {"coils", 0, 65535, 1},
        {"modulation-master", 0, 100, 1},
        {"cascade-total-power", 100, 800, 1},
        {"cascade-current-power", 0, 800, 1},
        {"active-setpoint", 0, 130, 0.5f},
        {"flue-temperature", 0, 130, 0.1f},
        {"inlet-temperature", -20, 130, 0.1f},
        {"bas-control-outdoor-temperature", -40, 60, 0.1f},
        {"bas-control-hw-tank-setpoint-actual", 0, 87.5f, 0.5f},
    };
    CPointDatabase db;
    // Limits belong to the row and not to a table column, so one table is enough to check them.
    ASSERT_TRUE(db.Init(0, 1));
    for (const Case &c : cases) {
        const CDataPoint *p = db.FindByName(c.name);
        ASSERT_NE(nullptr, p) << c.name;
        // Exact comparison works because the limits are copied as floats without arithmetic.
        EXPECT_EQ(c.minimum, p->minimum) << c.name;
        EXPECT_EQ(c.maximum, p->maximum) << c.name;
        EXPECT_EQ(c.increment, p->increment) << c.name;
    }
}

TEST(DataPoint, ToModbusRegister) {
    // The cases cover the cut fraction (37.8 gives 37), the wrap at 16 bits (65536 gives 0 and
    // 65537 gives 1), and values too large for 64 bits, which end at 65535. Negative values and
    // NaN give 0.
    struct Case {
        float scale;
        float value;
        uint16_t reg;
    } cases[] = {
        {0.1f, 65.4f, 654}, {0.1f, 20.3f, 203},     {0.1f, 0.7f, 7},
        {0.1f, -5.0f, 0},   {1, 37.8f, 37},         {1, 65535, 65535},
        {1, 65536, 0},      {1, 65537, 1},          {1, -0.5f, 0},
        {1, NAN, 0},        {1, INFINITY, 65535},   {1, 1e30f, 65535},
        {1, -INFINITY, 0},  {0.1f, 6553.5f, 65535}, {1, 0, 0},
    };
    for (const Case &c : cases) {
        // The limits 0 to 1 are placeholders: the conversion does not consult them, so 65.4 still
        // becomes 654.
        CDataPoint p(kObjectAnalogInput, 0, 30001, false, kUnitsNoUnits, 0, 1, 1, c.scale);
        p.value = c.value;
        EXPECT_EQ(c.reg, p.ToModbusRegister()) << c.scale << " " << c.value;
    }
}

TEST(DataPoint, ValuesFromText) {
    CDataPoint tenth(kObjectAnalogValue, 5, 40006, false, kUnitsDegreesCelsius, -40, 60, 0.1f,
                     0.1f);
    CDataPoint whole(kObjectAnalogValue, 2, 40003, false, kUnitsPercent, 0, 100, 1, 1);
    // 65.4 lies above this point's maximum of 60 and is stored all the same; a caller that wants
    // the limits kept must ask WithinLimits first.
    tenth.SetValueFromModbus("654");
    // 654 times 0.1 is rounded in single precision, hence the tolerant comparison; with scale 1
    // nothing is multiplied and the next check can be exact.
    EXPECT_FLOAT_EQ(65.4f, tenth.value);
    whole.SetValueFromModbus("37");
    EXPECT_EQ(37.0f, whole.value);
    // Text without a number does not keep the old value: the 37 set above is replaced by 0.
    whole.SetValueFromString("");
    EXPECT_EQ(0.0f, whole.value);
    whole.SetValueFromString("12.5abc");
    EXPECT_EQ(12.5f, whole.value);
    // The answer comes from the units alone, not from the scale.
    EXPECT_TRUE(tenth.IsTemperature());
    EXPECT_FALSE(whole.IsTemperature());
}
