// Private to the constructed types and the service codecs: a bounded reader
// of tag headers and a bounded writer of members, so that every record codec
// states only its layout.
//
// Neither records anything itself except the writer's Abort 4 for an
// opening or closing tag that does not fit; member codecs record their own.
#ifndef DVKBACNET_CODEC_CONSTRUCTED_PRIVATE_H
#define DVKBACNET_CODEC_CONSTRUCTED_PRIVATE_H

#include <cstdint>

#include "codec/base.h"
#include "codec/primitives/primitive_base.h"
#include "codec/tag.h"
#include "codec/text_writer.h"
#include "codec/xml.h"

namespace DVKBACnetAPI {
namespace constructed {

// One tag header as seen at a position.
struct TagView {
    bool ok;  // the header could be read within the input
    uint8_t number;
    bool context;
    bool opening;           // context, LVT 6
    bool closing;           // context, LVT 7
    uint32_t length;        // data length (0 for opening/closing tags)
    unsigned short header;  // octets of the header
    bool Is(uint8_t n, bool isContext = true) const {
        return ok && number == n && context == isContext;
    }
    bool IsValue(uint8_t n) const { return Is(n) && !opening && !closing; }
    bool IsOpening(uint8_t n) const { return Is(n) && opening; }
    bool IsClosing(uint8_t n) const { return Is(n) && closing; }
};

TagView ReadTagSlow(const unsigned char* octets, unsigned size);

// The common one-octet header (tag number below 15, LVT below 5 or a
// context frame) read in place; everything else by ReadTagSlow.
inline TagView ReadTag(const unsigned char* octets, unsigned size) {
    if (octets != nullptr && size > 0) {
        const unsigned char first = octets[0];
        const uint8_t number = first >> 4;
        const uint32_t lvt = first & 0x07;
        const bool context = (first & 0x08) != 0;
        if (number < 15 &&
            (lvt < kTagLVTExtendedLength || (context && lvt > kTagLVTExtendedLength))) {
            TagView v{};
            v.ok = true;
            v.number = number;
            v.context = context;
            v.opening = context && lvt == kTagLVTOpening;
            v.closing = context && lvt == kTagLVTClosing;
            v.length = lvt < kTagLVTExtendedLength ? lvt : 0;
            v.header = 1;
            return v;
        }
    }
    return ReadTagSlow(octets, size);
}

// Reading position over one input; never reads past size.
class Reader {
  public:
    Reader(const unsigned char* buffer, unsigned short size)
        : buffer_(buffer), size_(size), pos_(0) {}
    bool AtEnd() const { return pos_ >= size_; }
    unsigned short pos() const { return pos_; }
    unsigned short left() const { return static_cast<unsigned short>(size_ - pos_); }
    const unsigned char* here() const { return buffer_ + pos_; }
    TagView Peek() const { return AtEnd() ? TagView{} : ReadTag(here(), left()); }
    // Steps over a tag header (opening or closing tags, skipped headers).
    void Skip(unsigned short octets) {
        pos_ = static_cast<unsigned short>(pos_ + (octets < left() ? octets : left()));
    }
    // Decodes member from here; true when it decoded valid within the input.
    // Templates, so that a member of a known class is decoded without a
    // virtual call.
    template <typename Member>
    bool Take(Member& member) {
        return TakeWithin(member, left());
    }
    // Same, within the next `limit` octets only.
    template <typename Member>
    bool TakeWithin(Member& member, unsigned short limit) {
        if (AtEnd() || limit == 0 || limit > left()) return false;
        const unsigned short n = member.Decode(here(), limit);
        if (n == 0 || n > limit || !member.isValid()) return false;
        pos_ = static_cast<unsigned short>(pos_ + n);
        return true;
    }
    // Consumes the opening or closing tag n when it is next.
    bool TakeOpening(uint8_t n);
    bool TakeClosing(uint8_t n);
    // With the opening tag n next: the octets between it and its matching
    // closing tag (nested frames counted), or -1 when the frame does not
    // close within the input or a header cannot be read.
    int FrameContents(uint8_t n) const;

