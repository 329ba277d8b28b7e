// The any-type container BACnetAbstractSyntaxType (ABSTRACT-SYNTAX.&Type of
// ASHRAE 135): an ordered list of shared values, each a primitive, a nested
// container (type 16) or a context-tagged value kept raw (type 254).
//
// On the wire it exists only inside a context frame: the opening tag of its
// tag number, the values, the closing tag.  A decoded container keeps its
// frame's tag number (context class).  Values are shared between containers
// set from one another and live as long as one of them holds them.
#ifndef DVKBACNET_CODEC_CONSTRUCTED_ANY_TYPE_H
#define DVKBACNET_CODEC_CONSTRUCTED_ANY_TYPE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/constructed/record_pool.h"
#include "codec/primitives/primitives.h"

namespace DVKBACnetAPI {

// Entry types beside the application tags 0 to 12.
enum : uint8_t {
    kAnyTypeNested = 16,
    kAnyTypeRaw = kDatatypeProprietary,  // 254
};

// Containers nested below the outer frame at most; a deeper opening tag
// fails the decode.
constexpr unsigned kMaxAnyTypeNesting = 8;

struct BACnetAbstractSyntaxTypeDataType {
    std::shared_ptr<BACnetPrimitiveBase> value;  // may be empty: skipped
    uint8_t type;
};

// The entry list.  Most containers hold one value: a list of one entry takes
// its room from the per-thread pool rather than the heap.
using BACnetAbstractSyntaxTypeList =
    std::vector<BACnetAbstractSyntaxTypeDataType,
                constructed::PoolAllocator<BACnetAbstractSyntaxTypeDataType>>;

class BACnetAbstractSyntaxType : public BACnetPrimitiveBase {
  public:
    BACnetAbstractSyntaxType();
    BACnetAbstractSyntaxType(BACnetPrimitiveBase* value, unsigned char type);
    BACnetAbstractSyntaxType(const BACnetAbstractSyntaxType& other);  // shares
    BACnetAbstractSyntaxType& operator=(const BACnetAbstractSyntaxType& other);
    ~BACnetAbstractSyntaxType() override;

    // Empties the list; invalid, tag 0, application class.
    void Reset() override;
    bool isValid() const override;
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;  // "abstract_syntax_type"
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
    // Positioned on the frame's opening tag.  Returns the octets consumed, 0
    // for a malformed frame or a value that fails (its Reject stands).
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;
    unsigned ToString(char* buffer, unsigned size) const override;
    uint8_t GetDatatype() const override;  // GetType(0)

    // Takes ownership; marks every value and the container valid.
    int Insert(BACnetPrimitiveBase* value, unsigned char type);
    int InsertCopy(const BACnetPrimitiveBase* value, unsigned char type);
    int Set(BACnetPrimitiveBase* value, unsigned index);
    int SetCopy(const BACnetPrimitiveBase* value, unsigned char type, unsigned index);
    int Set(const BACnetAbstractSyntaxType* other);
    int Set(const BACnetAbstractSyntaxType& other);
    // Fresh copies of every value (nested containers copied in depth).
    int CopyFrom(const BACnetAbstractSyntaxType& other);

    unsigned GetCount() const;
    unsigned char GetType(unsigned index) const;
    bool CheckGet(unsigned char type, unsigned index) const;
    BACnetPrimitiveBase* Get(unsigned index) const;

    BACnetPrimitiveNULL* GetBACnetPrimitiveNULL(unsigned index) const;
    BACnetPrimitiveBOOL* GetBACnetPrimitiveBOOL(unsigned index) const;
    BACnetPrimitiveUINT* GetBACnetPrimitiveUINT(unsigned index) const;
    BACnetPrimitiveINT* GetBACnetPrimitiveINT(unsigned index) const;
    BACnetPrimitiveREAL* GetBACnetPrimitiveREAL(unsigned index) const;
    BACnetPrimitiveDOUBLE* GetBACnetPrimitiveDOUBLE(unsigned index) const;
    BACnetPrimitiveOctSTRING* GetBACnetPrimitiveOctSTRING(unsigned index) const;
    BACnetPrimitiveCharSTRING* GetBACnetPrimitiveCharSTRING(unsigned index) const;
    BACnetPrimitiveBitSTRING* GetBACnetPrimitiveBitSTRING(unsigned index) const;
    BACnetPrimitiveENUM* GetBACnetPrimitiveENUM(unsigned index) const;
    BACnetPrimitiveDATE* GetBACnetPrimitiveDATE(unsigned index) const;
    BACnetPrimitiveTIME* GetBACnetPrimitiveTIME(unsigned index) const;
    BACnetPrimitiveObjectIdentifier* GetBACnetPrimitiveObjectIdentifier(unsigned index) const;
    BACnetPrimitiveProprietaryByteStream* GetBACnetPrimitiveProprietaryByteStream(
        unsigned index) const;

    // A new, empty primitive of application tag 0 to 12; null otherwise.
    static BACnetPrimitiveBase* ObjectFactoryPrimitive(unsigned char type);
    // A new copy of value as the class of type (0-12, 254, 16); null when
    // the value is not of that class.
    static BACnetPrimitiveBase* CopyPrimitive(const BACnetPrimitiveBase* value, unsigned char type);

    void SetValid(bool state);
    // The first value named by the property it belongs to.
    unsigned ToEnumeratedString(char* buffer, unsigned size, unsigned propertyIdentifier) const;

    BACnetAbstractSyntaxTypeList elements;

  private:
    unsigned short DecodeFrame(const unsigned char* buffer, unsigned short size, unsigned depth);
    unsigned WriteXML(char* buffer, unsigned size) const;
};

}  // namespace DVKBACnetAPI

#endif
