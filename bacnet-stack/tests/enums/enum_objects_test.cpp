// Enumeration objects: element names, the virtual ToString, Reset, coding as
// an Enumerated value, the XML form, and the bit-name classes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "codec/enums/bit_names.h"
#include "codec/enums/enumerations.h"

namespace DVKBACnetAPI {
namespace {

// Pairs an object, held through the common base, with the XML element name its class must report,
// so one loop can check classes of different types through the same virtual calls.
struct ElementCase {
    std::shared_ptr<CBACnetEnumeratedBase> object;
    const char* element;
};

// Pins down the element name of each class in the table along with the state of a
// default-constructed object. The names become XML tags, as the ToXML tests below show, so
// changing one changes the produced XML.
TEST(EnumObjects, ElementNames) {
    const ElementCase cases[] = {
        {std::make_shared<BACnetAbortReason>(), "abort_reason"},
        {std::make_shared<BACnetConfirmedServiceChoice>(), "confirmed_service_choice"},
        {std::make_shared<BACnetDaysOfWeek>(), "days_of_week"},
        {std::make_shared<BACnetDeviceStatus>(), "device_status"},
        {std::make_shared<BACnetEngineeringUnits>(), "engineering_units"},
        {std::make_shared<BACnetErrorChoice>(), "error_choice"},
        {std::make_shared<BACnetErrorClass>(), "error_class"},
        {std::make_shared<BACnetErrorCode>(), "error_code"},
        {std::make_shared<BACnetEventState>(), "event_state"},
        {std::make_shared<BACnetEventTransitionBits>(), "event_transition_bits"},
        {std::make_shared<BACnetEventType>(), "event_type"},
        {std::make_shared<BACnetFileAccessMethod>(), "file_access_method"},
        {std::make_shared<BACnetLifeSafetyMode>(), "life_safety_mode"},
        {std::make_shared<BACnetLifeSafetyOperation>(), "life_safety_operation"},
        {std::make_shared<BACnetLifeSafetyState>(), "life_safety_state"},
        {std::make_shared<BACnetLimitEnable>(), "limit_enable"},
        {std::make_shared<BACnetLogStatus>(), "log_status"},
        {std::make_shared<BACnetMaintenance>(), "maintenance"},
        {std::make_shared<BACnetNotifyType>(), "notify_type"},
        {std::make_shared<BACnetObjectType>(), "object_type"},
        {std::make_shared<BACnetObjectTypesSupported>(), "object_types_supported"},
        {std::make_shared<BACnetPDU>(), "pdu"},
        {std::make_shared<BACnetPolarity>(), "polarity"},
        {std::make_shared<BACnetProgramError>(), "program_error"},
        {std::make_shared<BACnetPropertyIdentifier>(), "property_identifier"},
        {std::make_shared<BACnetPropertyStates>(), "property_states"},
        {std::make_shared<BACnetRejectReason>(), "reject_reason"},
        {std::make_shared<BACnetReliability>(), "reliability"},
        {std::make_shared<BACnetResultFlags>(), "result_flags"},
        {std::make_shared<BACnetSegmentation>(), "segmentation"},
        {std::make_shared<BACnetServiceAckChoice>(), "service_ack_choice"},
        {std::make_shared<BACnetServicesSupported>(), "services_supported"},
        {std::make_shared<BACnetSilencedState>(), "silenced_state"},
        {std::make_shared<BACnetStatusFlags>(), "status_flags"},
        {std::make_shared<BACnetUnconfirmedServiceChoice>(), "unconfirmed_service_choice"},
        {std::make_shared<BACnetVendorID>(), "vendor_id"},
        {std::make_shared<BACnetVTClass>(), "vt_class"},
    };
    for (const ElementCase& c : cases) {
        const unsigned length = static_cast<unsigned>(std::strlen(c.element));
        char text[64];
        // The return value is the text length without the terminator, so "pdu" gives 3.
        EXPECT_EQ(c.object->GetXMLTagName(text, sizeof text), length);
        EXPECT_STREQ(text, c.element);
        // A size equal to the length leaves no room for the terminating zero, and the call returns
        // 0 instead of a shortened name. For "pdu", a size of 3 fails.
        EXPECT_EQ(c.object->GetXMLTagName(text, length), 0u) << c.element;
        EXPECT_EQ(c.object->GetXMLTagName(nullptr, 64), 0u);
        // Every object starts as an invalid Enumerated value 0.
        EXPECT_FALSE(c.object->isValid()) << c.element;
        // Validity is separate from the value: 0 is an ordinary enumeration value, so only isValid
        // tells an unset object from one set to 0. Datatype 9 is the application tag number of
        // Enumerated.
        EXPECT_EQ(c.object->value, 0u);
        EXPECT_EQ(c.object->GetDatatype(), 9);
    }
}

TEST(EnumObjects, VirtualToStringNamesTheStoredValue) {
    char text[128];
    BACnetEngineeringUnits units;
    // Set takes the raw number, and ToString looks up its name when called; the result is the
    // name's length without the terminator, here 18.
    units.Set(64);
    EXPECT_EQ(units.ToString(text, sizeof text), std::strlen("degrees_Fahrenheit"));
    EXPECT_STREQ(text, "degrees_Fahrenheit");

    // 65536 + 85 is 65621, whose low 16 bits are 85 again, so the lookup finds present_value.
    // Constructing from a number also makes the object valid, unlike default construction.
    BACnetPropertyIdentifier property(65536 + 85);  // cut to 16 bits
    EXPECT_TRUE(property.isValid());
    property.ToString(text, sizeof text);
    EXPECT_STREQ(text, "present_value");

    BACnetVendorID vendor(2);
    vendor.ToString(text, sizeof text);
    EXPECT_STREQ(text, "The Trane Company");

    BACnetUnconfirmedServiceChoice unconfirmed;
    // 263 has 7 in its low octet, and the name found is the one for service choice 7.
    unconfirmed.Set(256 + 7);
    unconfirmed.ToString(text, sizeof text);
    EXPECT_STREQ(text, "who_Has");

    BACnetObjectTypesSupported supported;
    // The stored value is an object type number here, so 8 is named as the device type and not
    // printed as a digit.
    supported.Set(8);
    supported.ToString(text, sizeof text);
    EXPECT_STREQ(text, "device");

    // The bit-name classes print their number.
    BACnetStatusFlags flags;
    // Through an object, value 3 prints as "3" even though bit 3 has a name, out_of_service. Bit
    // names come from the static GetName and from the static ToString that takes a bit string.
    flags.Set(3);
    EXPECT_EQ(flags.ToString(text, sizeof text), 1u);
    EXPECT_STREQ(text, "3");
}

// Reset follows two rules. The property and vendor identifiers drop their validity but keep the
// number, so after Reset a caller must ask isValid before using value.
TEST(EnumObjects, ResetOfIdentifiersKeepsTheValue) {
    BACnetPropertyIdentifier property(85);
    property.tagNumber = 3;
    property.tagClass = BACnetAPDUTagClass::context;
    property.Reset();
    EXPECT_FALSE(property.isValid());
    EXPECT_EQ(property.value, 85u);
    // The tag number goes to 0 here, whereas the units object further down returns to 9.
    EXPECT_EQ(property.tagNumber, 0);
    EXPECT_EQ(property.tagClass, BACnetAPDUTagClass::application);

    BACnetVendorID vendor(42);
    vendor.Reset();
    EXPECT_FALSE(vendor.isValid());
    EXPECT_EQ(vendor.value, 42u);

    // Every other class resets as the Enumerated primitive does.
    BACnetEngineeringUnits units;
    units.Set(62);
    units.tagClass = BACnetAPDUTagClass::context;
    units.Reset();
    EXPECT_FALSE(units.isValid());
    // Here the number is cleared as well, and the tag returns to application tag 9, the state of a
    // newly constructed Enumerated.
    EXPECT_EQ(units.value, 0u);
    EXPECT_EQ(units.tagNumber, 9);
    EXPECT_EQ(units.tagClass, BACnetAPDUTagClass::application);
}

TEST(EnumObjects, CodedAsEnumeratedValue) {
    BACnetObjectType type;
    type.Set(8);
    unsigned char octets[8] = {};
    // Two octets are written: 0x91 holds tag number 9 in the high four bits, a clear class bit for
    // an application tag and a length of 1 in the low three bits; the value 8 follows.
    ASSERT_EQ(type.Encode(octets, sizeof octets), 2);
    EXPECT_EQ(octets[0], 0x91);
    EXPECT_EQ(octets[1], 0x08);

    BACnetPropertyIdentifier property;
    const unsigned char wire[] = {0x91, 0x55};
    // Decode returns the number of octets consumed and makes the object valid. The content octet
    // 0x55 is 85.
    EXPECT_EQ(property.Decode(wire, sizeof wire), 2);
    EXPECT_TRUE(property.isValid());
    EXPECT_EQ(property.value, 85u);
}

// Covers the Set overload that takes another notify type object: the target, invalid until then,
// ends up with the source's value and is valid.
TEST(EnumObjects, NotifyTypeSetCopiesTheValue) {
    BACnetNotifyType source;
    source.Set(1);
    BACnetNotifyType target;
    EXPECT_EQ(target.Set(source), 1);
    EXPECT_EQ(target.value, 1u);
    EXPECT_TRUE(target.isValid());
}

// The name argument adds an outer element around the one named after the class; a null name leaves
// only the inner element. The returned length leaves out the terminator.
TEST(EnumXML, ValidValueWithAndWithoutElementName) {
    BACnetEngineeringUnits units;
    units.Set(62);
    char text[256];
    const std::string full =
        "<units><engineering_units><primitive_enum>62</primitive_enum>"
        "<name>degrees_Celsius</name></engineering_units></units>";
    EXPECT_EQ(units.ToXML(text, sizeof text, "units"), full.size());
    EXPECT_EQ(text, full);

    const std::string bare =
        "<event_state><primitive_enum>2</primitive_enum><name>offnormal</name></event_state>";
    BACnetEventState state;
    state.Set(2);
    EXPECT_EQ(state.ToXML(text, sizeof text, nullptr), bare.size());
    EXPECT_EQ(text, bare);

    // Exactly enough room, then one character short.
    EXPECT_EQ(units.ToXML(text, static_cast<unsigned>(full.size() + 1), "units"), full.size());
    // The fill makes stray writes visible. The full text has 117 characters and needs 118 with its
    // terminator; given 117, the call returns 0, empties the text through its first character and
    // leaves text[117], the first octet beyond the stated size, untouched.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(units.ToXML(text, static_cast<unsigned>(full.size()), "units"), 0u);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[full.size()], 'x');
    // A null buffer and a size of 0 both give 0, whatever the other arguments are.
    EXPECT_EQ(units.ToXML(nullptr, 256, "units"), 0u);
    EXPECT_EQ(units.ToXML(text, 0, "units"), 0u);
}

// Value names are XML content: registered vendor names hold "&" and
// non-ASCII letters, which would otherwise make the element malformed.
TEST(EnumXML, VendorNamesAreEscaped) {
    // Two forms of escaping are expected. In this name each "&" becomes an entity.
    char text[512];
    BACnetVendorID kieback(39);
    kieback.ToXML(text, sizeof text, nullptr);
    EXPECT_STREQ(text,
                 "<vendor_id><primitive_enum>39</primitive_enum>"
                 "<name>Kieback &amp; Peter GmbH &amp; Co KG</name></vendor_id>");
    // This name also holds a non-ASCII letter, and it is wrapped whole in a CDATA section, where
    // "&" stays as it is. The expected literal is split after \xb1 because the following "a" is a
    // hex digit and would be read as part of the escape.
    BACnetVendorID utc(78);
    utc.ToXML(text, sizeof text, "vendor");
    EXPECT_STREQ(text,
                 "<vendor><vendor_id><primitive_enum>78</primitive_enum>"
                 "<name><![CDATA[UTC Fire & Security Espa\xc3\xb1"
                 "a, S.L.]]></name>"
                 "</vendor_id></vendor>");
}

// An object that was never set yields one self-closing element with no number or name inside. A
// given name replaces the class element instead of enclosing it, so "object" gives no object_type
// element at all.
TEST(EnumXML, InvalidValueIsAnEmptyElement) {
    BACnetObjectType type;
    char text[64];
    EXPECT_EQ(type.ToXML(text, sizeof text, "object"), std::strlen("<object/>"));
    EXPECT_STREQ(text, "<object/>");
    EXPECT_EQ(type.ToXML(text, sizeof text, nullptr), std::strlen("<object_type/>"));
    EXPECT_STREQ(text, "<object_type/>");
}

TEST(EnumXML, UnknownAndBitNameValues) {
    char text[256];
    BACnetAbortReason reason;
    // A number without a name is still valid and still written: the element carries 20, and the
    // name text repeats it in parentheses.
    reason.Set(20);
    reason.ToXML(text, sizeof text, nullptr);
    EXPECT_STREQ(text,
                 "<abort_reason><primitive_enum>20</primitive_enum>"
                 "<name>Not an ASHRAE defined value (20)</name></abort_reason>");
    BACnetStatusFlags flags;
    // The name element repeats the number, in line with what the object's ToString prints for the
    // bit-name classes.
    flags.Set(1);
    flags.ToXML(text, sizeof text, nullptr);
    EXPECT_STREQ(text,
                 "<status_flags><primitive_enum>1</primitive_enum><name>1</name></status_flags>");
}

// Builds a bit string from one list entry per bit, bit 0 first, so {0, 1, 0, 0} has four bits with
// only bit 1 set.
BACnetPrimitiveBitSTRING Bits(std::initializer_list<unsigned char> list) {
    BACnetPrimitiveBitSTRING bits;
    bits.Set(list.begin(), static_cast<unsigned>(list.size()));
    return bits;
}

// The static GetName names a bit position, not a stored value. For a known bit these classes
// return the length plus one, counting the terminator, so "fault" needs and returns 6, and a size
// of 5 gives 0.
TEST(EnumBitNames, GetName) {
    char text[32];
    EXPECT_EQ(BACnetStatusFlags::GetName(1, text, sizeof text), 6u);  // length + 1
    EXPECT_STREQ(text, "fault");
    EXPECT_EQ(BACnetStatusFlags::GetName(1, text, 6), 6u);
    EXPECT_EQ(BACnetStatusFlags::GetName(1, text, 5), 0u);
    EXPECT_EQ(BACnetStatusFlags::GetName(4, text, sizeof text), 7u);  // "unknown", its length
    EXPECT_STREQ(text, "unknown");
    // "sunday" also returns 7, the same as "unknown" above, so the return value alone cannot tell
    // a named bit from an unnamed one; the text must be compared.
    EXPECT_EQ(BACnetDaysOfWeek::GetName(6, text, sizeof text), 7u);
    EXPECT_STREQ(text, "sunday");
    EXPECT_EQ(BACnetLimitEnable::GetName(1, text, sizeof text), 16u);
    EXPECT_STREQ(text, "highLimitEnable");
    EXPECT_EQ(BACnetEventTransitionBits::GetName(0, text, sizeof text), 13u);
    EXPECT_STREQ(text, "to_offnormal");
    EXPECT_EQ(BACnetLogStatus::GetName(0, nullptr, 10), 0u);
    EXPECT_EQ(BACnetResultFlags::GetName(0, text, 0), 0u);
    // The supported classes name bits as values.
    EXPECT_EQ(BACnetServicesSupported::GetName(12, text, sizeof text), 12u);
    // Here the result is the plain length, 12 for readProperty, without the extra one that the
    // classes above add.
    EXPECT_STREQ(text, "readProperty");
    // An unnamed position gives a different text from "unknown", and without the number in
    // parentheses that the XML of an unknown value shows.
    BACnetObjectTypesSupported::GetName(31, text, sizeof text);
    EXPECT_STREQ(text, "Not an ASHRAE defined value");
}

// Each bit becomes a part of name, state in parentheses, comma and space, in bit order. The
// separator follows the last part too and counts in the returned length.
TEST(EnumBitNames, BitStringText) {
    const std::string expected = "in_alarm (0), fault (1), overridden (0), out_of_service (0), ";
    BACnetPrimitiveBitSTRING bits = Bits({0, 1, 0, 0});
    char text[128];
    EXPECT_EQ(BACnetStatusFlags::ToString(&bits, text, sizeof text), expected.size());
    EXPECT_EQ(text, expected);

    // Bits without a row are named "unknown".
    BACnetPrimitiveBitSTRING three = Bits({1, 0, 1});
    BACnetLimitEnable::ToString(&three, text, sizeof text);
    EXPECT_STREQ(text, "lowLimitEnable (1), highLimitEnable (0), unknown (1), ");

    // A part that does not fit: the six bit-name classes keep what they wrote.
    std::memset(text, 'x', sizeof text);
    // The first two parts take 14 and 11 characters, 25 together. The size of 30 leaves too little
    // for the 16 characters of "overridden (0), ", so the text ends at a whole part and 25 is
    // returned.
    const unsigned size = static_cast<unsigned>(std::strlen("in_alarm (0), fault (1), ") + 5);
    EXPECT_EQ(BACnetStatusFlags::ToString(&bits, text, size), 25u);
    EXPECT_STREQ(text, "in_alarm (0), fault (1), ");
    EXPECT_EQ(text[size], 'x');

    // A missing bit string, a missing buffer or a size of 0 gives 0.
    EXPECT_EQ(BACnetStatusFlags::ToString(nullptr, text, sizeof text), 0u);
    EXPECT_EQ(BACnetStatusFlags::ToString(&bits, nullptr, 10), 0u);
    EXPECT_EQ(BACnetStatusFlags::ToString(&bits, text, 0), 0u);
}

// Unlike the bit-name classes, these two return 0 if any part does not fit, so a caller never gets
// a partial list reported as a success.
TEST(EnumBitNames, SupportedBitStringsFailWhenAPartDoesNotFit) {
    BACnetPrimitiveBitSTRING bits = Bits({1, 0, 0, 1});
    char text[256];
    const std::string expected =
        "acknowledgeAlarm (1), confirmedCOVNotification (0), confirmedEventNotification (0), "
        "getAlarmSummary (1), ";
    EXPECT_EQ(BACnetServicesSupported::ToString(&bits, text, sizeof text), expected.size());
    EXPECT_EQ(text, expected);
    // The text has 105 characters, so a size of 105 lacks only the terminator. That is enough to
    // fail the call and leave an empty string.
    EXPECT_EQ(
        BACnetServicesSupported::ToString(&bits, text, static_cast<unsigned>(expected.size())), 0u);
    EXPECT_EQ(text[0], '\0');

    // Nine bits with only the last one set: position 8 is device, the same number that names it as
    // a stored value.
    BACnetPrimitiveBitSTRING types = Bits({0, 0, 0, 0, 0, 0, 0, 0, 1});
    ASSERT_GT(BACnetObjectTypesSupported::ToString(&types, text, sizeof text), 0u);
    EXPECT_NE(std::strstr(text, "device (1), "), nullptr);
    EXPECT_NE(std::strstr(text, "analog_input (0), "), nullptr);
    // The first part, "analog_input (0), ", takes 18 of the 40 octets and would fit, yet the
    // result is 0 because the nine parts together do not.
    EXPECT_EQ(BACnetObjectTypesSupported::ToString(&types, text, 40), 0u);
}

}  // namespace
}  // namespace DVKBACnetAPI
