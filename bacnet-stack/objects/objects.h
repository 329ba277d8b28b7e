// What a BACnet device server knows of its objects: the property profile of
// every object type it serves, the list of its objects, and the default
// values and datatypes of properties that the host gives no value for.
//
// CObjectPropertyProfile keeps, per object type, one CPropertyProfile row per
// property (enabled, required, writable, datatype).  A type's rows are
// written from the constant tables of profile_tables_gen.cpp the first time
// the device server registers an object of that type; afterwards only the
// setters change them.  Lookups never add a row: only SetEnabled and
// SetRequired do.
//
// CServerObjectList holds the device's own identifier and its other objects
// in registration order and builds the object-list property (76) from them.
//
// BACnetObjectBase answers what is known of a property without any device:
// whether it is an array, its datatype in the table of object types 0 to 30
// and its default value.
//
// One device server owns one profile and one object list; every call comes
// from the host's one thread.  The object-list builder records its failures
// in g_GlobalErrorContainer.
#ifndef DVKBACNET_OBJECTS_OBJECTS_H
#define DVKBACNET_OBJECTS_OBJECTS_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "codec/constructed/any_type.h"
#include "codec/primitives/object_identifier.h"

namespace DVKBACnetAPI {

// Keys of the server option map; an absent key reads as 0.
enum ServerOptionEnum : uint32_t {
    OptionSubscribeCOV = 0,
    OptionSubscribeCOVProperty = 1,
    OptionWhoHas = 2,
    OptionIHave = 3,
    OptionConfirmedCOVNotification = 4,
    OptionUnconfirmedCOVNotification = 5,
    OptionTimeSynchronization = 6,
    OptionReserved7 = 7,
    OptionReserved8 = 8,
    OptionReadProperty = 9,
    OptionReadPropertyMultiple = 10,
    OptionWriteProperty = 11,
    OptionWritePropertyMultiple = 12,
    OptionWhoIs = 13,
    OptionCOVAnalogInput = 14,
    OptionCOVAnalogOutput = 15,
    OptionCOVAnalogValue = 16,
    OptionCOVBinaryInput = 17,
    OptionCOVBinaryOutput = 18,
    OptionCOVBinaryValue = 19,
    OptionCOVMultiStateInput = 20,
    OptionCOVMultiStateOutput = 21,
    OptionCOVMultiStateValue = 22,
};

// Server options: ServerOptionEnum key -> value.
typedef std::map<uint32_t, uint16_t> ServerOptionMap;

// Datatype of a row whose value is already-encoded application data, served
// by the host's byte-stream getter.
constexpr unsigned char kPropertyDatatypeRaw = kDatatypeProprietary;  // 254
// GetPropertyDataType without an entry.
constexpr unsigned char kPropertyDatatypeUnknown = 255;

// One property of one object type.
class CPropertyProfile {
  public:
    CPropertyProfile() : enabled(0), required(0), writable(0), datatype(0) {}
    void Set(bool isRequired, unsigned char type, bool isEnabled, bool isWritable);

    uint8_t enabled;   // 0/1
    uint8_t required;  // 0/1
    uint8_t writable;  // 0/1
    uint8_t datatype;  // application tag 0-12, or kPropertyDatatypeRaw
};

class CObjectPropertyProfile {
  public:
    // Property identifier -> row; iterates in ascending property identifier,
    // the order of ReadPropertyMultiple ALL/REQUIRED/OPTIONAL answers.
    typedef std::map<uint32_t, CPropertyProfile> PropertyMap;

    CObjectPropertyProfile();
    ~CObjectPropertyProfile();

    // Writes the type's rows (its own profile or the default one) unless the
    // type is loaded already; conditional rows are evaluated with options.
    void LoadObjectPropertyProfile(unsigned objectType, const ServerOptionMap& options);

    // Each writes the rows of one type, replacing rows of the same property.
    void InitializeAnalogInputProfile(const ServerOptionMap& options);
    void InitializeAnalogOutputProfile(const ServerOptionMap& options);
    void InitializeAnalogValueProfile(const ServerOptionMap& options);
    void InitializeBinaryInputProfile(const ServerOptionMap& options);
    void InitializeBinaryOutputProfile(const ServerOptionMap& options);
    void InitializeBinaryValueProfile(const ServerOptionMap& options);
    void InitializeDeviceProfile(const ServerOptionMap& options);
    void InitializeFileProfile(const ServerOptionMap& options);
    void InitializeMultiStateInputProfile(const ServerOptionMap& options);
    void InitializeMultiStateOutputProfile(const ServerOptionMap& options);
    void InitializeMultiStateValueProfile(const ServerOptionMap& options);
    void InitializeAccumulatorProfile(const ServerOptionMap& options);
    void InitializeBitstringValueProfile(const ServerOptionMap& options);
    void InitializeCharacterstringValueProfile(const ServerOptionMap& options);
    void InitializeIntegerValueProfile(const ServerOptionMap& options);
    void InitializePositiveIntegerValueProfile(const ServerOptionMap& options);
    // The rows every type without a profile of its own gets.
    void InitializeDefaultProfile(unsigned short objectType, const ServerOptionMap& options);

