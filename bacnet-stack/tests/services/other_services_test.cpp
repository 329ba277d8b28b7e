// The other service codecs through their interface: the setters and
// encoders a byte case cannot reach (AtomicReadFile::Set, the enrollment
// summary encoder writing every entry, the encoders that give 0, the copy
// rules of the list acknowledgements).  Byte cases are in
// tests/data/services/{received,coded,represented}.cases.
#include <gtest/gtest.h>

#include "../codec/test_support.h"
#include "services/services.h"
#include "services_test_support.h"

using namespace DVKBACnetAPI;
using namespace codec_test;
using services_test::ExpectRoundTrip;

namespace {

// Builds service requests and acknowledgements in memory, hands them to ExpectRoundTrip with the
// octets expected, and looks at parts of their XML. Tests that fill the fields directly set valid
// themselves; AtomicReadFile goes through its own Set instead. Some codecs are expected to produce
// nothing, and those are checked for a result of 0.
class OtherServices : public CodecTest {};

TEST_F(OtherServices, AtomicReadFileSetFillsOneAccessForm) {
    BACnetPrimitiveObjectIdentifier file(10, 1);
    BACnetAtomicReadFileRequest read;
    EXPECT_EQ(read.Set(nullptr, 0, 0, 1), 0);
    // Access method 0 is stream and 1 is record; 2 is refused, as is a missing file identifier.
    EXPECT_EQ(read.Set(&file, 2, 0, 1), 0);
    ASSERT_EQ(read.Set(&file, 0, 0, 256), 1);
    // Stream access sits between tags 0E and 0F: signed start 0 (31 00), then count 256 (22 01
    // 00).
    ExpectRoundTrip(read, "C4 02 80 00 01 0E 31 00 22 01 00 0F");
    // Reusing the object shows that Set switches the form completely: only the record group, 1E to
    // 1F, is written, with start -1 as 31 FF.
    ASSERT_EQ(read.Set(&file, 1, -1, 3), 1);
    ExpectRoundTrip(read, "C4 02 80 00 01 1E 31 FF 21 03 1F");
    char xml[512];
    ASSERT_GT(read.ToXML(xml, sizeof xml, nullptr), 0u);
    EXPECT_NE(strstr(xml, "<atomic_read_file_request accessMethod='1'>"), nullptr);
}

TEST_F(OtherServices, EnrollmentSummaryEncoderWritesEveryEntry) {
    BACnetGetEnrollmentSummaryAck ack;
    for (unsigned i = 1; i <= 3; ++i) {
        std::unique_ptr<BACnetGetEnrollmentSummaryAckStack> s(
            new BACnetGetEnrollmentSummaryAckStack());
        s->objectIdentifier.Set(0, i);
        s->eventType.Set(5u);
        s->eventState.Set(0u);
        s->priority.Set(10u);
        // Only the second entry has the optional notification class, so 21 03 appears once.
        // Entries have no separator: after the priority, a C4 tag starts the next entry, while
        // another unsigned belongs to the current one.
        if (i == 2) s->notificationClass.Set(3u);
        ack.listOfEnrollmentSummaries.push_back(std::move(s));
    }
    ack.valid = true;
    ExpectRoundTrip(ack,
                    "C4 00 00 00 01 91 05 91 00 21 0A C4 00 00 00 02 91 05 91 00 21 0A 21 03 "
                    "C4 00 00 00 03 91 05 91 00 21 0A");
    BACnetGetEnrollmentSummaryAck copy;
    copy.Set(ack);
    EXPECT_TRUE(copy.isValid());
    EXPECT_TRUE(copy.listOfEnrollmentSummaries.empty());  // the list is not copied
}

TEST_F(OtherServices, EncodersThatGiveNothing) {
    unsigned char buffer[64];
    BACnetGetEventInformationAck info;
    info.valid = true;
    // Gives 0 even though valid is set, so the flag is not what holds the encoder back.
    EXPECT_EQ(info.Encode(buffer, sizeof buffer), 0);
    BACnetReadPropertyConditionalRequest rpc;
    EXPECT_EQ(rpc.Encode(buffer, sizeof buffer), 0);
    // A well-formed object identifier under context tag 0, so the 0 from Decode is not caused by
    // broken octets.
    const Octets any = Hex("0C 00 00 00 01");
    EXPECT_EQ(rpc.Decode(any.data(), static_cast<unsigned short>(any.size())), 0);
    BACnetReadRangeRequest range;
    EXPECT_EQ(range.Encode(buffer, sizeof buffer), 0);
    char xml[128];
    // The third argument names an outer element around the request; null, as in other tests,
    // leaves it out.
    ASSERT_GT(rpc.ToXML(xml, sizeof xml, "x"), 0u);
    EXPECT_STREQ(xml,
                 "<x><read_property_conditional_request></read_property_conditional_request></x>");
}

TEST_F(OtherServices, TableDrivenCopyAndEncode) {
    BACnetDeviceCommunicationControlRequest dcc;
    dcc.timeDuration.Set(60u);
    dcc.enableDisable.Set(1u);
    dcc.password.Set("pw");
    dcc.valid = true;
    // Each field has its own context tag: 60 as 09 3C, 1 as 19 01, and the password as 2B with 3
    // octets, the character set 00 before the two letters.
    ExpectRoundTrip(dcc, "09 3C 19 01 2B 00 70 77");
    BACnetDeviceCommunicationControlRequest copy;
    ASSERT_EQ(copy.Set(dcc), 1);
    EXPECT_EQ(ToHex(EncodeToOctets(copy)), "09 3C 19 01 2B 00 70 77");
    char xml[512];
    ASSERT_GT(dcc.ToXML(xml, sizeof xml, nullptr), 0u);
    EXPECT_NE(strstr(xml, "<disable>"), nullptr);

    BACnetAuthenticateRequest auth;
    auth.startEncipheredSession.Set(static_cast<unsigned char>(1));
    auth.valid = true;
    // Fields that were not set are left out, so tag 4 stands alone.
    ExpectRoundTrip(auth, "49 01");
    ASSERT_GT(auth.ToXML(xml, sizeof xml, nullptr), 0u);
    EXPECT_NE(strstr(xml, "<start_snciphered_session>"), nullptr);
}

TEST_F(OtherServices, EventNotificationWithNotificationParameters) {
    BACnetConfirmedEventNotificationRequest n;
    n.processIdentifier.Set(1u);
    n.initiatingDeviceIdentifier.Set(8, 5);
    n.eventObjectIdentifier.Set(0, 1);
    // Setting the sequence number selects that form of the time stamp, written as 19 07 inside the
    // 3E and 3F pair.
    n.timeStamp.sequenceNumber.Set(7u);
    n.notificationClass.Set(10u);
    n.priority.Set(100u);
    // Event type 5 also selects the form of the event values: they are written between 5E and 5F,
    // inside tag 12 (CE to CF).
    n.eventType.Set(5u);
    n.notifyType.Set(0u);
    n.toState.Set(3u);
    // One array element per flag. The four flags become 1A 04 80: 4 unused bits, then binary 1000
    // in the upper half.
    const unsigned char flags[] = {1, 0, 0, 0};
    n.eventValues.statusFlags.Set(flags, 4);
    n.eventValues.exceedingValue.Set(72.5f);
    n.eventValues.deadband.Set(0.5f);
    n.eventValues.exceededLimit.Set(70.0f);
    n.valid = true;
    ExpectRoundTrip(n,
                    "09 01 1C 02 00 00 05 2C 00 00 00 01 3E 19 07 3F 49 0A 59 64 69 05 89 00 "
                    "B9 03 CE 5E 0C 42 91 00 00 1A 04 80 2C 3F 00 00 00 3C 42 8C 00 00 5F CF");
    BACnetUnconfirmedEventNotificationRequest u;
    char xml[128];
    ASSERT_GT(u.ToXML(xml, sizeof xml, nullptr), 0u);
    EXPECT_STREQ(xml,
                 "<unconfirmed_event_notification_request>"
                 "</unconfirmed_event_notification_request>");
}

}  // namespace
