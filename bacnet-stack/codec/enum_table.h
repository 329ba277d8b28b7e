// Name tables of the enumeration classes and the lookups over them.
//
// Every enumeration, bit-name and static name class of the stack pairs its
// values with a constant table of {value, name} rows ended by a row whose name
// is null. This header of the codec declares the row type, every table
// (defined in enum_tables_gen.cpp, generated from tools/enumgen/) and the few
// lookups the classes share: value to name, name to value, bit names and
// bounded text writes. It sits below the primitives and the enumeration
// classes (codec/enums/) so that the primitive values and the failure
// records can name a value without reaching up to the classes. Lookups are linear scans from the
// first row; nothing is cached and nothing is recorded in the error container. Texts are written
// with the codec's TextWriter: never past size, NUL-terminated, 0 when they do not fit.
#ifndef DVKBACNET_CODEC_ENUM_TABLE_H
#define DVKBACNET_CODEC_ENUM_TABLE_H

namespace DVKBACnetAPI {

namespace enumtab {

struct EnumRow {
    unsigned int value;
    const char* name;
};

// Texts of values and bits that have no row.
extern const char kUnknownValueText[];        // "Not an ASHRAE defined value"
extern const char kUnknownValueNumberText[];  // the same with " (%d)"
extern const char kUnknownBitText[];          // "unknown"

const EnumRow* FindRowByValue(const EnumRow* rows, unsigned int value);

// Value to name; without a row the unknown-value text (with the number when
// withNumber is set). 0 for a null buffer, size 0 or a name that does not fit.
unsigned WriteValueName(const EnumRow* rows, unsigned int value, char* buffer, unsigned int size,
                        bool withNumber);

// Common name-to-value rule: the first row whose name occurs anywhere in
// text; fallback for a null text or no match.
unsigned int FindValueBySubstring(const EnumRow* rows, const char* text, unsigned int fallback);

// Exact comparison of the whole text with each name; false when none equals.
bool FindValueExact(const EnumRow* rows, const char* text, unsigned int* value);

// Bit name of the bit-name classes: the row's name copied with its NUL
// (returns length + 1; 0 when it does not fit), or "unknown" (returns its
// length) for a bit without a row.
unsigned WriteBitName(const EnumRow* rows, unsigned int bit, char* buffer, unsigned int size);

// Object type names: the row's name, or "ashrae_reserved_object_type_%d"
// (below 128) or "proprietary_object_type_%d" for a type without a row.
// 0 for a null buffer, size 0 or a name that does not fit.
extern const char kReservedObjectTypeText[];     // "ashrae_reserved_object_type"
extern const char kProprietaryObjectTypeText[];  // "proprietary_object_type"
unsigned WriteObjectTypeName(unsigned int value, char* buffer, unsigned int size);

// Number of named rows of a table.
unsigned int RowCount(const EnumRow* rows);

// The tables.
extern const EnumRow kAbortReasonRows[];
extern const EnumRow kAPDUTagClassRows[];
extern const EnumRow kAPDUTypeRows[];
extern const EnumRow kApplicationDatatypeRows[];
extern const EnumRow kApplicationDatatypeXMLRows[];
extern const EnumRow kConfirmedServiceChoiceRows[];
extern const EnumRow kDaysOfWeekRows[];
extern const EnumRow kDeviceStatusRows[];
extern const EnumRow kEngineeringUnitsRows[];
extern const EnumRow kErrorChoiceRows[];
extern const EnumRow kErrorClassRows[];
extern const EnumRow kErrorCodeRows[];
extern const EnumRow kEventStateRows[];
extern const EnumRow kEventTransitionBitsRows[];
extern const EnumRow kEventTypeRows[];
extern const EnumRow kFileAccessMethodRows[];
extern const EnumRow kLifeSafetyModeRows[];
extern const EnumRow kLifeSafetyOperationRows[];
extern const EnumRow kLifeSafetyStateRows[];
extern const EnumRow kLimitEnableRows[];
extern const EnumRow kLogStatusRows[];
extern const EnumRow kMaintenanceRows[];
extern const EnumRow kNotifyTypeRows[];
extern const EnumRow kObjectTypeRows[];
extern const EnumRow kPDURows[];
extern const EnumRow kPolarityRows[];
extern const EnumRow kProgramErrorRows[];
extern const EnumRow kPropertyIdentifierRows[];
extern const EnumRow kPropertyStatesRows[];
extern const EnumRow kRejectReasonRows[];
extern const EnumRow kReliabilityRows[];
extern const EnumRow kResultFlagsRows[];
extern const EnumRow kSegmentationRows[];
extern const EnumRow kServiceAckChoiceRows[];
extern const EnumRow kServicesSupportedRows[];
extern const EnumRow kSilencedStateRows[];
extern const EnumRow kStatusFlagsRows[];
extern const EnumRow kUnconfirmedServiceChoiceRows[];
extern const EnumRow kVendorIDRows[];
extern const EnumRow kVTClassRows[];

}  // namespace enumtab
}  // namespace DVKBACnetAPI

#endif