  private:
    const unsigned char* buffer_;
    unsigned short size_;
    unsigned short pos_;
};

// Writing position over one output.  The first failing part fails the rest;
// Result() is the octets written, or 0 after a failure.
class Writer {
  public:
    Writer(unsigned char* buffer, unsigned short size)
        : buffer_(buffer), size_(size), used_(0), ok_(buffer != nullptr && size > 0) {}
    bool ok() const { return ok_; }
    unsigned short used() const { return used_; }
    unsigned short room() const { return static_cast<unsigned short>(size_ - used_); }
    // The member with its own tag (application class, or as set).
    Writer& Put(BACnetDataTypesBase& member);
    // The member under context tag n.
    Writer& Put(BACnetDataTypesBase& member, uint8_t n);
    Writer& Open(uint8_t n);
    Writer& Close(uint8_t n);
    Writer& Raw(const unsigned char* octets, unsigned short length);
    Writer& Fail() {
        ok_ = false;
        return *this;
    }
    unsigned short Result() const { return ok_ ? used_ : 0; }

  private:
    Writer& Frame(uint8_t n, uint32_t lvt);
    unsigned char* buffer_;
    unsigned short size_;
    unsigned short used_;
    bool ok_;
};

// A property identifier under context tag n, then its array index under
// n + 1 when it has one: the property reference every record and service
// that names a property carries.
inline Writer& PutPropertyReference(Writer& w, BACnetDataTypesBase& property,
                                    BACnetDataTypesBase& arrayIndex, uint8_t n) {
    w.Put(property, n);
    if (arrayIndex.isValid()) w.Put(arrayIndex, static_cast<uint8_t>(n + 1));
    return w;
}

// Sets the member's context tag n.
void SetContext(BACnetDataTypesBase& member, uint8_t n);

// Copies the head (valid flag, tag number and class) of a record.
inline void CopyHead(BACnetDataTypesBase& to, const BACnetDataTypesBase& from) {
    to.valid = from.valid;
    to.tagNumber = from.tagNumber;
    to.tagClass = from.tagClass;
}

// Makes a primitive member application-tagged (its own datatype).
inline void SetApplication(BACnetPrimitiveBase& value) {
    value.tagClass = BACnetAPDUTagClass::application;
    value.tagNumber = value.GetDatatype();
}

// Appends a text a member's ToString wrote at the writer's cursor (n
// characters); 0 fails the writer.
inline void PutText(TextWriter& w, unsigned n) {
    if (w.ok() && !w.Advance(n)) w.Fail();
}

// Appends the member's XML form under elementName (null: its own form).
inline void PutXML(TextWriter& w, const CBACnetBase& member, const char* elementName) {
    if (w.ok() && !w.Advance(member.ToXML(w.cursor(), w.room(), elementName))) w.Fail();
}

// The XML form of a record: the empty element when invalid, else the
// opening tags of elementName (when given) and typeName, what members()
// appends to the writer, and the closing tags.
template <typename Members>
unsigned RecordXML(char* buffer, unsigned size, const char* elementName, const char* typeName,
                   bool isValid, Members members) {
    if (buffer == nullptr || size == 0) return 0;
    if (!isValid) return EmptyXMLTag(buffer, size, elementName, typeName);
    TextWriter w(buffer, size);
    if (elementName != nullptr) w.Printf("<%s>", elementName);
    w.Printf("<%s>", typeName);
    members(w);
    w.Printf("</%s>", typeName);
    if (elementName != nullptr) w.Printf("</%s>", elementName);
    return w.Result();
}

// Writes name into buffer (GetXMLTagName of the records and services).
inline unsigned WriteTagName(char* buffer, unsigned size, const char* name) {
    return TextWriter(buffer, size).Append(name).Result();
}

}  // namespace constructed
}  // namespace DVKBACnetAPI

// Copy construction and assignment through Set, for every record class.
#define DVKBACNET_RECORD_COPY(Class)                           \
    Class::Class(const Class& other) : Class() { Set(other); } \
    Class& Class::operator=(const Class& other) {              \
        if (this != &other) Set(other);                        \
        return *this;                                          \
    }                                                          \
    Class::~Class() = default;

#endif
