// Date and Time values (ASHRAE 135 clauses 20.2.12 and 20.2.13): four
// contents octets each, 255 meaning unspecified.  The date's year octet is
// the stored years since 1900.
#include "codec/primitives/datetime.h"

#include "codec/error_container.h"
#include "codec/primitives/primitives_private.h"
#include "codec/text_writer.h"

namespace DVKBACnetAPI {

using primitives::AbortWith;

namespace {

// The four contents octets of a date or a time: its members in wire order.
template <class Value>
using OctetFields = uint8_t Value::*const[4];

// The order of these member pointers is the order on the wire. Encode, Decode, Set and Reset all
// go through this table, so swapping two entries would change the octets sent and how received
// ones are read.
const OctetFields<BACnetPrimitiveDATE> kDateFields = {
    &BACnetPrimitiveDATE::year, &BACnetPrimitiveDATE::month, &BACnetPrimitiveDATE::day,
    &BACnetPrimitiveDATE::dayOfWeek};
const OctetFields<BACnetPrimitiveTIME> kTimeFields = {
    &BACnetPrimitiveTIME::hour, &BACnetPrimitiveTIME::minute, &BACnetPrimitiveTIME::second,
    &BACnetPrimitiveTIME::hundredths};
const unsigned char kZeroOctets[4] = {0, 0, 0, 0};

// Writes octet i to the member named by fields[i]. It neither checks ranges nor touches the valid
// flag; the callers do both as they need.
template <class Value>
void StoreOctets(Value& v, const OctetFields<Value>& fields, const unsigned char* octets) {
    for (unsigned i = 0; i < 4; ++i) v.*fields[i] = octets[i];
}

template <class Value>
void LoadOctets(const Value& v, const OctetFields<Value>& fields, unsigned char* octets) {
    for (unsigned i = 0; i < 4; ++i) octets[i] = v.*fields[i];
}

}  // namespace

// ---- Date ---------------------------------------------------------------

BACnetPrimitiveDATE::BACnetPrimitiveDATE()
    : BACnetPrimitiveBase(kDatatypeDate, false), year(0), month(0), day(0), dayOfWeek(0) {}

BACnetPrimitiveDATE::BACnetPrimitiveDATE(uint8_t y, uint8_t m, uint8_t d, uint8_t w)
    : BACnetPrimitiveDATE() {
    // When Set refuses the arguments, the object stays as the delegated constructor left it: all
    // fields zero and not valid. The result is dropped, so a caller has to look at the valid flag.
    Set(y, m, d, w);
}

BACnetPrimitiveDATE::~BACnetPrimitiveDATE() = default;

int BACnetPrimitiveDATE::Set(uint8_t y, uint8_t m, uint8_t d, uint8_t w) {
    // The tests come before any store, so a refused call leaves the old date and its valid flag
    // untouched. The year needs no test, as each octet value is a year from 1900 to 2155. Zero is
    // accepted in the other fields, while 255 is not.
    if (m >= 13 || d >= 32 || w >= 8) return 0;
    const unsigned char octets[4] = {y, m, d, w};
    StoreOctets(*this, kDateFields, octets);
    valid = true;
    return 1;
}

// Copies without range checks, so a decoded date with 255 fields survives, and copying an invalid
// date makes this one invalid too. The tag comes along, so a context-tagged source makes this
// value context-tagged as well.
int BACnetPrimitiveDATE::Set(const BACnetPrimitiveDATE& other) {
    unsigned char octets[4];
    LoadOctets(other, kDateFields, octets);
    CopyValidAndTag(other);
    StoreOctets(*this, kDateFields, octets);
    return 1;
}

void BACnetPrimitiveDATE::Reset() {
    StoreOctets(*this, kDateFields, kZeroOctets);
    BACnetPrimitiveBase::Reset();
}

uint8_t BACnetPrimitiveDATE::GetDatatype() const { return kDatatypeDate; }

unsigned short BACnetPrimitiveDATE::Encode(unsigned char* buffer, unsigned short size) {
    unsigned char octets[4];
    LoadOctets(*this, kDateFields, octets);
    // The minimum of 5 is one header octet plus the four contents octets. A longer header, as an
    // extended context tag number needs, is caught later by EncodeHeader, which checks the real
    // total.
    return EncodeValue(buffer, size, 5, octets, 4);
}

unsigned short BACnetPrimitiveDATE::Decode(const unsigned char* buffer, unsigned short size) {
    unsigned char octets[4];
    // DecodeFixedValue resets this object first and sets valid only after it has filled octets.
    // For A4 7C 01 0F 01 the header is 1 octet with length 4, the fields become 124, 1, 15, 1
    // (Monday, 15 January 2024), and 5 is returned.
    const unsigned short used =
        DecodeFixedValue(buffer, size, 4, kRejectInvalidTag, kRejectParameterOutOfRange,
                         kRejectBufferOverflow, octets);
    // On failure octets is uninitialized, so it must not be stored; the fields then keep the zeros
    // from Reset, and used equals size. Decoded fields are not range-checked, which is how 255
    // gets in.
    if (valid) StoreOctets(*this, kDateFields, octets);
    return used;
}

unsigned BACnetPrimitiveDATE::ToString(char* buffer, unsigned size) const {
    if (!valid) return TextWriter(buffer, size).Result();  // empty text
    TextWriter w(buffer, size);
    // The day of the week is not part of this test and is never printed. Year 124, month 1, day 15
    // gives "2024-01-15".
    if (year == kDateTimeUnspecified && month == kDateTimeUnspecified &&
        day == kDateTimeUnspecified)
        return w.Append("Any").Result();
    return w.Printf("%04d-%02d-%02d", 1900 + year, month, day).Result();
}

// ---- Time ---------------------------------------------------------------

BACnetPrimitiveTIME::BACnetPrimitiveTIME()
    : BACnetPrimitiveBase(kDatatypeTime, false), hour(0), minute(0), second(0), hundredths(0) {}

BACnetPrimitiveTIME::BACnetPrimitiveTIME(uint8_t h, uint8_t m, uint8_t s, uint8_t hs)
    : BACnetPrimitiveTIME() {
    Set(h, m, s, hs);
}

BACnetPrimitiveTIME::~BACnetPrimitiveTIME() = default;

int BACnetPrimitiveTIME::Set(uint8_t h, uint8_t m, uint8_t s, uint8_t hs) {
    // A refused time changes nothing, because the tests precede the store. Hour 24 passes, and
    // hundredths is stored as given.
    if (h >= 25 || m >= 60 || s >= 60) return 0;
    const unsigned char octets[4] = {h, m, s, hs};
    StoreOctets(*this, kTimeFields, octets);
    valid = true;
    return 1;
}

// Works like the date's copy: valid flag, tag and fields are taken over as they are, including 255
// fields that the four-argument Set would refuse.
int BACnetPrimitiveTIME::Set(const BACnetPrimitiveTIME& other) {
    unsigned char octets[4];
    LoadOctets(other, kTimeFields, octets);
    CopyValidAndTag(other);
    StoreOctets(*this, kTimeFields, octets);
    return 1;
}

void BACnetPrimitiveTIME::Reset() {
    StoreOctets(*this, kTimeFields, kZeroOctets);
    BACnetPrimitiveBase::Reset();
}

uint8_t BACnetPrimitiveTIME::GetDatatype() const { return kDatatypeTime; }

unsigned short BACnetPrimitiveTIME::Encode(unsigned char* buffer, unsigned short size) {
    // Unlike the date, a short buffer is an Abort 0 here.
    if (buffer == nullptr || size < 6 || !valid) return AbortWith(kAbortOther);
    unsigned char octets[4];
    LoadOctets(*this, kTimeFields, octets);
    return EncodeValue(buffer, size, 6, octets, 4);
}

unsigned short BACnetPrimitiveTIME::Decode(const unsigned char* buffer, unsigned short size) {
    unsigned char octets[4];
    // A header that cannot be used is recorded as Reject 0 here, where the date records Reject 4;
    // a wrong length and contents past the end give the same reasons as for the date.
    const unsigned short used = DecodeFixedValue(
        buffer, size, 4, kRejectOther, kRejectParameterOutOfRange, kRejectBufferOverflow, octets);
    // As for the date, octets holds data only when the decode succeeded.
    if (valid) StoreOctets(*this, kTimeFields, octets);
    return used;
}

unsigned BACnetPrimitiveTIME::ToString(char* buffer, unsigned size) const {
    if (!valid) return TextWriter(buffer, size).Result();  // empty text
    TextWriter w(buffer, size);
    // All four fields must be unspecified here, whereas the date leaves its fourth field out of
    // the test. A time of 13, 5, 9, 7 prints as "13:05:09.07".
    if (hour == kDateTimeUnspecified && minute == kDateTimeUnspecified &&
        second == kDateTimeUnspecified && hundredths == kDateTimeUnspecified)
        return w.Append("Any").Result();
    return w.Printf("%02d:%02d:%02d.%02d", hour, minute, second, hundredths).Result();
}

}  // namespace DVKBACnetAPI
