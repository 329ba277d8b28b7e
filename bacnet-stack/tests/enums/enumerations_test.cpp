// Golden cases of the enumeration classes: chosen values and names both ways,
// unknown values and names, the reserved and proprietary forms, buffer
// limits, element names and the XML form of an enumeration object.
#include "codec/enums/enumerations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/application_datatypes.h"
#include "codec/enums/bit_names.h"

namespace DVKBACnetAPI {
namespace {

typedef unsigned (*NameFunction)(uint32_t value, char* buffer, unsigned size);
// The parameter is const, which fits ToValue functions that leave their text alone.
// BACnetObjectType::ToValue writes into its argument and is reached through ObjectTypeValue below.
typedef uint32_t (*ValueFunction)(const char* text);

// Narrows the value just as a caller with a 32-bit number would: 65536 + 77 becomes 77, which is
// why that case expects object_name.
unsigned PropertyName(uint32_t v, char* b, unsigned s) {
    return BACnetPropertyIdentifier::ToString(static_cast<uint16_t>(v), b, s);
}
unsigned VendorName(uint32_t v, char* b, unsigned s) {
    return BACnetVendorID::ToString(static_cast<uint16_t>(v), b, s);
}
// Only the low 8 bits survive, so 256 becomes 0 and gives i_Am.
unsigned UnconfirmedName(uint32_t v, char* b, unsigned s) {
    return BACnetUnconfirmedServiceChoice::ToString(static_cast<uint8_t>(v), b, s);
}
// Copies the text first, because the cases hold string literals and writing into a literal is
// undefined behaviour. Null is passed straight on, so the null case tests the class and not this
// helper.
uint32_t ObjectTypeValue(const char* text) {
    if (text == nullptr) return BACnetObjectType::ToValue(nullptr);
    char copy[128];
    std::strncpy(copy, text, sizeof copy - 1);
    // strncpy leaves no terminator when the source fills the space it was given, so the last byte
    // is set by hand.
    copy[sizeof copy - 1] = '\0';
    return BACnetObjectType::ToValue(copy);
}

// One value and the exact text it has to give. The buffer tests derive their sizes from the length
// of expected, so no case may expect an empty string.
struct NameCase {
    const char* label;
    NameFunction name;
    uint32_t value;
    const char* expected;
};

// Values without a row fall into several groups. Properties and object types get a text that
// carries the number, reserved up to 511 and 127, proprietary above. Abort, reject and error codes
// put the number in brackets, several other classes give the bare sentence, and a vendor without a
// row gives just its digits, as in 555. Gaps inside a table count as unknown too, for example
// error code 33.
const NameCase kNameCases[] = {
    {"property_85", PropertyName, 85, "present_value"},
    {"property_73_capitals_kept", PropertyName, 73, "number_of_APDU_retries"},
    {"property_proprietary", PropertyName, 600, "proprietary_property_identifier_600"},
    {"property_reserved", PropertyName, 324, "ashrae_reserved_property_identifier_324"},
    {"property_last_reserved", PropertyName, 511, "ashrae_reserved_property_identifier_511"},
    {"property_cut_to_16_bits", PropertyName, 65536 + 77, "object_name"},
    {"object_type_0", BACnetObjectType::ToString, 0, "analog_input"},
    {"object_type_8", BACnetObjectType::ToString, 8, "device"},
    {"object_type_reserved", BACnetObjectType::ToString, 31, "ashrae_reserved_object_type_31"},
    {"object_type_last_reserved", BACnetObjectType::ToString, 127,
     "ashrae_reserved_object_type_127"},
    {"object_type_proprietary", BACnetObjectType::ToString, 200, "proprietary_object_type_200"},
    {"abort_4", BACnetAbortReason::ToString, 4, "segmentation_not_supported"},
    {"abort_0", BACnetAbortReason::ToString, 0, "Other"},
    {"abort_unknown", BACnetAbortReason::ToString, 20, "Not an ASHRAE defined value (20)"},
    {"reject_unknown", BACnetRejectReason::ToString, 10, "Not an ASHRAE defined value (10)"},
    {"reject_4", BACnetRejectReason::ToString, 4, "invalid_tag"},
    {"error_code_31", BACnetErrorCode::ToString, 31, "unknown_object"},
    {"error_code_removed", BACnetErrorCode::ToString, 33, "Not an ASHRAE defined value (33)"},
    {"error_code_136", BACnetErrorCode::ToString, 136, "abort_security_error"},
    {"error_class_2", BACnetErrorClass::ToString, 2, "property"},
    {"error_class_unknown", BACnetErrorClass::ToString, 8, "Not an ASHRAE defined value"},
    {"units_62", BACnetEngineeringUnits::ToString, 62, "degrees_Celsius"},
    {"units_64", BACnetEngineeringUnits::ToString, 64, "degrees_Fahrenheit"},
    {"units_45", BACnetEngineeringUnits::ToString, 45, "currency2"},
    {"units_106", BACnetEngineeringUnits::ToString, 106, "currency2"},
    {"units_98", BACnetEngineeringUnits::ToString, 98, "percent"},
    {"units_unknown", BACnetEngineeringUnits::ToString, 190, "Not an ASHRAE defined value"},
    {"confirmed_12", BACnetConfirmedServiceChoice::ToString, 12, "readProperty"},
    {"confirmed_28", BACnetConfirmedServiceChoice::ToString, 28, "subscribeCOVProperty"},
    {"confirmed_13_absent", BACnetConfirmedServiceChoice::ToString, 13,
     "Not an ASHRAE defined value"},
    {"error_choice_13", BACnetErrorChoice::ToString, 13, "readPropertyConditional"},
    {"error_choice_25", BACnetErrorChoice::ToString, 25, "requestKey"},
    {"service_ack_15", BACnetServiceAckChoice::ToString, 15, "writeProperty"},
    {"service_ack_absent", BACnetServiceAckChoice::ToString, 8, "Not an ASHRAE defined value"},
    {"unconfirmed_8", UnconfirmedName, 8, "who_Is"},
    {"unconfirmed_cut_to_8_bits", UnconfirmedName, 256, "i_Am"},
    {"services_supported_34", BACnetServicesSupported::ToString, 34, "who_Is"},
    {"services_supported_26", BACnetServicesSupported::ToString, 26, "i_Am"},
    {"vendor_0", VendorName, 0, "ASHRAE"},
    {"vendor_2", VendorName, 2, "The Trane Company"},
    {"vendor_unlisted", VendorName, 555, "555"},
    {"vendor_beyond", VendorName, 880, "880"},
    {"event_state_2", BACnetEventState::ToString, 2, "offnormal"},
    {"event_type_8", BACnetEventType::ToString, 8, "changeOfLifeSafety"},
    {"event_type_absent", BACnetEventType::ToString, 6, "Not an ASHRAE defined value"},
    {"life_safety_state_22", BACnetLifeSafetyState::ToString, 22, "tamper_alarm"},
    {"life_safety_state_1", BACnetLifeSafetyState::ToString, 1, "pre_alarm"},
    {"notify_2", BACnetNotifyType::ToString, 2, "ack_notificationNotifyType"},
    {"pdu_2", BACnetPDU::ToString, 2, "simpleACK"},
    {"polarity_1", BACnetPolarity::ToString, 1, "revers"},
    {"reliability_12", BACnetReliability::ToString, 12, "communication_failure"},
    {"reliability_11", BACnetReliability::ToString, 11, "Not an ASHRAE defined value"},
    {"segmentation_3", BACnetSegmentation::ToString, 3, "no_segmentation"},
    {"device_status_1", BACnetDeviceStatus::ToString, 1, "operational_read_only"},
    {"file_access_0", BACnetFileAccessMethod::ToString, 0, "stream-access"},
    {"property_states_15", BACnetPropertyStates::ToString, 15, "door_alarm_state"},
    {"vt_class_1", BACnetVTClass::ToString, 1, "ansi_x3_64"},
    {"vt_class_4", BACnetVTClass::ToString, 4, "dec_vt220"},
    {"tag_class_1", BACnetAPDUTagClass::ToString, 1, "content"},
    {"apdu_type_0", BACnetAPDUType::ToString, 0, "Confirmed Request"},
    {"datatype_16", BACnetApplicationDatatypes::ToString, 16, "AbstractSyntaxType"},
    {"datatype_unknown", BACnetApplicationDatatypes::ToString, 13, "Not an ASHRAE defined value"},
    {"xml_name_9", BACnetApplicationDatatypes::ToXMLString, 9, "primitive_enum"},
    {"xml_name_254", BACnetApplicationDatatypes::ToXMLString, 254, "context_value"},
    {"xml_name_6", BACnetApplicationDatatypes::ToXMLString, 6, "primitive_oct_string"},
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class EnumNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(EnumNameTest, WritesTheName) {
    const NameCase& c = GetParam();
    char text[128];
    // The buffer starts without a zero byte, so the terminator that the comparison relies on must
    // have come from the function.
    std::memset(text, 'x', sizeof text);
    unsigned n = c.name(c.value, text, sizeof text);
    EXPECT_STREQ(text, c.expected);
    // The result counts characters without the terminator: "device" gives 6.
    EXPECT_EQ(n, std::strlen(c.expected));
}

// The name fits exactly with its NUL; one character less fails without
// writing past size and leaves the buffer terminated.
TEST_P(EnumNameTest, HonoursTheBufferSize) {
    const NameCase& c = GetParam();
    const unsigned length = static_cast<unsigned>(std::strlen(c.expected));
    // Two bytes more than the buffer above, so that text[length] and the terminator of an exact
    // fit stay inside the array for the longest name.
    char text[130];
    std::memset(text, 'x', sizeof text);
    // The property and vendor classes refuse sizes below 6, whatever the name's length. For vendor
    // 555 the exact fit would be 4 bytes, so the check is left out; for "ASHRAE" it is 7 and the
    // check runs.
    if (length + 1 >= 6 || (c.name != PropertyName && c.name != VendorName)) {
        EXPECT_EQ(c.name(c.value, text, length + 1), length);
        EXPECT_STREQ(text, c.expected);
    }
    // Refilled, because the exact fit above left the full name and its terminator in the buffer,
    // which would hide what the next call writes.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(c.name(c.value, text, length), 0u);
    // memchr gives the first zero byte within the permitted size. It has to be the very first
    // byte, so a name cut short does not pass, even if it is terminated.
    EXPECT_EQ(std::memchr(text, '\0', length), text) << "not emptied on failure";
    // Index length is the first byte outside the size passed, so it must still hold the filler.
    EXPECT_EQ(text[length], 'x') << "wrote past size";
    std::memset(text, 'x', sizeof text);
    // One byte has room for the terminator alone; the call counts as failed, but the buffer still
    // has to be emptied.
    EXPECT_EQ(c.name(c.value, text, 1), 0u);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], 'x');
    // With size 0 there is no room even for a terminator, so only the result is checked.
    EXPECT_EQ(c.name(c.value, text, 0), 0u);
    // A null buffer has to be refused even when the size claims there is room.
    EXPECT_EQ(c.name(c.value, nullptr, 64), 0u);
}

INSTANTIATE_TEST_SUITE_P(Golden, EnumNameTest, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                             return std::string(info.param.label);
                         });

