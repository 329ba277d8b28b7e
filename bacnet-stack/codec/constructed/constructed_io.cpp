// Bounded tag reader and member writer shared by the constructed types and
// the service codecs (constructed_private.h).
#include <cstring>

#include "codec/constructed/constructed_private.h"
#include "codec/error_container.h"

namespace DVKBACnetAPI {
namespace constructed {

// Reads and writes the tag framing for the record codecs. Decoding looks at a header with Peek,
// then consumes a frame tag or decodes a member; FrameContents measures a whole frame in advance
// so that its contents can be bounded. Encoding chains Writer calls, whose first failure turns the
// later ones into no-ops. ReadTagSlow handles the headers the inline ReadTag passes on, and
// returns a view with ok false when the header cannot be read.
TagView ReadTagSlow(const unsigned char* octets, unsigned size) {
    // The header fields read directly (the same reading as CBACnetTag::Decode,
    // without an object per peek).
    TagView v{};
    if (octets == nullptr || size == 0) return v;
    uint8_t number = 0;
    uint8_t classBit = 0;
    uint32_t lvt = 0;
    unsigned header = GetBACnetTags(octets, size, &number, &classBit, &lvt);
    if (header == 0) return v;
    bool lengthForm = false;
    if (lvt == kTagLVTExtendedLength) {
        uint8_t ok = 0;
        uint16_t extendedCount = 0;
        lvt = GetPropertyValueLengeth(octets + header, size - header, &ok, &extendedCount);
        if (!ok) return v;
        header += extendedCount;
        // Keeps an extended length of 6 or 7 from passing for a frame tag: 0D 06 is context tag 0
        // with six data octets, not an opening tag.
        lengthForm = true;
    }
    v.ok = true;
    v.number = number;
    v.context = classBit != 0;
    v.opening = v.context && !lengthForm && lvt == kTagLVTOpening;
    v.closing = v.context && !lengthForm && lvt == kTagLVTClosing;
    // A length is what the LVT says unless it marks a frame (or, for an
    // application tag, is 6 or 7 without the extended form: no length).
    v.length = (v.opening || v.closing || (!lengthForm && lvt >= kTagLVTExtendedLength)) ? 0 : lvt;
    v.header = static_cast<unsigned short>(header);
    return v;
}

// On a mismatch the position stays put, so the caller can still try another reading.
bool Reader::TakeOpening(uint8_t n) {
    const TagView t = Peek();
    if (!t.IsOpening(n)) return false;
    Skip(t.header);
    return true;
}

bool Reader::TakeClosing(uint8_t n) {
    const TagView t = Peek();
    if (!t.IsClosing(n)) return false;
    Skip(t.header);
    return true;
}

// Only looks ahead; the position does not move. For 0E 09 05 0F with n = 0 the scan starts at 1,
// steps over the two-octet value to 3, finds the closing tag at depth 0 and returns 3 - 0 - 1 = 2.
// An empty frame gives 0, which is why failure is -1.
int Reader::FrameContents(uint8_t n) const {
    const TagView open = Peek();
    if (!open.IsOpening(n)) return -1;
    unsigned p = pos_ + open.header;
    unsigned depth = 0;
    while (p < size_) {
        const TagView t = ReadTag(buffer_ + p, size_ - p);
        if (!t.ok) return -1;
        if (t.opening) {
            ++depth;
            p += t.header;
            continue;
        }
        if (t.closing) {
            if (depth == 0) return t.number == n ? static_cast<int>(p - pos_ - open.header) : -1;
            --depth;
            p += t.header;
            continue;
        }
        // An application BOOLEAN carries its value in the header.
        const unsigned contents = t.context || t.number != 1 ? t.length : 0;
        // Compared by subtraction because adding a large 32-bit length to p could wrap around and
        // pass the test.
        if (contents > size_ - p - t.header) return -1;
        p += t.header + contents;
    }
    return -1;
}

// The tag stays on the member after writing, so a later Put without a number uses it again.
void SetContext(BACnetDataTypesBase& member, uint8_t n) {
    member.tagNumber = n;
    member.tagClass = BACnetAPDUTagClass::context;
}

Writer& Writer::Put(BACnetDataTypesBase& member) {
    if (!ok_) return *this;
    const unsigned short n = member.Encode(buffer_ + used_, room());
    // Tested before used_ moves, so room() cannot wrap below zero.
    if (n == 0 || n > room()) return Fail();
    used_ = static_cast<unsigned short>(used_ + n);
    return *this;
}

Writer& Writer::Put(BACnetDataTypesBase& member, uint8_t n) {
    SetContext(member, n);
    return Put(member);
}

Writer& Writer::Frame(uint8_t n, uint32_t lvt) {
    if (!ok_) return *this;
    if (room() == 0) {
        g_GlobalErrorContainer.SetAbort(kAbortSegmentationNotSupported);
        return Fail();
    }
    const unsigned short w = SetBACnetTags(buffer_ + used_, room(), n, 1, lvt, false);
    if (w == 0) {
        g_GlobalErrorContainer.SetAbort(kAbortSegmentationNotSupported);
        return Fail();
    }
    used_ = static_cast<unsigned short>(used_ + w);
    return *this;
}

Writer& Writer::Open(uint8_t n) { return Frame(n, kTagLVTOpening); }

Writer& Writer::Close(uint8_t n) { return Frame(n, kTagLVTClosing); }

Writer& Writer::Raw(const unsigned char* octets, unsigned short length) {
    if (!ok_) return *this;
    if (length > room()) {
        g_GlobalErrorContainer.SetAbort(kAbortSegmentationNotSupported);
        return Fail();
    }
    // A zero length may come with a null pointer, which memcpy must not be given.
    if (length > 0) memcpy(buffer_ + used_, octets, length);
    used_ = static_cast<unsigned short>(used_ + length);
    return *this;
}

}  // namespace constructed
}  // namespace DVKBACnetAPI
