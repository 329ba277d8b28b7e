// Re-reads every name table: its row count and value range, that the
// class's ToString is wired to it (value -> name), and that each name leads
// back to a row of the same name (name -> value -> name).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/application_datatypes.h"
#include "codec/enum_table.h"
#include "codec/enums/bit_names.h"
#include "codec/enums/enumerations.h"

namespace DVKBACnetAPI {
namespace {

using namespace enumtab;

// The signature that the table test calls. A class whose own function takes a narrower integer, or
// returns a differently counted length, is adapted to it by a lambda without captures, since only
// such a lambda converts to a plain function pointer.
typedef unsigned (*NameFunction)(uint32_t value, char* buffer, unsigned size);

// Expected facts about one table, written by hand and not computed from the rows, so that a row
// lost or added by mistake makes the test fail.
struct TableCase {
    const char* label;
    // The table ends with a row whose name is null. The loops below stop there, and count leaves
    // that row out.
    const EnumRow* rows;
    unsigned count;
    uint32_t first;
    uint32_t last;
    NameFunction name;
};

// A count smaller than last - first + 1 means that the numbering has gaps: ErrorCode has 131 rows
// over 0 to 136, so 6 of those 137 values have no row. A change to a table needs its count, and
// perhaps its last value, changed here. The object type rows are listed twice because two classes
// read names from them.
const TableCase kTables[] = {
    {"AbortReason", kAbortReasonRows, 12, 0, 11, BACnetAbortReason::ToString},
    {"APDUTagClass", kAPDUTagClassRows, 2, 0, 1, BACnetAPDUTagClass::ToString},
    {"APDUType", kAPDUTypeRows, 8, 0, 7, BACnetAPDUType::ToString},
    {"ApplicationDatatypes", kApplicationDatatypeRows, 14, 0, 16,
     BACnetApplicationDatatypes::ToString},
    {"ApplicationDatatypesXML", kApplicationDatatypeXMLRows, 15, 0, 254,
     BACnetApplicationDatatypes::ToXMLString},
    {"ConfirmedServiceChoice", kConfirmedServiceChoiceRows, 27, 0, 29,
     BACnetConfirmedServiceChoice::ToString},
    {"DaysOfWeek", kDaysOfWeekRows, 7, 0, 6,
     [](uint32_t v, char* b, unsigned s) { return BACnetDaysOfWeek::GetName(v, b, s) - 1; }},
    {"DeviceStatus", kDeviceStatusRows, 6, 0, 5, BACnetDeviceStatus::ToString},
    {"EngineeringUnits", kEngineeringUnitsRows, 190, 0, 189, BACnetEngineeringUnits::ToString},
    {"ErrorChoice", kErrorChoiceRows, 30, 0, 29, BACnetErrorChoice::ToString},
    {"ErrorClass", kErrorClassRows, 8, 0, 7, BACnetErrorClass::ToString},
    {"ErrorCode", kErrorCodeRows, 131, 0, 136, BACnetErrorCode::ToString},
    {"EventState", kEventStateRows, 6, 0, 5, BACnetEventState::ToString},
    {"EventTransitionBits", kEventTransitionBitsRows, 3, 0, 2,
     [](uint32_t v, char* b, unsigned s) {
         // The result is one more than the text length for this class, so 1 is taken off to
         // compare with strlen. A result of 0 would wrap to the largest unsigned value and still
         // fail that comparison.
         return BACnetEventTransitionBits::GetName(v, b, s) - 1;
     }},
    {"EventType", kEventTypeRows, 10, 0, 11, BACnetEventType::ToString},
    {"FileAccessMethod", kFileAccessMethodRows, 2, 0, 1, BACnetFileAccessMethod::ToString},
    {"LifeSafetyMode", kLifeSafetyModeRows, 15, 0, 14, BACnetLifeSafetyMode::ToString},
    {"LifeSafetyOperation", kLifeSafetyOperationRows, 10, 0, 9,
     BACnetLifeSafetyOperation::ToString},
    {"LifeSafetyState", kLifeSafetyStateRows, 24, 0, 23, BACnetLifeSafetyState::ToString},
    {"LimitEnable", kLimitEnableRows, 2, 0, 1,
     [](uint32_t v, char* b, unsigned s) { return BACnetLimitEnable::GetName(v, b, s) - 1; }},
    {"LogStatus", kLogStatusRows, 3, 0, 2,
     [](uint32_t v, char* b, unsigned s) { return BACnetLogStatus::GetName(v, b, s) - 1; }},
    {"Maintenance", kMaintenanceRows, 4, 0, 3, BACnetMaintenance::ToString},
    {"NotifyType", kNotifyTypeRows, 3, 0, 2, BACnetNotifyType::ToString},
    {"ObjectType", kObjectTypeRows, 50, 0, 50, BACnetObjectType::ToString},
    {"ObjectTypesSupported", kObjectTypeRows, 50, 0, 50, BACnetObjectTypesSupported::GetName},
    {"PDU", kPDURows, 8, 0, 7, BACnetPDU::ToString},
    {"Polarity", kPolarityRows, 2, 0, 1, BACnetPolarity::ToString},
    {"ProgramError", kProgramErrorRows, 5, 0, 4, BACnetProgramError::ToString},
    {"PropertyIdentifier", kPropertyIdentifierRows, 325, 0, 351,
     [](uint32_t v, char* b, unsigned s) {
         // The cast loses nothing here, as the largest value in the table is 351.
         return BACnetPropertyIdentifier::ToString(static_cast<uint16_t>(v), b, s);
     }},
    {"PropertyStates", kPropertyStatesRows, 16, 0, 15, BACnetPropertyStates::ToString},
    {"RejectReason", kRejectReasonRows, 10, 0, 9, BACnetRejectReason::ToString},
    {"Reliability", kReliabilityRows, 12, 0, 12, BACnetReliability::ToString},
    {"ResultFlags", kResultFlagsRows, 3, 0, 2,
     [](uint32_t v, char* b, unsigned s) { return BACnetResultFlags::GetName(v, b, s) - 1; }},
    {"Segmentation", kSegmentationRows, 4, 0, 3, BACnetSegmentation::ToString},
    {"ServiceAckChoice", kServiceAckChoiceRows, 18, 3, 29, BACnetServiceAckChoice::ToString},
    {"ServicesSupported", kServicesSupportedRows, 40, 0, 39, BACnetServicesSupported::ToString},
    {"SilencedState", kSilencedStateRows, 4, 0, 3, BACnetSilencedState::ToString},
    {"StatusFlags", kStatusFlagsRows, 4, 0, 3,
     [](uint32_t v, char* b, unsigned s) { return BACnetStatusFlags::GetName(v, b, s) - 1; }},
    {"UnconfirmedServiceChoice", kUnconfirmedServiceChoiceRows, 10, 0, 9,
     [](uint32_t v, char* b, unsigned s) {
         return BACnetUnconfirmedServiceChoice::ToString(static_cast<uint8_t>(v), b, s);
     }},
    {"VendorID", kVendorIDRows, 876, 0, 879,
     [](uint32_t v, char* b, unsigned s) {
         return BACnetVendorID::ToString(static_cast<uint16_t>(v), b, s);
     }},
    {"VTClass", kVTClassRows, 7, 0, 6, BACnetVTClass::ToString},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TableCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TableCase& t, std::ostream* os) { *os << t.label; }

class EnumTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(EnumTableTest, CountAndValueRange) {
    const TableCase& t = GetParam();
    // This has to stop the test on failure: with a count that is too large, the index count - 1
    // below would read past the table.
    ASSERT_EQ(RowCount(t.rows), t.count);
    EXPECT_EQ(t.rows[0].value, t.first);
    EXPECT_EQ(t.rows[t.count - 1].value, t.last);
    // Strictly rising values also rule out duplicates. Together with the count and both ends, this
    // pins how many gaps there are, though not where they lie.
    for (unsigned i = 1; i < t.count; ++i)
        EXPECT_LT(t.rows[i - 1].value, t.rows[i].value) << "row " << i << " out of order";
}

TEST_P(EnumTableTest, RoundTripsValueNameValue) {
    const TableCase& t = GetParam();
    for (const EnumRow* row = t.rows; row->name != nullptr; ++row) {
        char text[256];
        unsigned n = t.name(row->value, text, sizeof text);
        // A wrong name ends the test here, because the lookups below search for text and would
        // only report follow-on failures.
        ASSERT_EQ(std::string(text), row->name) << "value " << row->value;
        EXPECT_EQ(n, std::strlen(row->name));
        // The name leads back to a row carrying the same name (a name shared
        // by two values leads to the first).
        uint32_t back = 0xFFFFFFFF;
        ASSERT_TRUE(FindValueExact(t.rows, text, &back));
        // The value found is turned into a row again so that names can be compared; comparing
        // values would fail for a name that two rows share.
        const EnumRow* found = FindRowByValue(t.rows, back);
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->name, row->name);
        // The exact search gives the first row of a shared name, so the value can only stay or
        // drop. In the engineering units, currency2 stands at 45 and 106: starting from 106, back
        // is 45.
        EXPECT_LE(back, row->value);
    }
}

TEST_P(EnumTableTest, NamesAreIdentifiersWithoutHyphens) {
    const TableCase& t = GetParam();
    // Display names, the file access methods and vendor names are kept as
    // written; every other table uses the standard's identifiers with
    // underscores.
    const std::string label = t.label;
    // These tables pass without a check, since they hold names such as "Confirmed Request",
    // "stream-access" and "The Trane Company".
    if (label == "APDUType" || label == "FileAccessMethod" || label == "VendorID") return;
    for (const EnumRow* row = t.rows; row->name != nullptr; ++row)
        EXPECT_EQ(std::strpbrk(row->name, "- "), nullptr) << row->name;
}

INSTANTIATE_TEST_SUITE_P(AllTables, EnumTableTest, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<TableCase>& info) {
                             // The label becomes the last part of the test name, so it has to be
                             // unique and made of letters, digits and underscores only.
                             return std::string(info.param.label);
                         });

