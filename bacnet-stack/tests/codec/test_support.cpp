// Helpers shared by the codec tests: hex conversion of octet strings, the
// record held by the error container as (kind, reason), and a factory of
// primitive values by kind for the table-driven cases.
#include "test_support.h"

#include <cctype>
#include <cstdio>
#include <ostream>

#include "codec/exceptions.h"

using namespace DVKBACnetAPI;

namespace codec_test {

// Converts between hex text and octets, and gives the tests a uniform way to create values, encode
// them and look at errors. A test typically builds decoder input with Hex, or runs EncodeToOctets
// and compares the result through ToHex with a literal. Held reads the global error container
// without clearing it, so a test that provokes several errors has to clear the container between
// them. Kind ties the factory to the name table: Make switches on it, while KindName uses its
// numeric value as an index.
Octets Hex(const std::string& text) {
    Octets out;
    std::string digits;
    for (char c : text) {
        // isxdigit is undefined for negative arguments, which a plain char can hold, hence the
        // cast.
        if (isxdigit(static_cast<unsigned char>(c))) digits += c;
    }
    // Digits pair up regardless of blanks, so "210a" and "21 0a" give the same two octets; a last
    // unpaired digit is dropped.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const unsigned char* octets, size_t length) {
    std::string out;
    char part[4];
    for (size_t i = 0; i < length; ++i) {
        // Only octets after the first get a leading blank, so the text equals a literal such as
        // "21 05". The longest part is three characters plus the terminator, which fills the array
        // of 4.
        snprintf(part, sizeof part, i ? " %02X" : "%02X", octets[i]);
        out += part;
    }
    return out;
}

Record Held() {
    const GlobalErrorContainer& c = g_GlobalErrorContainer;
    // The reason stays -1 unless the item is an abort or a reject; dynamic_cast of a null item
    // gives null, so an empty container falls through both branches.
    Record r{c.kind, -1};
    if (auto* a = dynamic_cast<ExceptionBACnetAbort*>(c.item))
        r.reason = a->reason;
    else if (auto* j = dynamic_cast<ExceptionBACnetReject*>(c.item))
        r.reason = j->reason;
    // Kind and item must agree.
    EXPECT_EQ(c.kind == 0, c.item == nullptr);
    return r;
}

std::ostream& operator<<(std::ostream& os, const Record& r) {
    static const char* const kKinds[] = {"none", "abort", "reject", "error"};
    os << (r.kind >= 0 && r.kind <= 3 ? kKinds[r.kind] : "?");
    if (r.reason >= 0) os << " " << r.reason;
    return os;
}

const char* KindName(Kind kind) {
    // The order must follow the enumerators of Kind, since the value is used as an index without a
    // range check.
    static const char* const kNames[] = {"NULL",
                                         "BOOL",
                                         "UINT",
                                         "INT",
                                         "REAL",
                                         "DOUBLE",
                                         "OctSTRING",
                                         "CharSTRING",
                                         "BitSTRING",
                                         "ENUM",
                                         "DATE",
                                         "TIME",
                                         "ObjectIdentifier",
                                         "ProprietaryByteStream"};
    return kNames[static_cast<int>(kind)];
}

std::unique_ptr<BACnetPrimitiveBase> Make(Kind kind) {
    switch (kind) {
        case Kind::Null:
            return std::make_unique<BACnetPrimitiveNULL>();
        case Kind::Bool:
            return std::make_unique<BACnetPrimitiveBOOL>();
        case Kind::Uint:
            return std::make_unique<BACnetPrimitiveUINT>();
        case Kind::Int:
            return std::make_unique<BACnetPrimitiveINT>();
        case Kind::Real:
            return std::make_unique<BACnetPrimitiveREAL>();
        case Kind::Double:
            return std::make_unique<BACnetPrimitiveDOUBLE>();
        case Kind::Oct:
            return std::make_unique<BACnetPrimitiveOctSTRING>();
        case Kind::Char:
            return std::make_unique<BACnetPrimitiveCharSTRING>();
        case Kind::Bit:
            return std::make_unique<BACnetPrimitiveBitSTRING>();
        case Kind::Enum:
            return std::make_unique<BACnetPrimitiveENUM>();
        case Kind::Date:
            return std::make_unique<BACnetPrimitiveDATE>();
        case Kind::Time:
            return std::make_unique<BACnetPrimitiveTIME>();
        case Kind::ObjectId:
            return std::make_unique<BACnetPrimitiveObjectIdentifier>();
        case Kind::Stream:
            return std::make_unique<BACnetPrimitiveProprietaryByteStream>();
    }
    return nullptr;
}

Octets EncodeToOctets(BACnetDataTypesBase& value, unsigned short size) {
    // The 0xEE fill makes an octet that Encode counts but does not write show up as EE instead of
    // a plausible 00.
    Octets buffer(size, 0xEE);
    const unsigned short n = value.Encode(buffer.data(), size);
    // An encoder that returns 0 yields an empty vector.
    buffer.resize(n);
    return buffer;
}

}  // namespace codec_test
