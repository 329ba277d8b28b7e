// Private to the APDU layer: the XML frame every PDU class writes and the
// ownership helper of the attached service objects.
#ifndef DVKBACNET_APDU_APDU_PRIVATE_H
#define DVKBACNET_APDU_APDU_PRIVATE_H

#include "apdu/apdu.h"
#include "codec/text_writer.h"

namespace DVKBACnetAPI {
namespace apdu {

// Octet 0 of an APDU (apdu.h): the type nibble and its flag bits.
inline uint8_t PDUTypeOf(uint8_t octet0) { return static_cast<uint8_t>(octet0 >> 4); }
inline uint8_t Bit(uint8_t octet, unsigned bit) {
    return static_cast<uint8_t>((octet >> bit) & 1u);
}

// An invalid PDU is the empty element of elementName (or of the class's own
// name); a valid one is wrapped in elementName when given, its own opening
// element and content coming from body().
template <typename Body>
unsigned PDUXML(char* buffer, unsigned size, const char* elementName, const char* tagName,
                bool isValid, Body body) {
    if (buffer == nullptr || size == 0) return 0;
    if (!isValid) return EmptyXMLTag(buffer, size, elementName, tagName);
    TextWriter w(buffer, size);
    if (elementName != nullptr) w.Printf("<%s>", elementName);
    body(w);
    if (elementName != nullptr) w.Printf("</%s>", elementName);
    return w.Result();
}

// Appends an attached object's XML; an object that writes nothing fails
// the whole text.
inline void PutObjectXML(TextWriter& w, const CBACnetBase* object, const char* elementName) {
    if (object != nullptr && w.ok() && !w.Advance(object->ToXML(w.cursor(), w.room(), elementName)))
        w.Fail();
}

inline unsigned WriteName(char* buffer, unsigned size, const char* name) {
    return TextWriter(buffer, size).Append(name).Result();
}

// Replaces an owned object, freeing the previous one.
template <typename T, typename U>
void Replace(T*& slot, U* object) {
    if (slot != object) {
        delete slot;
        slot = object;
    }
}

// The service object's encoding after a header of headerLength octets
// already written: header plus service length, 0 when the service writes
// nothing.
inline unsigned short EncodeAfterHeader(BACnetDataTypesBase* service, unsigned char* buffer,
                                        unsigned short size, unsigned short headerLength) {
    if (service == nullptr) return headerLength;
    if (size <= headerLength) return 0;
    const unsigned short n =
        service->Encode(buffer + headerLength, static_cast<unsigned short>(size - headerLength));
    return n == 0 ? 0 : static_cast<unsigned short>(headerLength + n);
}

// Octet 0 and the two octets after it: the whole Simple-ACK, Reject and
// Abort, the header of Complex-ACK and Error.  3, or 0 when it does not fit.
inline unsigned short PutThreeOctets(unsigned char* buffer, unsigned short size, uint8_t octet0,
                                     uint8_t octet1, uint8_t octet2) {
    if (buffer == nullptr || size < 3) return 0;
    buffer[0] = octet0;
    buffer[1] = octet1;
    buffer[2] = octet2;
    return 3;
}

// Decodes the service data at offset into service and attaches it to slot;
// offset plus the octets consumed, or 0 (service freed) when it does not
// decode.
template <typename T>
unsigned short DecodeService(T* service, const unsigned char* buffer, unsigned short size,
                             unsigned short offset, T*& slot) {
    const unsigned short n =
        service->Decode(buffer + offset, static_cast<unsigned short>(size - offset));
    if (n == 0) {
        delete service;
        return 0;
    }
    slot = service;
    return static_cast<unsigned short>(offset + n);
}

}  // namespace apdu
}  // namespace DVKBACnetAPI

#endif
