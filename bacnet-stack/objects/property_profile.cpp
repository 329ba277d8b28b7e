// Per-type property profiles of a device server (CObjectPropertyProfile).
//
// Rows come from the generated tables of profile_tables_gen.cpp; conditional
// rows are enabled from the device's server options at the moment the type
// is first loaded and never re-evaluated.  Called by the device server and
// the facade's property-option functions on the host's thread.
#include "codec/enum_values_gen.h"
#include "objects/objects.h"
#include "objects/profile_tables.h"

namespace DVKBACnetAPI {

namespace profiletab {

// Linear search by object type. The last entry of the table is left out of the search because it
// is the fallback: any type without an earlier entry gets it, so the result is a valid reference
// for every input and callers need no null check.
const ProfileType& FindProfileType(uint32_t objectType) {
    // Written as i + 1 < count so that the loop ends one entry short of the fallback.
    for (unsigned i = 0; i + 1 < kProfileTypeCount; ++i) {
        if (kProfileTypes[i].objectType == objectType) return kProfileTypes[i];
    }
    return kProfileTypes[kProfileTypeCount - 1];
}

}  // namespace profiletab

namespace {

// An absent key and a stored 0 mean the same: not set. It uses find because the map is const and
// operator[] would add the key.
bool OptionSet(const ServerOptionMap& options, uint32_t key) {
    auto it = options.find(key);
    return it != options.end() && it->second != 0;
}

// Decides the enabled field of one table row from the server options. The answer is stored in the
// row by WriteRows, so a later change of the options does not reach rows already written.
bool RowEnabled(const profiletab::ProfileRow& row, const ServerOptionMap& options) {
    using namespace profiletab;
    // Either subscription service is enough to make the COV rows meaningful.
    const bool covService =
        OptionSet(options, OptionSubscribeCOV) || OptionSet(options, OptionSubscribeCOVProperty);
    switch (row.kind) {
        case kRowRequired:
        case kRowOptional:
            return true;
        case kRowDisabled:
            return false;
        // Needs both a COV service and the option of the object type named by the row. With
        // OptionCOVAnalogInput (14) set but options 0 and 1 both absent, the row stays disabled.
        case kRowCovObject:
            return covService && OptionSet(options, row.option);
        case kRowCovService:
            return covService;
        case kRowTimeSync:
            return OptionSet(options, OptionTimeSynchronization);
    }
    // Reached only by a kind outside the cases above; such a row is written but disabled.
    return false;
}

}  // namespace

// Overwrites all four fields, so nothing set earlier on the row survives. The flags are stored as
// exactly 0 or 1.
void CPropertyProfile::Set(bool isRequired, unsigned char type, bool isEnabled, bool isWritable) {
    required = isRequired ? 1 : 0;
    datatype = type;
    enabled = isEnabled ? 1 : 0;
    writable = isWritable ? 1 : 0;
}

CObjectPropertyProfile::CObjectPropertyProfile() = default;
CObjectPropertyProfile::~CObjectPropertyProfile() = default;

// Copies the table rows of tableType into the map of objectType. The two differ only for
// InitializeDefaultProfile. Existing rows of the same property are overwritten, including changes
// made through the setters; rows of other properties stay.
void CObjectPropertyProfile::WriteRows(uint32_t objectType, uint32_t tableType,
                                       const ServerOptionMap& options) {
    const profiletab::ProfileType& entry = profiletab::FindProfileType(tableType);
    // operator[] creates the type's map, and its mere presence is what marks the type as loaded,
    // even if no row follows.
    PropertyMap& rows = types[objectType];
    // A type's rows are one contiguous run of kProfileRows: first 10 and count 3 would give rows
    // 10, 11 and 12.
    for (unsigned i = entry.first; i < entry.first + entry.count; ++i) {
        const profiletab::ProfileRow& row = profiletab::kProfileRows[i];
        // Only kRowRequired sets the required field. An optional row is therefore enabled but not
        // required, and a disabled row still exists and can be switched on by SetEnabled.
        rows[row.property].Set(row.kind == profiletab::kRowRequired, row.datatype,
                               RowEnabled(row, options), row.writable != 0);
    }
}

// Safe to repeat for every registered object: the early return keeps changes made by the setters
// since the first load. The Initialize methods have no such check and write the rows again.
void CObjectPropertyProfile::LoadObjectPropertyProfile(unsigned objectType,
                                                       const ServerOptionMap& options) {
    if (types.count(objectType) != 0) return;
    WriteRows(objectType, objectType, options);
}

// Each generated method uses its object type both as the key in types and as the table to look up.
// A type without an entry of its own in the table would get the fallback rows.
#define DVKBACNET_PROFILE_INITIALIZER(Name, type)                       \
    void CObjectPropertyProfile::Name(const ServerOptionMap& options) { \
        WriteRows(type, type, options);                                 \
    }

DVKBACNET_PROFILE_INITIALIZER(InitializeAnalogInputProfile, OBJECT_ANALOG_INPUT)
DVKBACNET_PROFILE_INITIALIZER(InitializeAnalogOutputProfile, OBJECT_ANALOG_OUTPUT)
DVKBACNET_PROFILE_INITIALIZER(InitializeAnalogValueProfile, OBJECT_ANALOG_VALUE)
DVKBACNET_PROFILE_INITIALIZER(InitializeBinaryInputProfile, OBJECT_BINARY_INPUT)
DVKBACNET_PROFILE_INITIALIZER(InitializeBinaryOutputProfile, OBJECT_BINARY_OUTPUT)
DVKBACNET_PROFILE_INITIALIZER(InitializeBinaryValueProfile, OBJECT_BINARY_VALUE)
DVKBACNET_PROFILE_INITIALIZER(InitializeDeviceProfile, OBJECT_DEVICE)
DVKBACNET_PROFILE_INITIALIZER(InitializeFileProfile, OBJECT_FILE)
DVKBACNET_PROFILE_INITIALIZER(InitializeMultiStateInputProfile, OBJECT_MULTI_STATE_INPUT)
DVKBACNET_PROFILE_INITIALIZER(InitializeMultiStateOutputProfile, OBJECT_MULTI_STATE_OUTPUT)
DVKBACNET_PROFILE_INITIALIZER(InitializeMultiStateValueProfile, OBJECT_MULTI_STATE_VALUE)
DVKBACNET_PROFILE_INITIALIZER(InitializeAccumulatorProfile, OBJECT_ACCUMULATOR)
DVKBACNET_PROFILE_INITIALIZER(InitializeBitstringValueProfile, OBJECT_BITSTRING_VALUE)
DVKBACNET_PROFILE_INITIALIZER(InitializeCharacterstringValueProfile, OBJECT_CHARACTERSTRING_VALUE)
DVKBACNET_PROFILE_INITIALIZER(InitializeIntegerValueProfile, OBJECT_INTEGER_VALUE)
DVKBACNET_PROFILE_INITIALIZER(InitializePositiveIntegerValueProfile, OBJECT_POSITIVE_INTEGER_VALUE)

#undef DVKBACNET_PROFILE_INITIALIZER

void CObjectPropertyProfile::InitializeDefaultProfile(unsigned short objectType,
                                                      const ServerOptionMap& options) {
    // Stores the default rows under the caller's object type, even if that type has a profile of
    // its own in the table.
    WriteRows(objectType, profiletab::kDefaultProfileType, options);
}

bool CObjectPropertyProfile::IsObjectProfileLoaded(unsigned short objectType) const {
    return types.count(objectType) != 0;
}

// The pointer refers to the live map, so later setter calls show through it. Adding other types
// does not move it, since std::map nodes keep their address.
const CObjectPropertyProfile::PropertyMap* CObjectPropertyProfile::GetObjectPropertyProfile(
    unsigned short objectType) const {
    auto it = types.find(objectType);
    return it == types.end() ? nullptr : &it->second;
}

// Shared lookup of the getters. It uses find at both levels, because operator[] would add a type
// or row and make an unknown type look loaded.
const CPropertyProfile* CObjectPropertyProfile::FindRow(unsigned objectType,
                                                        unsigned property) const {
    auto type = types.find(objectType);
    if (type == types.end()) return nullptr;
    auto row = type->second.find(property);
    return row == type->second.end() ? nullptr : &row->second;
}

// Reuses the const lookup. Casting const away is allowed here because this overload runs on a
// non-const object.
CPropertyProfile* CObjectPropertyProfile::FindRow(unsigned objectType, unsigned property) {
    return const_cast<CPropertyProfile*>(
        static_cast<const CObjectPropertyProfile*>(this)->FindRow(objectType, property));
}

// Adds the row when the property is missing, with all fields 0, but never adds a type. SetEnabled
// and SetRequired depend on this to introduce properties that the tables lack.
CPropertyProfile* CObjectPropertyProfile::RowOfLoadedType(unsigned objectType, unsigned property) {
    auto type = types.find(objectType);
    return type == types.end() ? nullptr : &type->second[property];
}

bool CObjectPropertyProfile::GetPropertyEnabled(unsigned objectType, unsigned property) const {
    const CPropertyProfile* row = FindRow(objectType, property);
    return row != nullptr && row->enabled != 0;
}

bool CObjectPropertyProfile::GetPropertyRequired(unsigned objectType, unsigned property) const {
    const CPropertyProfile* row = FindRow(objectType, property);
    return row != nullptr && row->required != 0;
}

bool CObjectPropertyProfile::GetPropertyWritable(unsigned objectType, unsigned property) const {
    const CPropertyProfile* row = FindRow(objectType, property);
    return row != nullptr && row->writable != 0;
}

// A missing row gives 0, which is also a legal application tag. A caller that must tell the two
// apart uses GetPropertyProfile and checks for null.
unsigned char CObjectPropertyProfile::GetPropertyDatatype(unsigned objectType,
                                                          unsigned property) const {
    const CPropertyProfile* row = FindRow(objectType, property);
    return row == nullptr ? 0 : row->datatype;
}

const CPropertyProfile* CObjectPropertyProfile::GetPropertyProfile(unsigned objectType,
                                                                   unsigned property) const {
    return FindRow(objectType, property);
}

// A row added here has datatype 0 and is neither required nor writable, so SetDatatype and
// SetWritable come after this call, not before: they ignore a missing row.
void CObjectPropertyProfile::SetEnabled(unsigned objectType, unsigned property, bool enabled) {
    if (CPropertyProfile* row = RowOfLoadedType(objectType, property))
        row->enabled = enabled ? 1 : 0;
}

// Adds a missing row even when required is false, and leaves enabled as it is, 0 for a new row.
void CObjectPropertyProfile::SetRequired(unsigned objectType, unsigned property, bool required) {
    if (CPropertyProfile* row = RowOfLoadedType(objectType, property))
        row->required = required ? 1 : 0;
}

// Goes through FindRow rather than RowOfLoadedType, so a property that was never enabled or
// required does not appear merely by being made writable.
void CObjectPropertyProfile::SetWritable(unsigned objectType, unsigned property, bool writable) {
    if (CPropertyProfile* row = FindRow(objectType, property)) row->writable = writable ? 1 : 0;
}

void CObjectPropertyProfile::SetDatatype(unsigned objectType, unsigned property,
                                         unsigned char datatype) {
    if (CPropertyProfile* row = FindRow(objectType, property)) row->datatype = datatype;
}

}  // namespace DVKBACnetAPI