// Class ToValue functions that compare exactly find every row of their table.
TEST(EnumTableExactLookup, ExactClassesRoundTripEveryName) {
    // Comparing with the row's own value works only while no name in the table occurs twice; a
    // repeated name would give the earlier value.
    for (const EnumRow* row = kPropertyIdentifierRows; row->name; ++row)
        EXPECT_EQ(BACnetPropertyIdentifier::ToValue(row->name), row->value) << row->name;
    for (const EnumRow* row = kServiceAckChoiceRows; row->name; ++row)
        EXPECT_EQ(BACnetServiceAckChoice::ToValue(row->name), row->value) << row->name;
    for (const EnumRow* row = kObjectTypeRows; row->name; ++row) {
        char text[64];
        // This ToValue changes the text it is given, so it gets a writable copy and not the
        // table's own string.
        std::strcpy(text, row->name);
        EXPECT_EQ(BACnetObjectType::ToValue(text), row->value) << row->name;
    }
    for (const EnumRow* row = kVendorIDRows; row->name; ++row) {
        // Vendor names may repeat, so the expected value is that of the first row with the name,
        // not that of the row being visited.
        uint32_t first = 0;
        ASSERT_TRUE(FindValueExact(kVendorIDRows, row->name, &first));
        EXPECT_EQ(BACnetVendorID::ToValue(row->name), first) << row->name;
    }
}

}  // namespace
}  // namespace DVKBACnetAPI
