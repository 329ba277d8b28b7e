// Interface tests of the APDU classes, their factories and the
// CBACnetAPIClient builders that the probe's case files cannot reach
// (object arguments, ownership, the invoke-id counter).
#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "../codec/test_support.h"
#include "apdu/api_client.h"

using namespace DVKBACnetAPI;
using codec_test::Hex;
using codec_test::Octets;
using codec_test::ToHex;

namespace {

// Drives the APDU classes and the client builders, comparing their output with exact octets, XML
// text and return values. ApduTest covers factories, setters, decoding and XML. ClientTest adds a
// client and an output buffer, and there the invoke id in an expected header depends on the calls
// made earlier in the same test. Many calls pass objects on to a new owner, so a leak or double
// free shows only when the tests run with ASan, while the assertions check what the caller may
// still read.
class ApduTest : public codec_test::CodecTest {};

// typeid compares the exact dynamic class, so an object of a class derived from T fails, where
// dynamic_cast would accept it. The null test comes first because typeid on a dereferenced null
// pointer throws. Every instantiation has the same signature, which lets the tables below hold
// them as plain function pointers.
template <typename T>
bool Is(const CBACnetBase* object) {
    return object != nullptr && typeid(*object) == typeid(T);
}

TEST_F(ApduTest, ObjectFactoryGivesOneClassPerTypeAndNothingAbove7) {
    const struct {
        unsigned short type;
        bool (*is)(const CBACnetBase*);
    } rows[] = {
        {0, Is<CBACnetConfirmedRequestPDU>}, {1, Is<CBACnetUnconfirmedRequestPDU>},
        {2, Is<CBACnetSimpleAckPDU>},        {3, Is<CBACnetComplexAckPDU>},
        {4, Is<CBACnetSegmentAckPDU>},       {5, Is<CBACnetErrorPDU>},
        {6, Is<CBACnetRejectPDU>},           {7, Is<CBACnetAbortPDU>},
    };
    for (const auto& row : rows) {
        // The factory hands over ownership, so the pointer goes straight into a unique_ptr.
        std::unique_ptr<CBACnetPDUBase> pdu(CBACnetPDUBase::ObjectFactory(row.type));
        EXPECT_TRUE(row.is(pdu.get())) << row.type;
        EXPECT_EQ(pdu->pduType, row.type);
        // A new PDU knows its type at once but is not valid until it is set or decoded.
        EXPECT_FALSE(pdu->isValid());
    }
    // 16 is here to catch masking: cut to four bits it would be 0 and wrongly give a confirmed
    // request.
    for (unsigned short type : {8, 9, 15, 16, 255})
        EXPECT_EQ(CBACnetPDUBase::ObjectFactory(type), nullptr) << type;
}

TEST_F(ApduTest, ServiceFactoriesCoverTheirChoices) {
    // The factory is part of the row because the same choice means different classes: 12 gives a
    // request from the confirmed factory and an acknowledgement from the ack factory. Ack choices
    // 13 and 14 share one class.
    const struct {
        BACnetDataTypesBase* (*factory)(unsigned char);
        unsigned char choice;
        bool (*is)(const CBACnetBase*);
    } rows[] = {
        {CBACnetConfirmedRequestPDU::ServiceObjectFactory, 1,
         Is<BACnetConfirmedCOVNotificationRequest>},
        {CBACnetConfirmedRequestPDU::ServiceObjectFactory, 5, Is<BACnetSubscribeCOVRequest>},
        {CBACnetConfirmedRequestPDU::ServiceObjectFactory, 12, Is<BACnetReadPropertyRequest>},
        {CBACnetConfirmedRequestPDU::ServiceObjectFactory, 14,
         Is<BACnetReadPropertyMultipleRequest>},
        {CBACnetConfirmedRequestPDU::ServiceObjectFactory, 15, Is<BACnetWritePropertyRequest>},
        {CBACnetConfirmedRequestPDU::ServiceObjectFactory, 16,
         Is<BACnetWritePropertyMultipleRequest>},
        {CBACnetConfirmedRequestPDU::ServiceObjectFactory, 28,
         Is<BACnetSubscribeCOVPropertyRequest>},
        {CBACnetUnconfirmedRequestPDU::ServiceObjectFactory, 0, Is<BACnetIAmRequest>},
        {CBACnetUnconfirmedRequestPDU::ServiceObjectFactory, 1, Is<BACnetIHaveRequest>},
        {CBACnetUnconfirmedRequestPDU::ServiceObjectFactory, 2,
         Is<BACnetUnconfirmedCOVNotificationRequest>},
        {CBACnetUnconfirmedRequestPDU::ServiceObjectFactory, 3,
         Is<BACnetUnconfirmedEventNotificationRequest>},
        {CBACnetUnconfirmedRequestPDU::ServiceObjectFactory, 4,
         Is<BACnetUnconfirmedPrivateTransferRequest>},
        {CBACnetUnconfirmedRequestPDU::ServiceObjectFactory, 5, Is<BACnetUnconfirmedTextMessage>},
        {CBACnetUnconfirmedRequestPDU::ServiceObjectFactory, 6,
         Is<BACnetTimeSynchronizationRequest>},
        {CBACnetUnconfirmedRequestPDU::ServiceObjectFactory, 7, Is<BACnetWhoHasRequest>},
        {CBACnetUnconfirmedRequestPDU::ServiceObjectFactory, 8, Is<BACnetWhoIsRequest>},
        {CBACnetComplexAckPDU::ServiceAckObjectFactorty, 3, Is<BACnetGetAlarmSummaryAck>},
        {CBACnetComplexAckPDU::ServiceAckObjectFactorty, 4, Is<BACnetGetEnrollmentSummaryAck>},
        {CBACnetComplexAckPDU::ServiceAckObjectFactorty, 12, Is<BACnetReadPropertyAck>},
        {CBACnetComplexAckPDU::ServiceAckObjectFactorty, 13, Is<BACnetReadPropertyConditionalAck>},
        {CBACnetComplexAckPDU::ServiceAckObjectFactorty, 14, Is<BACnetReadPropertyConditionalAck>},
        {CBACnetComplexAckPDU::ServiceAckObjectFactorty, 26, Is<BACnetReadRangeAck>},
        {CBACnetComplexAckPDU::ServiceAckObjectFactorty, 29, Is<BACnetGetEventInformationAck>},
    };
    for (const auto& row : rows) {
        std::unique_ptr<BACnetDataTypesBase> service(row.factory(row.choice));
        // The cast makes a failure print the choice as a number and not as a character.
        EXPECT_TRUE(row.is(service.get())) << static_cast<int>(row.choice);
    }
    // 13 and 29 must give null here although the ack factory has classes for both.
    for (unsigned char choice : {0, 2, 13, 17, 29, 255})
        EXPECT_EQ(CBACnetConfirmedRequestPDU::ServiceObjectFactory(choice), nullptr);
    for (unsigned char choice : {9, 10, 255})
        EXPECT_EQ(CBACnetUnconfirmedRequestPDU::ServiceObjectFactory(choice), nullptr);
    // 15 has a request class but no ack class, as WriteProperty is answered with a simple ack.
    for (unsigned char choice : {0, 15, 255})
        EXPECT_EQ(CBACnetComplexAckPDU::ServiceAckObjectFactorty(choice), nullptr);
}

TEST_F(ApduTest, ResetGivesTheDefaultsOfEachClass) {
    CBACnetConfirmedRequestPDU request;
    EXPECT_EQ(request.maxAPDULengthAccepted, 5);
    EXPECT_EQ(request.invokeID, 1);
    EXPECT_EQ(request.serviceRequest, nullptr);
    // The PDU takes over the new service object. Invoke id 9 differs from the default 1, so the
    // later check proves that Reset restored it.
    ASSERT_EQ(request.Set(9, 12, new BACnetReadPropertyRequest), 1);
    request.Reset();
    EXPECT_FALSE(request.isValid());
    EXPECT_EQ(request.invokeID, 1);
    EXPECT_EQ(request.serviceRequest, nullptr);  // freed (ASan checks the leak)
}

TEST_F(ApduTest, SetRulesOfTheRequestPDUs) {
    CBACnetConfirmedRequestPDU confirmed;
    // A confirmed request needs a service object, while the unconfirmed one below accepts null for
    // choice 8.
    EXPECT_EQ(confirmed.Set(3, 12, nullptr), 0);
    EXPECT_FALSE(confirmed.isValid());
    EXPECT_EQ(confirmed.Set(3, 12, new BACnetReadPropertyRequest), 1);
    // The first service object has no other owner, so this call must free it.
    EXPECT_EQ(confirmed.Set(4, 12, new BACnetReadPropertyRequest), 1);  // replaces
    EXPECT_EQ(confirmed.invokeID, 4);
    unsigned char out[8];
    // The header takes four octets (type, maximum length, invoke id, choice), so 3 is one too few.
    EXPECT_EQ(confirmed.Encode(out, 3), 0);  // below the header

    CBACnetUnconfirmedRequestPDU unconfirmed;
    EXPECT_EQ(unconfirmed.Set(8, nullptr), 1);  // a Who-Is without range
    EXPECT_TRUE(unconfirmed.isValid());
    // Type 1 in the upper four bits gives 10, then comes choice 8. With no service object nothing
    // follows.
    EXPECT_EQ(ToHex(out, unconfirmed.Encode(out, sizeof out)), "10 08");
}

TEST_F(ApduTest, ErrorSetTakesOnlyAValidError) {
    CBACnetErrorPDU pdu;
    BACnetError invalid;
    EXPECT_EQ(pdu.Set(1, 15, nullptr), 0);
    // The refused error lives on the stack, so the PDU must not keep its address; it would later
    // delete it.
    EXPECT_EQ(pdu.Set(1, 15, &invalid), 0);
    EXPECT_EQ(pdu.error, nullptr);
    unsigned char out[32];
    EXPECT_EQ(pdu.Encode(out, sizeof out), 0);
    ASSERT_EQ(pdu.Set(1, 15, new BACnetError(2, 40)), 1);
    // 50 is type 5 in the upper four bits, followed by invoke id 1 and choice 15 (0F). The class 2
    // and code 40 (28) follow as enumerated values.
    EXPECT_EQ(ToHex(out, pdu.Encode(out, sizeof out)), "50 01 0F 91 02 91 28");

    CBACnetWritePropertyMulitpleErrorPDU wpm;
    // The seven octets are the plain error encoded just above, which this class does not accept.
    EXPECT_EQ(wpm.Decode(out, 7), 0);
    auto* body = new BACnetWritePropertyMultipleError;
    const BACnetError error(2, 40);
    BACnetObjectPropertyReference reference;
    reference.objectIdentifier.Set(2, 1);
    reference.propertyIdentifier.Set(85);
    reference.valid = true;
    // error and reference stay with the test. Only body is on the heap, because wpm takes it over
    // in the next call.
    ASSERT_EQ(body->Set(&error, &reference), 1);
    ASSERT_EQ(wpm.Set(3, 16, body), 1);
    EXPECT_EQ(ToHex(out, wpm.Encode(out, sizeof out)),
              "50 03 10 0E 91 02 91 28 0F 1E 0C 00 80 00 01 19 55 1F");
    // The full message has 18 octets, so 17 lacks room only for the last closing tag. Encode must
    // return 0 and not a shortened length.
    EXPECT_EQ(wpm.Encode(out, 17), 0);
    char xml[1024];
    ASSERT_GT(wpm.ToXML(xml, sizeof xml, nullptr), 0u);
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the XML open.
    EXPECT_EQ(std::string(xml).rfind("<error_pdu original_invoke_id='03' error_choice='10'>"
                                     "<write_property_multiple_error>",
                                     0),
              0u)
        << xml;
}

TEST_F(ApduTest, CopySetsTakeTheValidFlagOnly) {
    CBACnetRejectPDU a, b;
    a.Set(7, 9);
    // b starts with other numbers than its defaults, so the zeros below show that the copy cleared
    // them and did not merely skip them.
    b.Set(1, 1);
    b.Set(a);
    EXPECT_TRUE(b.isValid());
    EXPECT_EQ(b.originalInvokeID, 0);
    EXPECT_EQ(b.rejectReason, 0);

    CBACnetComplexAckPDU ack, copy;
    ack.Set(5, 12, new BACnetReadPropertyAck);
    // If the copy shared the pointer, both PDUs would delete the same object at the end of the
    // test; it must hold null.
    copy.Set(ack);
    EXPECT_TRUE(copy.isValid());
    EXPECT_EQ(copy.serviceAck, nullptr);
    EXPECT_EQ(copy.originalInvokeID, 0);

    CBACnetErrorPDU error, errorCopy;
    errorCopy.Set(error);
    EXPECT_FALSE(errorCopy.isValid());
}

TEST_F(ApduTest, RejectTexts) {
    CBACnetRejectPDU pdu;
    pdu.Set(1, 9);
    char text[128];
    ASSERT_GT(pdu.ToString(text, sizeof text), 0u);
    EXPECT_STREQ(text, "Reject: unrecognized_service");
    // Null with a size, and a buffer with size 0, are tried apart because each needs its own
    // guard.
    EXPECT_EQ(pdu.ToString(nullptr, 10), 0u);
    EXPECT_EQ(pdu.ToString(text, 0), 0u);
    EXPECT_GT(pdu.FullDescription(text, sizeof text), 0u);
}

TEST_F(ApduTest, XMLOfInvalidPDUsAndElementNames) {
    char xml[512];
    CBACnetAbortPDU abort;
    // For an invalid PDU the given name replaces the PDU's own tag, leaving one empty element.
    // Once abort is valid, the given name becomes an outer element around the PDU's own.
    ASSERT_GT(abort.ToXML(xml, sizeof xml, "pdu"), 0u);
    EXPECT_STREQ(xml, "<pdu/>");
    ASSERT_GT(abort.ToXML(xml, sizeof xml, nullptr), 0u);
    EXPECT_STREQ(xml, "<abort_pdu/>");
    abort.Set(1, 2, 3);
    ASSERT_GT(abort.ToXML(xml, sizeof xml, "pdu"), 0u);
    EXPECT_STREQ(xml,
                 "<pdu><abort_pdu server='01' original_invoke_id='02' abort_reason='03' /></pdu>");
    EXPECT_EQ(abort.ToXML(xml, 20, nullptr), 0u);  // does not fit
    EXPECT_EQ(abort.ToXML(nullptr, 20, nullptr), 0u);

    char name[32];
    const struct {
        unsigned short type;
        const char* name;
    } names[] = {{0, "confirmed_request_pdu"},
                 {1, "unconfirmed_request_pdu"},
                 {2, "simple_ack_pdu"},
                 {3, "complex_ack_pdu"},
                 {4, "segment_ack_pdu"},
                 {5, "error_pdu"},
                 {6, "reject_pdu"},
                 {7, "abort_pdu"}};
    for (const auto& row : names) {
        std::unique_ptr<CBACnetPDUBase> pdu(CBACnetPDUBase::ObjectFactory(row.type));
        ASSERT_GT(pdu->GetXMLTagName(name, sizeof name), 0u);
        EXPECT_STREQ(name, row.name);
    }
    // The object factory returns the plain error class for type 5, so this one is built directly.
    // It shares the tag name error_pdu.
    CBACnetWritePropertyMulitpleErrorPDU wpm;
    wpm.GetXMLTagName(name, sizeof name);
    EXPECT_STREQ(name, "error_pdu");
}

TEST_F(ApduTest, DecodeFreesAnEarlierServiceObject) {
    CBACnetConfirmedRequestPDU pdu;
    // Type 0, maximum length code 05, invoke id 1 and choice 12 (0C), then the object identifier
    // 0,1 and property 85 (55).
    const Octets rp = Hex("00 05 01 0C 0C 00 00 00 01 19 55");
    ASSERT_EQ(pdu.Decode(rp.data(), static_cast<unsigned short>(rp.size())), rp.size());
    ASSERT_NE(pdu.serviceRequest, nullptr);
    // The choice octet is missing, so no new service object can be made. The earlier one must
    // still go, or the failed PDU would offer old data.
    const Octets cut = Hex("00 05 01");
    EXPECT_EQ(pdu.Decode(cut.data(), static_cast<unsigned short>(cut.size())), 0);
    EXPECT_EQ(pdu.serviceRequest, nullptr);
    EXPECT_FALSE(pdu.isValid());
    EXPECT_EQ(pdu.Decode(nullptr, 4), 0);
}

// --- CBACnetAPIClient ----------------------------------------------------

class ClientTest : public ApduTest {
  protected:
    CBACnetAPIClient client;
    // As large as the client's own limit, so sizeof out never sets a tighter bound than the client
    // does.
    unsigned char out[1476];
    // Reads out, so the builder has to run first, which it does when its call is the argument. A
    // length of 0 gives a dash, so a failed build cannot pass on octets left from an earlier one.
    std::string Built(unsigned short n) const { return n ? ToHex(out, n) : "-"; }
};

TEST_F(ClientTest, MaxAPDULengths) {
    EXPECT_EQ(client.GetMaxAPDULengthAccepted(), 1476);
    // The result is the smaller of the argument and the client's limit: 480 stays, while 1497 and
    // 65535 both come down to 1476.
    EXPECT_EQ(client.GetMaxAPDULength(480), 480);
    EXPECT_EQ(client.GetMaxAPDULength(1497), 1476);
    EXPECT_EQ(client.GetMaxAPDULength(65535), 1476);
}

TEST_F(ClientTest, InvokeIdsCountFromZeroWrapAndResetAndAreSpentOnFailure) {
    BACnetPrimitiveObjectIdentifier object(0, 1);
    // 300 calls pass the end of the one-octet id: call 256 carries 0 again and the last, 299,
    // carries 43. The failed call after the loop therefore takes 44.
    for (unsigned i = 0; i < 300; ++i) {
        ASSERT_GT(client.ReadProperty(out, sizeof out, &object, 85, 0, 0), 0);
        ASSERT_EQ(out[2], i % 256) << i;
    }
    EXPECT_EQ(client.ReadProperty(out, 6, &object, 85, 0, 0), 0);  // does not fit, id 44 spent
    client.ReadProperty(out, sizeof out, &object, 85, 0, 0);
    EXPECT_EQ(out[2], 45);
    client.Reset();
    client.SubscribeCOV(out, sizeof out, 1, &object, 0, 60);
    EXPECT_EQ(out[2], 0);
    // A request that cannot be set spends nothing.
    EXPECT_EQ(client.ReadProperty(out, sizeof out, nullptr, 85, 0, 0), 0);
    // SubscribeCOV used id 0, so 1 here proves that the refused call in between took none. It also
    // shows that different services share one counter.
    client.CancelSubscribeCOV(out, sizeof out, 1, &object);
    EXPECT_EQ(out[2], 1);
}

TEST_F(ClientTest, NullOrEmptyBuffers) {
    BACnetPrimitiveObjectIdentifier object(8, 5);
    EXPECT_EQ(client.ReadProperty(nullptr, 100, &object, 85, 0, 0), 0);
    EXPECT_EQ(client.ReadProperty(out, 0, &object, 85, 0, 0), 0);
    EXPECT_EQ(client.IAM(nullptr, 100, &object, 5, 1476, false), 0);
    EXPECT_EQ(client.IAM(out, sizeof out, nullptr, 5, 1476, false), 0);
    EXPECT_EQ(client.WhoIs(nullptr, 10, 0, 4194303), 0);
    EXPECT_EQ(client.SimpleAck(nullptr, 10, 1, 15), 0);
    // Two octets cannot hold the three-octet header of an error PDU.
    EXPECT_EQ(client.Error(out, 2, 1, 15, 2, 40), 0);
    EXPECT_EQ(client.RegisterForeignDevice(nullptr, 10, 60), 0);
}

TEST_F(ClientTest, IAmAnnouncesAtMostTheOwnLimitAndSuppressWritesNothing) {
    BACnetPrimitiveObjectIdentifier device(8, 1234);
    // A marker: if it is still there afterwards, the suppressed call wrote nothing to the buffer.
    out[0] = 0xEE;
    EXPECT_EQ(client.IAM(out, sizeof out, &device, 5, 1476, true), 0);
    EXPECT_EQ(out[0], 0xEE);
    // 1497 is lowered to 1476, which is 05C4 and needs two octets (22 05 C4). Type 8 with instance
    // 1234 gives 02 00 04 D2.
    EXPECT_EQ(Built(client.IAM(out, sizeof out, &device, 5, 1497, false)),
              "10 00 C4 02 00 04 D2 22 05 C4 91 03 21 05");
    // 50 is below the limit and goes out as given, in one octet (21 32).
    EXPECT_EQ(Built(client.IAM(out, sizeof out, &device, 5, 50, false)),
              "10 00 C4 02 00 04 D2 21 32 91 03 21 05");
}

TEST_F(ClientTest, WritePropertyCopiesTheValueAndRefusesAnEmptyOne) {
    BACnetPrimitiveObjectIdentifier object(2, 1);
    BACnetAbstractSyntaxType empty;
    // Neither refused call spends an invoke id, as the third octet of the message built below is
    // still 00.
    EXPECT_EQ(client.WriteProperty(out, sizeof out, &object, 85, &empty, 16), 0);
    EXPECT_EQ(client.WriteProperty(out, sizeof out, &object, 85, nullptr, 16), 0);
    BACnetAbstractSyntaxType value;
    // Insert takes over the new REAL. 21.5 is 41 AC 00 00 as a float, and priority 16 becomes 49
    // 10.
    value.Insert(new BACnetPrimitiveREAL(21.5f), kDatatypeReal);
    EXPECT_EQ(Built(client.WriteProperty(out, sizeof out, &object, 85, &value, 16)),
              "00 05 00 0F 0C 00 80 00 01 19 55 3E 44 41 AC 00 00 3F 49 10");
    EXPECT_EQ(value.GetCount(), 1u);  // still the caller's
}

TEST_F(ClientTest, ReadPropertyMultipleInAscendingObjectOrder) {
    std::map<BACnetPrimitiveObjectIdentifier, std::list<unsigned>> map;
    // Put in first but expected second, because the map sorts by object identifier and 0,3 comes
    // before 2,1. The properties keep their list order, 85 (55) before 77 (4D).
    map[BACnetPrimitiveObjectIdentifier(2, 1)] = {85, 77};
    map[BACnetPrimitiveObjectIdentifier(0, 3)] = {0x10055};  // cut to 16 bits: 0x0055
    EXPECT_EQ(Built(client.ReadPropertyMultiple(out, sizeof out, map)),
              "00 05 00 0E 0C 00 00 00 03 1E 09 55 1F 0C 00 80 00 01 1E 09 55 09 4D 1F");
    // The overload for one object gives the same layout; its invoke id is 01 because the map call
    // used 00.
    BACnetPrimitiveObjectIdentifier object(8, 7);
    EXPECT_EQ(Built(client.ReadPropertyMultiple(out, sizeof out, &object, 76)),
              "00 05 01 0E 0C 02 00 00 07 1E 09 4C 1F");
    EXPECT_EQ(client.ReadPropertyMultiple(out, sizeof out, nullptr, 76), 0);
    EXPECT_EQ(client.ReadPropertyMultiple(out, sizeof out, {}), 0);
}

TEST_F(ClientTest, WritePropertyMultipleKeepsEachObjectsValuesInOrder) {
    BACnetPrimitiveObjectIdentifier object(2, 1);
    BACnetAbstractSyntaxType real;
    real.Insert(new BACnetPrimitiveREAL(1.0f), kDatatypeReal);
    BACnetPropertyValue first, second;
    first.Set(85, &real);
    second.Set(77, &real);
    // The keys are pointers, so the map sorts by address and not by identifier. With a single real
    // object the expected text does not depend on that order, and the list alone puts 85 before
    // 77.
    std::map<BACnetPrimitiveObjectIdentifier*, std::list<BACnetPropertyValue*>> map;
    map[&object] = {&first, &second};
    map[nullptr] = {&first};  // skipped
    EXPECT_EQ(
        Built(client.WritePropertyMultiple(out, sizeof out, map)),
        "00 05 00 10 0C 00 80 00 01 1E 09 55 2E 44 3F 80 00 00 2F 09 4D 2E 44 3F 80 00 00 2F 1F");
    EXPECT_EQ(client.WritePropertyMultiple(out, sizeof out, {}), 0);
}

TEST_F(ClientTest, CovNotificationsLeaveTheValuesWithTheCaller) {
    BACnetPrimitiveObjectIdentifier device(8, 1), object(2, 1);
    BACnetAbstractSyntaxType real;
    real.Insert(new BACnetPrimitiveREAL(1.0f), kDatatypeReal);
    BACnetPropertyValue value;
    value.Set(85, &real);
    // The vector holds plain pointers to a local, so a builder that freed its values would break
    // the second call.
    const std::vector<BACnetPropertyValue*> values = {&value};
    // Both services carry the same parameters, so one text serves for both. Process 18 is 12, 60
    // seconds is 3C, and 4E and 4F enclose the values. Only the headers differ: the unconfirmed
    // one has no invoke id.
    const std::string body =
        "09 12 1C 02 00 00 01 2C 00 80 00 01 39 3C 4E 09 55 2E 44 3F 80 00 00 2F 4F";
    EXPECT_EQ(
        Built(client.ConfirmedCOVNotification(out, sizeof out, 18, &device, &object, 60, values)),
        "00 05 00 01 " + body);
    EXPECT_EQ(
        Built(client.UnconfirmedCOVNotification(out, sizeof out, 18, &device, &object, 60, values)),
        "10 02 " + body);
    EXPECT_TRUE(value.isValid());
    EXPECT_EQ(client.UnconfirmedCOVNotification(out, sizeof out, 18, nullptr, &object, 60, values),
              0);
}

TEST_F(ClientTest, TimeSynchronizationNeedsValidDateAndTime) {
    // The octets follow in argument order: 126, 12, 19 and 6 become 7E 0C 13 06 behind tag A4, and
    // the time follows behind B4.
    BACnetPrimitiveDATE date(126, 12, 19, 6);
    BACnetPrimitiveTIME time(6, 30, 0, 0);
    EXPECT_EQ(Built(client.TimeSynchronization(out, sizeof out, &date, &time)),
              "10 06 A4 7E 0C 13 06 B4 06 1E 00 00");
    // A default-constructed time is not valid, so it must be refused even though the pointer is
    // good.
    BACnetPrimitiveTIME invalid;
    EXPECT_EQ(client.TimeSynchronization(out, sizeof out, &date, &invalid), 0);
    EXPECT_EQ(client.TimeSynchronization(out, sizeof out, nullptr, &time), 0);
}

TEST_F(ClientTest, IHaveLeavesItsArguments) {
    BACnetPrimitiveObjectIdentifier device(8, 1), object(2, 1);
    // Encoded as 74 00 41 56 31: the length 4 counts the character set octet and the three
    // letters.
    BACnetPrimitiveCharSTRING name("AV1");
    EXPECT_EQ(Built(client.IHAVE(out, sizeof out, &device, &object, &name)),
              "10 01 C4 02 00 00 01 C4 00 80 00 01 74 00 41 56 31");
    EXPECT_EQ(client.IHAVE(out, sizeof out, &device, &object, nullptr), 0);
}

TEST_F(ClientTest, WhoHasFreesItsArgumentsOnlyOnSuccess) {
    // These are on the heap because a successful WhoHas deletes its arguments; locals would not
    // survive that.
    auto* object = new BACnetPrimitiveObjectIdentifier(2, 1);
    auto* name = new BACnetPrimitiveCharSTRING("AV1");
    EXPECT_EQ(client.WhoHas(out, 2, object, name, 0, 4194303), 0);  // stays with the caller
    // A low limit above the high one is refused, and ownership stays with the test.
    EXPECT_EQ(client.WhoHas(out, sizeof out, object, name, 5, 4), 0);
    // Reading the object after two failed calls would trip ASan if either had freed it.
    EXPECT_EQ(object->GetInstanceNumber(), 1u);
    // The object wins; both are freed (ASan reports a double free or leak).
    EXPECT_EQ(Built(client.WhoHas(out, sizeof out, object, name, 0, 4194303)),
              "10 07 2C 00 80 00 01");
    // A new name is needed, since the last call freed the old one although only the object was
    // sent. The range 1 to 10 appears as 09 01 19 0A, while the full range before it was left out.
    auto* byName = new BACnetPrimitiveCharSTRING("AV1");
    EXPECT_EQ(Built(client.WhoHas(out, sizeof out, nullptr, byName, 1, 10)),
              "10 07 09 01 19 0A 3C 00 41 56 31");
    EXPECT_EQ(client.WhoHas(out, sizeof out, nullptr, nullptr, 0, 4194303), 0);
}

TEST_F(ClientTest, ReadPropertyAckWithAndWithoutIndex) {
    BACnetPrimitiveObjectIdentifier object(0, 1);
    BACnetAbstractSyntaxType value;
    value.Insert(new BACnetPrimitiveREAL(42.0f), kDatatypeReal);
    // Has no value, so it is not valid and the index is left out of the message.
    BACnetPrimitiveUINT noIndex;
    EXPECT_EQ(Built(client.ReadPropertyAck(out, sizeof out, 9, &object, 85, &noIndex, &value)),
              "30 09 0C 0C 00 00 00 01 19 55 3E 44 42 28 00 00 3F");
    // Index 2 appears as 29 02, between the property (19 57) and the value.
    BACnetPrimitiveUINT index(2);
    EXPECT_EQ(Built(client.ReadPropertyAck(out, sizeof out, 9, &object, 87, &index, &value)),
              "30 09 0C 0C 00 00 00 01 19 57 29 02 3E 44 42 28 00 00 3F");
    EXPECT_EQ(client.ReadPropertyAck(out, sizeof out, 9, &object, 85, nullptr, nullptr), 0);
    // The whole message has 17 octets. Ten hold just the header, object and property, so the value
    // no longer fits.
    EXPECT_EQ(client.ReadPropertyAck(out, 10, 9, &object, 85, nullptr, &value), 0);
}

TEST_F(ClientTest, ReadPropertyMultipleAckKeepsTheCallersList) {
    BACnetReadPropertyConditionalAck results;
    // A list without results is refused before anything is added to it.
    EXPECT_EQ(client.ReadPropertyMultipleAck(out, sizeof out, 3, &results), 0);
    // Ownership runs upwards: the element goes to result and result to results, which is a local
    // and frees them all. The test must not delete any of them.
    auto* result = new BACnetReadAccessResult;
    result->SetObjectIdentifier(new BACnetPrimitiveObjectIdentifier(0, 1));
    auto* element = new BACnetReadAccessResultStack;
    element->propertyIdentifier.Set(85);
    // With kind 0 the value is written, enclosed by 4E and 4F in the expected octets.
    element->resultKind = 0;
    element->value.Insert(new BACnetPrimitiveREAL(42.0f), kDatatypeReal);
    result->Insert(element);
    results.Insert(result);
    EXPECT_EQ(Built(client.ReadPropertyMultipleAck(out, sizeof out, 3, &results)),
              "30 03 0E 0C 00 00 00 01 1E 29 55 4E 44 42 28 00 00 4F 1F");
    // The builder only borrows the list, so the result must still be in it after encoding.
    ASSERT_EQ(results.listOfReadAccessResults.size(), 1u);
    EXPECT_EQ(client.ReadPropertyMultipleAck(out, sizeof out, 3, nullptr), 0);
}

}  // namespace