// The limit applies to the size passed, not to the room the name needs: "all" takes 4 bytes with
// its terminator, yet 5 is refused and 6 accepted.
TEST(EnumIdentifierText, PropertyAndVendorNeedSixCharacters) {
    char text[8];
    // "all" (property 8) and "NIST" (vendor 1) would fit, but both classes
    // refuse a buffer below 6.
    EXPECT_EQ(BACnetPropertyIdentifier::ToString(uint16_t{8}, text, 5), 0u);
    EXPECT_EQ(BACnetPropertyIdentifier::ToString(uint16_t{8}, text, 6), 3u);
    EXPECT_STREQ(text, "all");
    EXPECT_EQ(BACnetVendorID::ToString(uint16_t{1}, text, 5), 0u);
    EXPECT_EQ(BACnetVendorID::ToString(uint16_t{1}, text, 6), 4u);
    EXPECT_STREQ(text, "NIST");
}

// One text and the value it has to give. A null text is a case of its own, since each class
// answers it with its value for unknown text.
struct ValueCase {
    const char* label;
    ValueFunction value;
    const char* text;
    uint32_t expected;
};

// Two kinds of lookup show here. Property, service ack and vendor want the whole text, so one
// trailing space misses. Others take the first row whose name occurs within the text: "offnormal"
// contains "normal" and gives 0, and "readPropertyMultiple" gives 12 because "readProperty" comes
// earlier. The value for a miss differs by class: 4194303, 1024, 255 or 0. For vendors and units 0
// is also a real row, so the result alone cannot tell a miss from a match.
const ValueCase kValueCases[] = {
    {"property_exact", BACnetPropertyIdentifier::ToValue, "present_value", 85},
    {"property_proprietary", BACnetPropertyIdentifier::ToValue,
     "proprietary_property_identifier_600", 600},
    {"property_reserved", BACnetPropertyIdentifier::ToValue,
     "ashrae_reserved_property_identifier_324", 324},
    {"property_unknown", BACnetPropertyIdentifier::ToValue, "no_such_property", 4194303},
    {"property_not_exact", BACnetPropertyIdentifier::ToValue, "present_value ", 4194303},
    {"property_capitals_kept", BACnetPropertyIdentifier::ToValue, "number_of_APDU_retries", 73},
    {"property_case_differs", BACnetPropertyIdentifier::ToValue, "number_of_apdu_retries", 4194303},
    {"property_form_without_number", BACnetPropertyIdentifier::ToValue,
     "proprietary_property_identifier_x", 4194303},
    {"property_null", BACnetPropertyIdentifier::ToValue, nullptr, 4194303},
    {"object_type_mixed_case_instance", ObjectTypeValue, "Analog_Input (3)", 0},
    {"object_type_colon", ObjectTypeValue, "DEVICE:1234", 8},
    {"object_type_reserved", ObjectTypeValue, "ashrae_reserved_object_type_31", 31},
    {"object_type_proprietary", ObjectTypeValue, "Proprietary_Object_Type_200,7", 200},
    {"object_type_unknown", ObjectTypeValue, "boiler", 1024},
    {"object_type_prefix_only", ObjectTypeValue, "analog", 1024},
    {"object_type_null", ObjectTypeValue, nullptr, 1024},
    {"abort_name", BACnetAbortReason::ToValue, "segmentation_not_supported", 4},
    {"abort_within_text", BACnetAbortReason::ToValue, "abort: tsm_timeout!", 10},
    {"abort_unknown", BACnetAbortReason::ToValue, "nothing like it", 255},
    {"abort_null", BACnetAbortReason::ToValue, nullptr, 255},
    {"event_state_offnormal_finds_normal", BACnetEventState::ToValue, "offnormal", 0},
    {"event_state_fault", BACnetEventState::ToValue, "fault", 1},
    {"units_celsius", BACnetEngineeringUnits::ToValue, "degrees_Celsius", 62},
    {"units_unknown", BACnetEngineeringUnits::ToValue, "furlongs", 0},
    {"error_code_name", BACnetErrorCode::ToValue, "write_access_denied", 40},
    {"reject_name", BACnetRejectReason::ToValue, "unrecognized_service", 9},
    {"service_ack_exact", BACnetServiceAckChoice::ToValue, "readPropertyMultiple", 14},
    {"service_ack_not_whole_text", BACnetServiceAckChoice::ToValue, "readPropertyMultipleX", 0},
    {"service_ack_null", BACnetServiceAckChoice::ToValue, nullptr, 0},
    {"vendor_exact", BACnetVendorID::ToValue, "NIST", 1},
    {"vendor_not_exact", BACnetVendorID::ToValue, "NIST ", 0},
    {"vendor_null", BACnetVendorID::ToValue, nullptr, 0},
    {"unconfirmed_who_is", BACnetUnconfirmedServiceChoice::ToValue, "who_Is", 8},
    {"confirmed_substring_first_wins", BACnetConfirmedServiceChoice::ToValue,
     "readPropertyMultiple", 12},
    {"datatype_unsigned", BACnetApplicationDatatypes::ToValue, "UnsignedInteger", 2},
    {"datatype_signed", BACnetApplicationDatatypes::ToValue, "SignedInteger", 3},
    {"datatype_null_text", BACnetApplicationDatatypes::ToValue, nullptr, 0},
    {"apdu_type_abort", BACnetAPDUType::ToValue, "Abort", 7},
    {"tag_class_content", BACnetAPDUTagClass::ToValue, "content", 1},
    {"status_flag_name", BACnetStatusFlags::ToValue, "out_of_service", 3},
    {"object_types_supported", BACnetObjectTypesSupported::ToValue, "device", 8},
};