    bool IsObjectProfileLoaded(unsigned short objectType) const;
    // The type's rows; null when the type is not loaded.
    const PropertyMap* GetObjectPropertyProfile(unsigned short objectType) const;

    // The row's fields; false, 0 or null when the type is not loaded or has
    // no such row.
    bool GetPropertyEnabled(unsigned objectType, unsigned property) const;
    bool GetPropertyRequired(unsigned objectType, unsigned property) const;
    bool GetPropertyWritable(unsigned objectType, unsigned property) const;
    unsigned char GetPropertyDatatype(unsigned objectType, unsigned property) const;
    const CPropertyProfile* GetPropertyProfile(unsigned objectType, unsigned property) const;

    // On a loaded type: set the field, adding the row (all fields 0) when
    // missing.  Otherwise nothing.
    void SetEnabled(unsigned objectType, unsigned property, bool enabled);
    void SetRequired(unsigned objectType, unsigned property, bool required);
    // On an existing row of a loaded type: set the field.  Otherwise nothing.
    void SetWritable(unsigned objectType, unsigned property, bool writable);
    void SetDatatype(unsigned objectType, unsigned property, unsigned char datatype);

  private:
    void WriteRows(uint32_t objectType, uint32_t tableType, const ServerOptionMap& options);
    CPropertyProfile* FindRow(unsigned objectType, unsigned property);
    const CPropertyProfile* FindRow(unsigned objectType, unsigned property) const;
    CPropertyProfile* RowOfLoadedType(unsigned objectType, unsigned property);

    std::map<uint32_t, PropertyMap> types;
};

// Property knowledge that needs no device.
class BACnetObjectBase {
  public:
    // object-list (76), priority-array (87), state-text (110), bit-text (343),
    // whatever the type.
    static bool PropertyIsAnArray(unsigned short objectType, unsigned property);
    // The datatype table of object types 0 to 30; kPropertyDatatypeUnknown
    // outside it or without an entry.
    static unsigned char GetPropertyDataType(unsigned short objectType, unsigned property);
    // A new any-type value holding the property's default (owned by the
    // caller), or null when there is none.
    static BACnetAbstractSyntaxType* GeneratePropertyDefault(unsigned short objectType,
                                                             unsigned property);
    // polarity (84): enumerated 0 (normal); anything else null.
    static BACnetAbstractSyntaxType* GeneratePropertyDefault_BinaryInput(unsigned property);
    static BACnetAbstractSyntaxType* GeneratePropertyDefault_BinaryOutput(unsigned property);
};

// Most identifiers answered in one object-list value (device included); a
// longer list needs segmentation, which the stack does not do.
constexpr unsigned kMaxObjectListLength = 100;

class CServerObjectList {
  public:
    CServerObjectList();
    virtual ~CServerObjectList();
    CServerObjectList(const CServerObjectList&) = delete;
    CServerObjectList& operator=(const CServerObjectList&) = delete;

    // A device identifier (type 8) replaces the device identifier; any other
    // is appended as a copy, duplicates included.  0 for null, else 1.
    int Insert(const BACnetPrimitiveObjectIdentifier* identifier);
    // Removes the first listed identifier of that type and instance; the
    // device identifier stays.  1 when one was removed, else 0.
    int Remove(const BACnetPrimitiveObjectIdentifier* identifier);
    // The valid device identifier when equal, else the first equal listed
    // identifier, else null.
    const BACnetPrimitiveObjectIdentifier* Find(
        const BACnetPrimitiveObjectIdentifier* identifier) const;
    // 1 for a valid device identifier plus the listed identifiers.
    unsigned GetCount() const;
    // The object-list property value, or the element at arrayIndex (0: the
    // count) when useIndex is set; null with the failure recorded in
    // g_GlobalErrorContainer.  Owned by the caller.
    BACnetAbstractSyntaxType* GenerateList(unsigned arrayIndex, bool useIndex) const;
    // Frees the listed identifiers; the device identifier stays.
    void Reset();

    const BACnetPrimitiveObjectIdentifier& GetDeviceIdentifier() const { return deviceIdentifier; }
    // The listed identifiers in registration order.
    const std::vector<std::unique_ptr<BACnetPrimitiveObjectIdentifier>>& GetObjects() const {
        return objects;
    }

  private:
    BACnetPrimitiveObjectIdentifier deviceIdentifier;
    std::vector<std::unique_ptr<BACnetPrimitiveObjectIdentifier>> objects;
};

}  // namespace DVKBACnetAPI

#endif
