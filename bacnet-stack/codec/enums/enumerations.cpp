// The enumeration classes' functions over their name tables (see
// enumerations.h). Most classes follow the common rules and are defined by
// the two macros below; the rest spell out where they differ.
#include "codec/enums/enumerations.h"

#include <cstdio>
#include <cstring>

#include "codec/enum_table.h"
#include "codec/kpqutilities.h"
#include "codec/text_writer.h"

namespace DVKBACnetAPI {

using namespace enumtab;

namespace {

// Reserved and proprietary forms (ANSI/ASHRAE 135 reserves the low range
// of property identifiers for the standard; the object types' forms are in
// enum_table.h).
const uint32_t kFirstProprietaryProperty = 512;
const char kReservedProperty[] = "ashrae_reserved_property_identifier";
const char kProprietaryProperty[] = "proprietary_property_identifier";
const char kObjectTypeSeparators[] = " :,();";
const uint32_t kUnknownObjectType = 1024;
const uint32_t kUnknownProperty = 4194303;
const uint32_t kUnknownAbortReason = 255;
// Property identifiers and vendor identifiers need room for a number.
const unsigned kMinIdentifierTextSize = 6;

const char kOtherErrorCodeText[] =
    "This error code (%d) is returned for a reason other than any of those previously "
    "enumerated for this Error Class.";

// The identifier classes refuse buffers below kMinIdentifierTextSize; the
// buffer is still left terminated.
bool RefuseSmallBuffer(char* buffer, unsigned size) {
    if (buffer == nullptr || size == 0) return true;
    if (size >= kMinIdentifierTextSize) return false;
    buffer[0] = '\0';
    return true;
}

unsigned WriteForm(const char* form, uint32_t value, char* buffer, unsigned size) {
    TextWriter out(buffer, size);
    return out.Printf("%s_%d", form, static_cast<int>(value)).Result();
}

// Reads "<form>_%d" where the text contains form; false when it does not or
// no non-negative number follows.
bool ReadForm(const char* text, const char* form, uint32_t* value) {
    const char* at = std::strstr(text, form);
    if (at == nullptr) return false;
    at += std::strlen(form);
    int number = -1;
    if (std::sscanf(at, "_%d", &number) != 1 || number < 0) return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

uint32_t ReadReservedOrProprietary(const char* text, const char* reserved, const char* proprietary,
                                   uint32_t fallback) {
    uint32_t value = fallback;
    if (std::strstr(text, reserved) != nullptr)
        return ReadForm(text, reserved, &value) ? value : fallback;
    if (std::strstr(text, proprietary) != nullptr)
        return ReadForm(text, proprietary, &value) ? value : fallback;
    return fallback;
}

}  // namespace

// Element name and the virtual ToString, which prints the stored value
// through the class's static ToString.
#define DVKBACNET_DEFINE_ENUMERATION_OBJECT(Class, element, ValueType) \
    unsigned Class::GetXMLTagName(char* buffer, unsigned size) const { \
        return WriteElementName(element, buffer, size);                \
    }                                                                  \
    unsigned Class::ToString(char* buffer, unsigned size) const {      \
        return ToString(static_cast<ValueType>(value), buffer, size);  \
    }

// A class following the common rules in both directions.
#define DVKBACNET_DEFINE_ENUMERATION(Class, element, rows)              \
    DVKBACNET_DEFINE_ENUMERATION_OBJECT(Class, element, uint32_t)       \
    unsigned Class::ToString(uint32_t v, char* buffer, unsigned size) { \
        return WriteValueName(rows, v, buffer, size, false);            \
    }                                                                   \
    uint32_t Class::ToValue(const char* text) { return FindValueBySubstring(rows, text, 0); }

// The 16-bit identifier classes (their Reset, which keeps the value, is in
// the header).
#define DVKBACNET_DEFINE_IDENTIFIER_OBJECT(Class, element) \
    DVKBACNET_DEFINE_ENUMERATION_OBJECT(Class, element, uint16_t)

DVKBACNET_DEFINE_ENUMERATION(BACnetConfirmedServiceChoice, "confirmed_service_choice",
                             kConfirmedServiceChoiceRows)
DVKBACNET_DEFINE_ENUMERATION(BACnetDeviceStatus, "device_status", kDeviceStatusRows)
DVKBACNET_DEFINE_ENUMERATION(BACnetEngineeringUnits, "engineering_units", kEngineeringUnitsRows)
DVKBACNET_DEFINE_ENUMERATION(BACnetErrorChoice, "error_choice", kErrorChoiceRows)
DVKBACNET_DEFINE_ENUMERATION(BACnetErrorClass, "error_class", kErrorClassRows)
DVKBACNET_DEFINE_ENUMERATION(BACnetEventState, "event_state", kEventStateRows)
DVKBACNET_DEFINE_ENUMERATION(BACnetEventType, "event_type", kEventTypeRows)
DVKBACNET_DEFINE_ENUMERATION(BACnetFileAccessMethod, "file_access_method", kFileAccessMethodRows)
DVKBACNET_DEFINE_ENUMERATION(BACnetLifeSafetyMode, "life_safety_mode", kLifeSafetyModeRows)
DVKBACNET_DEFINE_ENUMERATION(BACnetLifeSafetyOperation, "life_safety_operation",
                             kLifeSafetyOperationRows)
DVKBACNET_DEFINE_ENUMERATION(BACnetLifeSafetyState, "life_safety_state", kLifeSafetyStateRows)
DVKBACNET_DEFINE_ENUMERATION(BACnetMaintenance, "maintenance", kMaintenanceRows)
DVKBACNET_DEFINE_ENUMERATION(BACnetNotifyType, "notify_type", kNotifyTypeRows)
DVKBACNET_DEFINE_ENUMERATION(BACnetPDU, "pdu", kPDURows)
DVKBACNET_DEFINE_ENUMERATION(BACnetPolarity, "polarity", kPolarityRows)
DVKBACNET_DEFINE_ENUMERATION(BACnetProgramError, "program_error", kProgramErrorRows)
DVKBACNET_DEFINE_ENUMERATION(BACnetPropertyStates, "property_states", kPropertyStatesRows)
DVKBACNET_DEFINE_ENUMERATION(BACnetReliability, "reliability", kReliabilityRows)
DVKBACNET_DEFINE_ENUMERATION(BACnetSegmentation, "segmentation", kSegmentationRows)
DVKBACNET_DEFINE_ENUMERATION(BACnetSilencedState, "silenced_state", kSilencedStateRows)
DVKBACNET_DEFINE_ENUMERATION(BACnetVTClass, "vt_class", kVTClassRows)

int BACnetNotifyType::Set(const BACnetNotifyType& other) {
    return BACnetPrimitiveENUM::Set(other.value);
}

// Abort, reject and error-code reasons print unknown values with the number;
// ToValue gives `unknown` for no match.
#define DVKBACNET_DEFINE_REASON(Class, element, rows, unknown)          \
    DVKBACNET_DEFINE_ENUMERATION_OBJECT(Class, element, uint32_t)       \
    unsigned Class::ToString(uint32_t v, char* buffer, unsigned size) { \
        return WriteValueName(rows, v, buffer, size, true);             \
    }                                                                   \
    uint32_t Class::ToValue(const char* text) { return FindValueBySubstring(rows, text, unknown); }

DVKBACNET_DEFINE_REASON(BACnetAbortReason, "abort_reason", kAbortReasonRows, kUnknownAbortReason)
DVKBACNET_DEFINE_REASON(BACnetErrorCode, "error_code", kErrorCodeRows, 0)
DVKBACNET_DEFINE_REASON(BACnetRejectReason, "reject_reason", kRejectReasonRows, 0)

// The description of a code is its name: the table keeps no separate texts.
unsigned BACnetErrorCode::FullDescription(uint32_t code, char* buffer, unsigned size) {
    if (buffer == nullptr || size == 0) return 0;
    if (FindRowByValue(kErrorCodeRows, code) != nullptr)
        return WriteValueName(kErrorCodeRows, code, buffer, size, false);
    TextWriter out(buffer, size);
    return out.Printf(kOtherErrorCodeText, static_cast<int>(code)).Result();
}

// As for error codes, a reason is described by its name; 0 and any value
// without a row get the description of reason 0 (other).
unsigned BACnetRejectReason::FullDescription(uint32_t reason, char* buffer, unsigned size) {
    if (buffer == nullptr || size == 0) return 0;
    if (reason == REJECT_REASON_OTHER || FindRowByValue(kRejectReasonRows, reason) == nullptr)
        reason = REJECT_REASON_OTHER;
    return WriteValueName(kRejectReasonRows, reason, buffer, size, false);
}

DVKBACNET_DEFINE_ENUMERATION_OBJECT(BACnetObjectType, "object_type", uint32_t)

unsigned BACnetObjectType::ToString(uint32_t v, char* buffer, unsigned size) {
    return WriteObjectTypeName(v, buffer, size);
}

uint32_t BACnetObjectType::ToValue(char* text) {
    if (text == nullptr) return kUnknownObjectType;
    kpqutilities::_strlwr(text);
    char* cut = std::strpbrk(text, kObjectTypeSeparators);
    if (cut != nullptr) *cut = '\0';
    uint32_t v = 0;
    if (FindValueExact(kObjectTypeRows, text, &v)) return v;
    return ReadReservedOrProprietary(text, kReservedObjectTypeText, kProprietaryObjectTypeText,
                                     kUnknownObjectType);
}

DVKBACNET_DEFINE_IDENTIFIER_OBJECT(BACnetPropertyIdentifier, "property_identifier")

unsigned BACnetPropertyIdentifier::ToString(uint16_t v, char* buffer, unsigned size) {
    if (RefuseSmallBuffer(buffer, size)) return 0;
    if (FindRowByValue(kPropertyIdentifierRows, v) != nullptr)
        return WriteValueName(kPropertyIdentifierRows, v, buffer, size, false);
    return WriteForm(v < kFirstProprietaryProperty ? kReservedProperty : kProprietaryProperty, v,
                     buffer, size);
}

uint32_t BACnetPropertyIdentifier::ToValue(const char* text) {
    if (text == nullptr) return kUnknownProperty;
    uint32_t v = 0;
    if (FindValueExact(kPropertyIdentifierRows, text, &v)) return v;
    return ReadReservedOrProprietary(text, kReservedProperty, kProprietaryProperty,
                                     kUnknownProperty);
}

DVKBACNET_DEFINE_ENUMERATION_OBJECT(BACnetServiceAckChoice, "service_ack_choice", uint32_t)

unsigned BACnetServiceAckChoice::ToString(uint32_t v, char* buffer, unsigned size) {
    return WriteValueName(kServiceAckChoiceRows, v, buffer, size, false);
}

uint32_t BACnetServiceAckChoice::ToValue(const char* text) {
    uint32_t v = 0;
    return FindValueExact(kServiceAckChoiceRows, text, &v) ? v : 0;
}

DVKBACNET_DEFINE_ENUMERATION_OBJECT(BACnetUnconfirmedServiceChoice, "unconfirmed_service_choice",
                                    uint8_t)

unsigned BACnetUnconfirmedServiceChoice::ToString(uint8_t v, char* buffer, unsigned size) {
    return WriteValueName(kUnconfirmedServiceChoiceRows, v, buffer, size, false);
}

uint32_t BACnetUnconfirmedServiceChoice::ToValue(const char* text) {
    return FindValueBySubstring(kUnconfirmedServiceChoiceRows, text, 0);
}

DVKBACNET_DEFINE_IDENTIFIER_OBJECT(BACnetVendorID, "vendor_id")

unsigned BACnetVendorID::ToString(uint16_t v, char* buffer, unsigned size) {
    if (RefuseSmallBuffer(buffer, size)) return 0;
    if (FindRowByValue(kVendorIDRows, v) != nullptr)
        return WriteValueName(kVendorIDRows, v, buffer, size, false);
    TextWriter out(buffer, size);
    return out.Printf("%d", static_cast<int>(v)).Result();
}

uint32_t BACnetVendorID::ToValue(const char* text) {
    uint32_t v = 0;
    return FindValueExact(kVendorIDRows, text, &v) ? v : 0;
}

}  // namespace DVKBACnetAPI
