// A service codec described by a table of its parameters: the base of the
// service classes whose parameters are a plain sequence of context- or
// application-tagged members (most of the other service codecs).
//
// Each parameter row names the member, how it is tagged (context [n],
// application, a record inside the frame [n], or a member that writes its
// own frame [n]), whether it is optional and its XML element name.  The
// encoder writes the rows in order, optional ones only when present; the
// decoder reads context parameters in any order (a repeat overwrites, a
// closing tag ends the decode) or application parameters in row order.
#ifndef DVKBACNET_SERVICES_SEQUENCE_SERVICE_H
#define DVKBACNET_SERVICES_SEQUENCE_SERVICE_H

#include <cstdint>
#include <vector>

#include "codec/constructed/constructed.h"

namespace DVKBACnetAPI {

class BACnetSequenceService : public BACnetDataTypesBase {
  public:
    ~BACnetSequenceService() override;
    void Reset() override;
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;

  protected:
    enum class Tagging : uint8_t {
        kContext,      // [n] value
        kApplication,  // application tag n (the member's datatype)
        kFramed,       // [n]{ record }
        kSelfFramed,   // the member writes and reads its frame [n]
        kAddress,      // a BACnetAddress without frame (application members)
    };
    struct Parameter {
        Tagging tagging;
        uint8_t tag;
        BACnetDataTypesBase* member;
        bool optional;
        const char* xmlName;  // null: the member's own form
    };
    BACnetSequenceService();
    // The rows of this class, in layout order.
    virtual std::vector<Parameter> Parameters() = 0;
    std::vector<Parameter> Parameters() const {
        return const_cast<BACnetSequenceService*>(this)->Parameters();
    }
    // Whether a closing tag at the outer level ends the decode (else it is
    // stepped over).
    virtual bool ClosingEndsDecode() const { return true; }
    // Copies the head and every member of other (same class).
    int CopyParameters(const BACnetSequenceService& other);
    // When set, a failed decode records a Reject (4 for a tag that cannot
    // be read, is not context or has no row; 0 otherwise) and returns the
    // whole input length.
    bool rejects_ = false;

  private:
    unsigned short Fail(uint8_t reason, unsigned short size);
};

}  // namespace DVKBACnetAPI

#endif
