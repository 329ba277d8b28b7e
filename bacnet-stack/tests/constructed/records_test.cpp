// The property, access and recipient records built through their setters:
// their encodings, a decode of that encoding into a fresh record and its
// re-encoding (byte-identical), and the setters' own rules.  Decoder byte
// cases are in tests/data/constructed/.
#include <gtest/gtest.h>

#include "../codec/test_support.h"
#include "codec/constructed/constructed.h"

using namespace DVKBACnetAPI;
using namespace codec_test;

namespace {

// Compares the encodings of the composite records with literal octets and proves that the decoder
// accepts what the encoder wrote. Each test fills a record through setters and hands it to
// ExpectRoundTrip, which encodes, decodes into a new object and encodes again. The remaining
// checks cover what the octets do not show: shared or copied members, repeated inserts, size
// limits and records that may hold only one of several choices. ExpectRoundTrip also demands an
// empty error container, so a test must clear an error it provoked before calling it.
class Records : public CodecTest {};

// Encodes built, checks the octets, decodes them into a fresh T and checks
// that it encodes to the same octets again.
template <typename T>
void ExpectRoundTrip(T& built, const char* hex, const Octets& wrapBefore = {},
                     const Octets& wrapAfter = {}) {
    const Octets encoded = EncodeToOctets(built);
    EXPECT_EQ(ToHex(encoded), hex);
    // Some decoders read a frame that their own encoder does not write. The wrap octets supply it
    // for decoding only; they count in the returned length but are absent from the compared hex.
    Octets input = wrapBefore;
    input.insert(input.end(), encoded.begin(), encoded.end());
    input.insert(input.end(), wrapAfter.begin(), wrapAfter.end());
    T decoded;
    EXPECT_EQ(decoded.Decode(input.data(), static_cast<unsigned short>(input.size())),
              input.size());
    EXPECT_TRUE(decoded.isValid());
    EXPECT_EQ(ToHex(EncodeToOctets(decoded)), hex);
    EXPECT_EQ(Held(), kNothing);
}

TEST_F(Records, PropertyValueWithIndexAndPriority) {
    BACnetAbstractSyntaxType value(new BACnetPrimitiveREAL(72.5f), kDatatypeReal);
    BACnetPropertyValue pv;
    // The arguments appear in order as tags 0 to 3: property 85 (55), index 2, the framed value,
    // and priority 8.
    ASSERT_EQ(pv.Set(85, 2, &value, 8), 1);
    EXPECT_EQ(pv.GetPriority(), 8);
    EXPECT_EQ(pv.value.Get(0), value.Get(0));  // shared
    ExpectRoundTrip(pv, "09 55 19 02 2E 44 42 91 00 00 2F 39 08");
    BACnetPropertyValue plain;
    plain.Set(85, &value);
    // Without a priority the getter gives -1.
    EXPECT_EQ(plain.GetPriority(), -1);
    EXPECT_EQ(plain.Set(85, nullptr), 0);
}

TEST_F(Records, PropertyReferenceWithArrayIndex) {
    BACnetPropertyReference ref;
    ref.Set(85);
    ref.propertyArrayIndex.Set(3u);
    ExpectRoundTrip(ref, "09 55 19 03");
}

TEST_F(Records, ObjectAndDeviceReferences) {
    BACnetObjectPropertyReference ref;
    ref.objectIdentifier.Set(0, 1);
    ref.propertyIdentifier.Set(85u);
    // An object identifier keeps the type in the upper 10 bits and the instance in the lower 22.
    // The property has tag 1 here, whereas a plain property reference gives it tag 0.
    ExpectRoundTrip(ref, "0C 00 00 00 01 19 55");
    char text[128];
    ASSERT_GT(ref.ToString(text, sizeof text), 0u);
    EXPECT_STREQ(text, "(analog_input (1),present_value(85))");

    BACnetDeviceObjectPropertyReference dev;
    dev.objectIdentifier.Set(0, 1);
    dev.propertyIdentifier.Set(85u);
    dev.propertyArrayIndex.Set(2u);
    // Type 8 shifted left by 22 is 02 00 00 00; adding instance 5 gives the 02 00 00 05 that
    // follows tag 3.
    dev.deviceIdentifier.Set(8, 5);
    ExpectRoundTrip(dev, "0C 00 00 00 01 19 55 29 02 3C 02 00 00 05");
}

TEST_F(Records, ReadAccessSpecificationInsertsEachPropertyOnce) {
    BACnetReadAccessSpecification entry;
    unsigned char buffer[32];
    EXPECT_EQ(entry.Encode(buffer, sizeof buffer), 0);  // empty list
    entry.objectIdentifier.Set(0, 1);
    EXPECT_EQ(entry.Insert(85), 1);
    EXPECT_EQ(entry.Insert(77), 1);
    // Repeating a property returns 1 like a real insert, so the result does not tell whether the
    // list grew; the size stays 2.
    EXPECT_EQ(entry.Insert(85), 1);
    EXPECT_EQ(entry.listOfPropertyReferences.size(), 2u);
    ExpectRoundTrip(entry, "0C 00 00 00 01 1E 09 55 09 4D 1F");

    BACnetReadAccessSpecification copy(entry);
    EXPECT_EQ(copy.listOfPropertyReferences.size(), 2u);
    // The copy has reference objects of its own, so changing one record's list does not reach the
    // other.
    EXPECT_NE(copy.listOfPropertyReferences[0].get(), entry.listOfPropertyReferences[0].get());
}

TEST_F(Records, ReadAccessSpecificationBudget) {
    // The input lists three properties: 85, 77 and 78. A limit of 2 makes the whole decode fail
    // with Abort(4), while a limit of 3 accepts it, so the limit itself is still allowed.
    const Octets in = Hex("0C 00 00 00 01 1E 09 55 09 4D 09 4E 1F");
    BACnetReadAccessSpecification entry;
    entry.maxPropertyReferences = 2;
    EXPECT_EQ(entry.Decode(in.data(), static_cast<unsigned short>(in.size())), 0);
    EXPECT_EQ(Held(), Abort(4));
    g_GlobalErrorContainer.Clear();
    entry.maxPropertyReferences = 3;
    EXPECT_EQ(entry.Decode(in.data(), static_cast<unsigned short>(in.size())), in.size());
    EXPECT_TRUE(entry.isValid());
}

TEST_F(Records, WriteAccessSpecificationDropsASecondValueForAProperty) {
    BACnetAbstractSyntaxType a(new BACnetPrimitiveREAL(72.5f), kDatatypeReal);
    BACnetAbstractSyntaxType b(new BACnetPrimitiveREAL(1.0f), kDatatypeReal);
    BACnetPropertyValue first;
    first.Set(85, &a);
    first.SetPriority(8);
    BACnetPropertyValue second;
    second.Set(85, &b);
    BACnetWriteAccessSpecification entry;
    entry.objectIdentifier.Set(2, 1);
    EXPECT_EQ(entry.Insert(nullptr), 0);
    EXPECT_EQ(entry.Insert(&first), 1);
    // The first value wins: this call returns 1, yet the encoding below still holds 72.5 and
    // priority 8, not 1.0.
    EXPECT_EQ(entry.Insert(&second), 1);
    ASSERT_EQ(entry.listOfProperties.size(), 1u);
    EXPECT_NE(entry.listOfProperties[0]->value.Get(0), a.Get(0));  // a copy
    ExpectRoundTrip(entry, "0C 00 80 00 01 1E 09 55 2E 44 42 91 00 00 2F 39 08 1F");
}

TEST_F(Records, WritePropertyMultipleErrorAndError) {
    BACnetError error(2, 40);
    char text[128];
    ASSERT_GT(error.ToString(text, sizeof text), 0u);
    EXPECT_STREQ(text, "Error: property (2) code: write_access_denied (40)");
    EXPECT_GT(error.FullDescription(text, sizeof text), 0u);
    // Class and code are application-tagged enumerations: 91 is tag 9 with length 1, and 40 is 28
    // in hex.
    ExpectRoundTrip(error, "91 02 91 28");

    BACnetObjectPropertyReference ref;
    ref.objectIdentifier.Set(2, 1);
    ref.propertyIdentifier.Set(85u);
    BACnetWritePropertyMultipleError wpm;
    EXPECT_EQ(wpm.Set(nullptr, &ref), 0);
    ASSERT_EQ(wpm.Set(&error, &ref), 1);
    // The error is framed by tag 0 and the reference to the failed property by tag 1.
    ExpectRoundTrip(wpm, "0E 91 02 91 28 0F 1E 0C 00 80 00 01 19 55 1F");
}

TEST_F(Records, CovSubscriptionFromItsSetter) {
    BACnetRecipientProcess rp;
    rp.recipient.device.Set(8, 5);
    rp.processIdentifier.Set(1u);
    BACnetObjectPropertyReference ref;
    ref.objectIdentifier.Set(0, 1);
    ref.propertyIdentifier.Set(85u);
    BACnetCOVSubscription sub;
    // The 0 becomes 29 00 and the 300 becomes 3A 01 2C, as 1 * 256 + 44 = 300. A null increment
    // leaves out tag 4.
    ASSERT_EQ(sub.Set(&rp, &ref, 0, 300, nullptr), 1);
    ExpectRoundTrip(sub,
                    "0E 0E 0C 02 00 00 05 0F 19 01 0F 1E 0C 00 00 00 01 19 55 1F 29 00 3A 01 2C");
    BACnetPrimitiveREAL increment(0.5f);
    // Setting the same subscription again replaces its content; the octets stay the same except
    // for the increment 0.5, appended as 4C 3F 00 00 00.
    ASSERT_EQ(sub.Set(&rp, &ref, 0, 300, &increment), 1);
    ExpectRoundTrip(sub,
                    "0E 0E 0C 02 00 00 05 0F 19 01 0F 1E 0C 00 00 00 01 19 55 1F 29 00 3A 01 2C "
                    "4C 3F 00 00 00");
}

TEST_F(Records, RecipientWithBothChoicesIsInvalid) {
    BACnetRecipient r;
    r.device.Set(8, 5);
    const unsigned char mac[] = {0xC0, 0xA8, 0x01, 0x0A, 0xBA, 0xC0};
    // Device and address are alternatives. With both set, the recipient is invalid and Encode
    // returns 0 instead of picking one.
    ASSERT_EQ(r.address.Set(BACnetPrimitiveUINT(0), BACnetPrimitiveOctSTRING(mac, 6)), 1);
    EXPECT_FALSE(r.isValid());
    unsigned char buffer[32];
    EXPECT_EQ(r.Encode(buffer, sizeof buffer), 0);
    // With the device gone the address is the only choice and is framed by tag 1. The 6-octet MAC
    // is written as 65 06, because a length above 4 takes an octet of its own.
    r.device.Reset();
    EXPECT_TRUE(r.isValid());
    // The recipient is read from the frame of the field that holds it.
    ExpectRoundTrip(r, "1E 21 00 65 06 C0 A8 01 0A BA C0 1F", Hex("0E"), Hex("0F"));
    char text[64];
    ASSERT_GT(r.address.ToString(text, sizeof text), 0u);
    EXPECT_STREQ(text, "(0,C0-A8-01-0A-BA-C0)");
}

TEST_F(Records, TimeStampForms) {
    BACnetTimeStamp ts;
    unsigned char buffer[32];
    // No form has been chosen yet, so there is nothing to encode.
    EXPECT_EQ(ts.Encode(buffer, sizeof buffer), 0);
    ts.sequenceNumber.Set(7u);
    ExpectRoundTrip(ts, "19 07");
    // A second object is used because a time stamp carries one form. Date and time go inside tag
    // 2: 7A 0C 13 01 is 122, 12, 19, 1 and 0A 1E is 10:30.
    BACnetTimeStamp dt;
    ASSERT_EQ(
        dt.dateTime.Set(BACnetPrimitiveDATE(122, 12, 19, 1), BACnetPrimitiveTIME(10, 30, 0, 0)), 1);
    ExpectRoundTrip(dt, "2E A4 7A 0C 13 01 B4 0A 1E 00 00 2F");
}

TEST_F(Records, NotificationParametersWriteTheStandardProduction) {
    BACnetNotificationParameters p;
    // The caller supplies the outer tag; 12 in the context class gives the enclosing CE and CF.
    p.tagNumber = 12;
    p.tagClass = BACnetAPDUTagClass::context;
    unsigned char buffer[64];
    EXPECT_EQ(p.Encode(buffer, sizeof buffer), 0);  // nothing present
    const unsigned char flags[] = {0, 0, 0, 0};
    p.statusFlags.Set(flags, 4);
    const unsigned char bits[] = {1, 0};
    p.changedBits.Set(bits, 2);
    p.changedValue.Set(72.5f);
    // Alternative 2 is the 2E to 2F frame. Within it the new value is 1C 42 91 00 00, and the
    // status flags are 1A 04 00, where 04 counts the unused bits after four zero flags.
    EXPECT_EQ(p.GetAlternative(), 2);
    // Change-of-value carries one new value: the REAL when both are set.
    ExpectRoundTrip(p, "CE 2E 0E 1C 42 91 00 00 0F 1A 04 00 2F CF");

    BACnetNotificationParameters ext;
    ext.tagNumber = 12;
    ext.tagClass = BACnetAPDUTagClass::context;
    ext.vendorIdentifier.Set(5u);
    ext.extendedEventType.Set(1u);
    // Alternative 9 is written with vendor 5 and event type 1. No parameters were added, so their
    // list appears as the empty pair 2E 2F.
    ExpectRoundTrip(ext, "CE 9E 09 05 19 01 2E 2F 9F CF");
}

}  // namespace