// Prints the label in failure messages in place of the bytes of the struct, two of whose members
// are pointers.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.label; }

class EnumValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(EnumValueTest, ReadsTheValue) {
    const ValueCase& c = GetParam();
    // Only the value is compared; what ToValue does to its argument is checked in the test that
    // follows.
    EXPECT_EQ(c.value(c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Golden, EnumValueTest, ::testing::ValuesIn(kValueCases),
                         [](const ::testing::TestParamInfo<ValueCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(EnumObjectTypeToValue, LowerCasesAndCutsTheCallersText) {
    // An array and not a pointer to a literal, because the call writes into it.
    char text[] = "Binary_Value (12)";
    EXPECT_EQ(BACnetObjectType::ToValue(text), 5u);
    // The text is changed in place: capitals are lowered and everything from the space before the
    // bracket is cut, so 17 characters become 12. A caller that still needs the instance number
    // has to read it before this call.
    EXPECT_STREQ(text, "binary_value");
}

// Reserved and proprietary forms read back to the value they were written from.
TEST(EnumForms, RoundTripBothWays) {
    // The values lie at the edges: 31 is a gap in the table, 51 follows its last row, 127 and 128
    // are the two sides of the reserved limit, and 1023 is the last value below 1024, the result
    // for unknown text.
    for (uint32_t v : {31u, 51u, 127u, 128u, 200u, 1023u}) {
        char text[64];
        // Stops on failure, as the text would otherwise hold nothing worth reading back.
        ASSERT_GT(BACnetObjectType::ToString(v, text, sizeof text), 0u);
        EXPECT_EQ(BACnetObjectType::ToValue(text), v) << text;
    }
    // 352 follows the last row at 351, 511 and 512 are the two sides of the reserved limit, and
    // 65535 is the largest value the 16-bit parameter can carry.
    for (uint16_t v : {18, 55, 325, 352, 511, 512, 600, 65535}) {
        char text[64];
        ASSERT_GT(BACnetPropertyIdentifier::ToString(v, text, sizeof text), 0u);
        EXPECT_EQ(BACnetPropertyIdentifier::ToValue(text), v) << text;
    }
}

TEST(EnumDescriptions, ErrorCodeAndRejectReason) {
    char text[256];
    // A code that has a row gives just its name; only a code without one gets the long sentence,
    // with its number filled in.
    EXPECT_GT(BACnetErrorCode::FullDescription(40, text, sizeof text), 0u);
    EXPECT_STREQ(text, "write_access_denied");
    EXPECT_GT(BACnetErrorCode::FullDescription(33, text, sizeof text), 0u);
    EXPECT_STREQ(text,
                 "This error code (33) is returned for a reason other than any of those "
                 "previously enumerated for this Error Class.");
    // 40 bytes cannot hold the sentence. The buffer still holds it from the call before, so an
    // empty first byte proves that the failing call cleared it.
    EXPECT_EQ(BACnetErrorCode::FullDescription(33, text, 40), 0u);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(BACnetErrorCode::FullDescription(40, nullptr, 10), 0u);
    EXPECT_EQ(BACnetErrorCode::FullDescription(40, text, 0), 0u);

    EXPECT_GT(BACnetRejectReason::FullDescription(9, text, sizeof text), 0u);
    EXPECT_STREQ(text, "unrecognized_service");
    // Keeps the description of reason 0 as the reference, so the test does not depend on its
    // wording.
    char other[256];
    ASSERT_GT(BACnetRejectReason::FullDescription(0, other, sizeof other), 0u);
    // 10 is the first value after the last reject reason, 9. It and the far larger 200 have to
    // give the same text as reason 0, without a number in it, unlike the error codes.
    EXPECT_GT(BACnetRejectReason::FullDescription(10, text, sizeof text), 0u);
    EXPECT_STREQ(text, other);
    EXPECT_GT(BACnetRejectReason::FullDescription(200, text, sizeof text), 0u);
    EXPECT_STREQ(text, other);
    EXPECT_EQ(BACnetRejectReason::FullDescription(1, nullptr, 10), 0u);
}

}  // namespace
}  // namespace DVKBACnetAPI
