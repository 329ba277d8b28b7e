// Interface tests of the link and network layers that the probe's case
// files cannot reach: the BVLL setters, the foreign-device table, the NPDU
// setters and getters, and the parser's getters and state.
#include "network/link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../codec/test_support.h"
#include "datalink/forwarded_origin.h"

using namespace DVKBACnetAPI;
using codec_test::Hex;
using codec_test::Octets;
using codec_test::ToHex;

namespace {

// Each test gets its own buffer and compares encodings as spaced hex text. The buffer keeps what
// earlier calls in the same test wrote, so octets should be read only up to the length the latest
// call returned.
class BACnetLinkTest : public codec_test::CodecTest {
  protected:
    unsigned char out[1600];
    // Gives "-" when Encode returns 0, so a refused encoding cannot be mistaken for text. The size
    // must stay within the 1600 octets of the buffer, as Encode is told nothing else about its
    // real extent.
    std::string Encoded(CBACnetBase& object, unsigned short size = 1600) {
        const unsigned short n = object.Encode(out, size);
        return n ? ToHex(out, n) : "-";
    }
};

// --- BACnetVirtualLinkLayer ---------------------------------------------

TEST_F(BACnetLinkTest, HeaderSettersAndEncode) {
    // One object goes through all the setters, so a setter must also replace the function, length
    // and payload left by the one before it.
    BACnetVirtualLinkLayer bvll;
    // The argument is the length of the whole datagram, the 4-octet header included, and goes out
    // as given: 17 becomes 00 11.
    bvll.SetOriginalUnicastNPDU(17);
    EXPECT_EQ(Encoded(bvll), "81 0A 00 11");
    bvll.SetOriginalBroadcastNPDU(0x1234);
    EXPECT_EQ(Encoded(bvll), "81 0B 12 34");
    // A result carries two octets after the header, so the length field is 4 + 2 = 6 and a 5-octet
    // buffer is refused.
    bvll.SetResult(0x0030);
    EXPECT_EQ(Encoded(bvll), "81 00 00 06 00 30");
    EXPECT_EQ(bvll.Encode(out, 5), 0);
    bvll.SetRegisterForeignDevice(300);
    EXPECT_EQ(Encoded(bvll), "81 05 00 06 01 2C");
    EXPECT_EQ(bvll.Encode(out, 3), 0);

    // Distribute-Broadcast-To-Network: the header is written, the result is 0.
    bvll.SetDistributeBroadcastToNetwork(8);
    // Encode returns 0 here although it writes, so the buffer is cleared first to show that the
    // four octets come from this call. For this function a 0 does not mean that the buffer was
    // left alone.
    memset(out, 0, 8);
    EXPECT_EQ(bvll.Encode(out, sizeof out), 0);
    EXPECT_EQ(ToHex(out, 4), "81 09 00 08");
}

TEST_F(BACnetLinkTest, EncodeResponseOfADistributeBroadcastIsItsNak) {
    BACnetVirtualLinkLayer bvll;
    // The third argument is the function being answered: 9 gives a 6-octet result with code
    // 0x0060. A null buffer gives 0 even when the stated size would be enough.
    EXPECT_EQ(bvll.EncodeResponse(out, sizeof out, 9), 6);
    EXPECT_EQ(ToHex(out, 6), "81 00 00 06 00 60");
    EXPECT_EQ(bvll.EncodeResponse(nullptr, 6, 9), 0);
}

TEST_F(BACnetLinkTest, CopySetLeavesThePayload) {
    BACnetVirtualLinkLayer a, b;
    a.SetResult(0x0010);
    // Only the header fields come across. The length still says 6, counting a two-octet result
    // code that b does not hold, so length and payload disagree until another setter runs.
    b.Set(a);
    EXPECT_TRUE(b.isValid());
    EXPECT_EQ(b.function, 0);
    EXPECT_EQ(b.length, 6);
    EXPECT_TRUE(b.payload.empty());
    EXPECT_EQ(b.Encode(out, sizeof out), 0);  // no result code to write
}

TEST_F(BACnetLinkTest, AppendingSettersOfFunctions3_4And7) {
    const Octets entry = Hex("7F 00 00 01 BA C0 FF FF FF FF");
    BACnetVirtualLinkLayer bdt;
    // Entries are passed as bare pointers without a length, so each must point to 10 readable
    // octets: address, port and mask. Two of them make a payload of 20 and a length field of 4 +
    // 20 = 24, or 0x18.
    ASSERT_EQ(bdt.SetBDT({entry.data(), entry.data()}), 1);
    EXPECT_EQ(bdt.payloadLength, 20);
    EXPECT_EQ(Encoded(bdt), "81 03 00 18 " + ToHex(entry) + " " + ToHex(entry));
    EXPECT_EQ(bdt.SetBDT({nullptr}), 0);

    BACnetVirtualLinkLayer forwarded;
    const Octets address = Hex("C0 A8 01 0A BA C0");
    const Octets npdu = Hex("01 00 10 08");
    // A null NPDU with a nonzero length and an empty origin address are both refused. The accepted
    // call gives 4 header + 6 address + 4 NPDU octets = 14, or 0x0E.
    EXPECT_EQ(forwarded.SetForwardedNPDU(address.data(), 6, nullptr, 4), 0);
    EXPECT_EQ(forwarded.SetForwardedNPDU(address.data(), 0, npdu.data(), 4), 0);
    ASSERT_EQ(forwarded.SetForwardedNPDU(address.data(), 6, npdu.data(), 4), 1);
    EXPECT_EQ(Encoded(forwarded), "81 04 00 0E C0 A8 01 0A BA C0 01 00 10 08");

    // This overload encodes the NPDU header and the PDU itself. Control 0 and service choice 8
    // yield 01 00 10 08, so the frame must equal the one made above from ready octets.
    BACnetVirtualLinkLayer built;
    CBACnetAPINPDU header;
    header.control = 0;
    CBACnetUnconfirmedRequestPDU whoIs;
    whoIs.Set(8, nullptr);
    EXPECT_EQ(built.SetForwardedNPDU(address.data(), 6, &header, nullptr), 0);
    ASSERT_EQ(built.SetForwardedNPDU(address.data(), 6, &header, &whoIs), 1);
    EXPECT_EQ(Encoded(built), "81 04 00 0E C0 A8 01 0A BA C0 01 00 10 08");
    CBACnetComplexAckPDU empty;  // encodes to nothing
    // A PDU that encodes to nothing fails the setter; otherwise a frame holding only the NPDU
    // header would go out.
    EXPECT_EQ(built.SetForwardedNPDU(address.data(), 6, &header, &empty), 0);

    BACnetVirtualLinkLayer fdt;
    EXPECT_EQ(fdt.SetReadForeignDeviceTable(static_cast<CBACnetForeignDeviceTable*>(nullptr)), 0);
    CBACnetForeignDeviceTable table;
    // A time to live of 60 is listed with 60 + 30 = 90 seconds remaining, 00 3C and 00 5A. One
    // entry takes 10 octets, so the frame is 14 long and a 13-octet buffer is refused.
    table.RegisterForeignDevice(address.data(), 6, 60, 1000);
    ASSERT_EQ(fdt.SetReadForeignDeviceTable(&table), 1);
    EXPECT_EQ(Encoded(fdt), "81 07 00 0E C0 A8 01 0A BA C0 00 3C 00 5A");
    EXPECT_EQ(fdt.Encode(out, 13), 0);
}

TEST_F(BACnetLinkTest, DecodeRefusesNullAndShortInput) {
    BACnetVirtualLinkLayer bvll;
    // The pointer is checked whatever length is claimed, and three octets cannot hold the 4-octet
    // header. Neither call may leave the object valid.
    EXPECT_EQ(bvll.Decode(nullptr, 10), 0);
    const Octets three = Hex("81 0A 00");
    EXPECT_EQ(bvll.Decode(three.data(), 3), 0);
    EXPECT_FALSE(bvll.isValid());
}

TEST_F(BACnetLinkTest, BVLLXMLWithElementName) {
    BACnetVirtualLinkLayer bvll;
    char xml[256];
    // An object that holds no message still gives text, an empty element of the given name. A
    // return of 0 is kept for failure, as with the 30-octet buffer below.
    ASSERT_GT(bvll.ToXML(xml, sizeof xml, "link"), 0u);
    EXPECT_STREQ(xml, "<link/>");
    bvll.SetRegisterForeignDevice(60);
    ASSERT_GT(bvll.ToXML(xml, sizeof xml, "link"), 0u);
    EXPECT_STREQ(xml,
                 "<link><bvll><type>129</type><function>5</function><timeToLive>60</timeToLive></"
                 "bvll></link>");
    EXPECT_EQ(bvll.ToXML(xml, 30, nullptr), 0u);
}

// --- CBACnetForeignDeviceTable -------------------------------------------

TEST_F(BACnetLinkTest, ForeignDeviceTableRegistersRefreshesAndExpires) {
    CBACnetForeignDeviceTable table;
    const Octets a = Hex("7F 00 00 01 BA C0"), b = Hex("7F 00 00 02 BA C0");
    // A null address and lengths of 0 and 7 are refused, and none of them may leave an entry,
    // since the count is checked to be 2 further down.
    EXPECT_EQ(table.RegisterForeignDevice(nullptr, 6, 60, 0), 0);
    EXPECT_EQ(table.RegisterForeignDevice(a.data(), 0, 60, 0), 0);
    EXPECT_EQ(table.RegisterForeignDevice(a.data(), 7, 60, 0), 0);

    // Times beyond 2038 (64-bit seconds).
    const int64_t now = int64_t{1} << 33;
    ASSERT_EQ(table.RegisterForeignDevice(a.data(), 6, 60, now), 1);
    ASSERT_EQ(table.RegisterForeignDevice(b.data(), 6, 120, now), 1);
    // The read runs before ToHex is entered, as arguments are evaluated first, so the buffer is
    // filled by the time it is formatted. The last two octets of an entry are the remaining time:
    // 60 + 30 = 90 (00 5A) and 120 + 30 = 150 (00 96).
    EXPECT_EQ(ToHex(out, table.ReadForeignDeviceTable(out, sizeof out)),
              ToHex(a) + " 00 3C 00 5A " + ToHex(b) + " 00 78 00 96");
    // Re-registration refreshes its entry instead of adding one.
    ASSERT_EQ(table.RegisterForeignDevice(a.data(), 6, 100, now + 50), 1);
    EXPECT_EQ(table.GetCount(), 2u);
    // Reading takes no time argument, so the remaining times are brought up to date here first.
    // The first device, refreshed at +50 with 100, has 100 + 30 - 50 = 80 left (00 50); the second
    // has 150 - 100 = 50 (00 32).
    table.ManageForeignDeviceTable(now + 100);
    EXPECT_EQ(ToHex(out, table.ReadForeignDeviceTable(out, sizeof out)),
              ToHex(a) + " 00 64 00 50 " + ToHex(b) + " 00 78 00 32");
    table.ManageForeignDeviceTable(now + 150);  // b: 120 + 30 - 150 = 0, removed
    // The first device still has 130 - 100 = 30 seconds and stays. An index at or past the count
    // gives a null pointer, which callers must check.
    EXPECT_EQ(table.GetCount(), 1u);
    EXPECT_EQ(memcmp(table.GetForeignDeviceConnectionString(0), a.data(), 6), 0);
    EXPECT_EQ(table.GetForeignDeviceConnectionString(1), nullptr);
    // An entry that does not fit is not written.
    EXPECT_EQ(table.ReadForeignDeviceTable(out, 9), 0);
    EXPECT_EQ(table.ReadForeignDeviceTable(nullptr, 100), 0);
}

TEST_F(BACnetLinkTest, ForeignDeviceRemainingTimeIsCappedAt65535) {
    CBACnetForeignDeviceTable table;
    const Octets a = Hex("7F 00 00 01 BA C0");
    // With the 30 seconds added, 65565 would not fit the two-octet field. The cap applies to the
    // reported value and not to the expiry: after 10 seconds 65555 remain, still shown as FF FF,
    // and after 65564 seconds exactly 1 remains.
    ASSERT_EQ(table.RegisterForeignDevice(a.data(), 6, 65535, 0), 1);
    EXPECT_EQ(ToHex(out, table.ReadForeignDeviceTable(out, sizeof out)), ToHex(a) + " FF FF FF FF");
    table.ManageForeignDeviceTable(10);
    EXPECT_EQ(ToHex(out, table.ReadForeignDeviceTable(out, sizeof out)), ToHex(a) + " FF FF FF FF");
    table.ManageForeignDeviceTable(65535 + 29);
    EXPECT_EQ(ToHex(out, table.ReadForeignDeviceTable(out, sizeof out)), ToHex(a) + " FF FF 00 01");
}

TEST_F(BACnetLinkTest, ForeignDeviceTableHoldsOneReadFDTAckAndDeletes) {
    CBACnetForeignDeviceTable table;
    unsigned char address[6] = {10, 0, 0, 0, 0xBA, 0xC0};
    for (unsigned i = 0; i < 149; ++i) {
        address[2] = static_cast<unsigned char>(i >> 8);
        address[3] = static_cast<unsigned char>(i);
        ASSERT_EQ(table.RegisterForeignDevice(address, 6, 60, 0), 1) << i;
    }
    // 200 lies outside the registered 0 to 148, so this is a new device and is refused by the full
    // table. An address already listed would only refresh its entry.
    address[3] = 200;
    EXPECT_EQ(table.RegisterForeignDevice(address, 6, 60, 0), 0);
    // 149 entries and the 4-octet header fill one 1497-octet datagram.
    EXPECT_EQ(table.ReadForeignDeviceTable(out, 1497 - 4), 1490);
    BACnetVirtualLinkLayer ack;
    ASSERT_EQ(ack.SetReadForeignDeviceTable(&table), 1);
    // 149 entries of 10 octets are 1490, plus the 4-octet header 1494. One more entry would make
    // 1504 and pass the 1497 limit.
    EXPECT_EQ(ack.length, 1494);

    // Four octets without the port are enough to find 10.0.0.5. The second delete returns 0
    // because the entry is gone, and the refused calls leave the count at 149 - 1 = 148.
    const unsigned char prefix[4] = {10, 0, 0, 5};
    EXPECT_EQ(table.DeleteForeignDeviceTableEntry(prefix, 4), 1);
    EXPECT_EQ(table.DeleteForeignDeviceTableEntry(prefix, 4), 0);
    EXPECT_EQ(table.DeleteForeignDeviceTableEntry(nullptr, 4), 0);
    EXPECT_EQ(table.DeleteForeignDeviceTableEntry(prefix, 0), 0);
    EXPECT_EQ(table.GetCount(), 148u);
}

// --- CBACnetAPINPDU ------------------------------------------------------

TEST_F(BACnetLinkTest, NPDUSettersAndEncode) {
    CBACnetAPINPDU npdu;
    npdu.SetExpectingReply(true);
    EXPECT_TRUE(npdu.GetExpectingReply());
    EXPECT_EQ(Encoded(npdu), "01 04");
    npdu.SetExpectingReply(false);
    const unsigned char dadr[2] = {0x0A, 0x0B};
    // An address length of 8 is refused, as is a null address with a nonzero length. When a
    // destination is accepted, control bit 0x20 is set and the hop count, 255 here, follows the
    // address.
    EXPECT_EQ(npdu.SetDestination(255, 5, dadr, 8), 0);
    EXPECT_EQ(npdu.SetDestination(255, 5, nullptr, 2), 0);
    ASSERT_EQ(npdu.SetDestination(255, 5, dadr, 2), 1);
    EXPECT_EQ(Encoded(npdu), "01 20 00 05 02 0A 0B FF");
    // Network 0 removes the destination and still returns 1. The control bit, the address and the
    // hop count all disappear from the encoding.
    ASSERT_EQ(npdu.SetDestination(255, 0, nullptr, 0), 1);
    EXPECT_EQ(Encoded(npdu), "01 00");
    const unsigned char sadr[1] = {0x2A};
    EXPECT_EQ(npdu.SetSource(7, sadr, 8), 0);
    ASSERT_EQ(npdu.SetSource(7, sadr, 1), 1);
    // A source alone sets bit 0x08 and brings no hop count, which belongs to the destination. The
    // result is 6 octets, so a buffer of 5 is refused.
    EXPECT_EQ(Encoded(npdu), "01 08 00 07 01 2A");
    EXPECT_EQ(npdu.Encode(out, 5), 0);
    // Bit 0x80 of the control octet marks a network message, giving 0x88 with the source. Message
    // type 0x80 is in the proprietary range, so the vendor ID follows it: 260 is 01 04. That makes
    // 9 octets, one more than the buffer of 8.
    npdu.SetNetworkLayerMessage(0x80);
    npdu.vendorId = 260;
    EXPECT_TRUE(npdu.IsNetworkMessage());
    EXPECT_EQ(Encoded(npdu), "01 88 00 07 01 2A 80 01 04");
    EXPECT_EQ(npdu.Encode(out, 8), 0);
    EXPECT_EQ(npdu.Encode(nullptr, 8), 0);
}

TEST_F(BACnetLinkTest, NPDUAddressGettersAndCopy) {
    CBACnetAPINPDU npdu;
    // Control 0x2C is 0x20 + 0x08 + 0x04: destination, source and expecting reply. Network 5 with
    // address 0A comes first, then network 7 with 0B 0C, and the hop count 03 closes the header.
    const Octets routed = Hex("01 2C 00 05 01 0A 00 07 02 0B 0C 03");
    unsigned char address[7];
    EXPECT_EQ(npdu.GetSourceAddress(address, 7), 0);  // invalid
    ASSERT_EQ(npdu.Decode(routed.data(), static_cast<unsigned short>(routed.size())),
              routed.size());
    EXPECT_EQ(npdu.GetSourceAddress(address, 7), 2);
    EXPECT_EQ(ToHex(address, 2), "0B 0C");
    // An address that does not fit gives 0 and is not cut short, so 0 stands both for no address
    // and for a buffer that is too small.
    EXPECT_EQ(npdu.GetSourceAddress(address, 1), 0);
    EXPECT_EQ(npdu.GetSourceAddress(nullptr, 7), 0);
    EXPECT_EQ(npdu.GetDestinationAddress(address, 7), 1);
    EXPECT_EQ(address[0], 0x0A);

    CBACnetAPINPDU copy;
    EXPECT_EQ(copy.Copy(nullptr), 0);
    ASSERT_EQ(copy.Copy(&npdu), 1);
    // The flag is set by hand before encoding, so this check does not show whether Copy carries it
    // over.
    copy.valid = true;
    EXPECT_EQ(Encoded(copy), ToHex(routed));

    CBACnetAPINPDU fromInvalid;
    CBACnetAPINPDU invalid;
    invalid.slen = 3;
    invalid.dlen = 2;
    // The lengths of an invalid source are not taken over: 3 and 2 arrive as 0, so the copy does
    // not claim address octets that were never decoded.
    fromInvalid.Copy(&invalid);
    EXPECT_EQ(fromInvalid.slen, 0);
    EXPECT_EQ(fromInvalid.dlen, 0);
}

TEST_F(BACnetLinkTest, AddressToUINT) {
    const char bytes[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
    EXPECT_EQ(CBACnetAPINPDU::AddressToUINT(bytes, 1), 0x01u);
    EXPECT_EQ(CBACnetAPINPDU::AddressToUINT(bytes, 3), 0x010203u);
    EXPECT_EQ(CBACnetAPINPDU::AddressToUINT(bytes, 4), 0x01020304u);
    // One to four octets are read with the most significant first. Other lengths and null give 0,
    // which cannot be told from an address whose value is 0.
    EXPECT_EQ(CBACnetAPINPDU::AddressToUINT(bytes, 5), 0u);
    EXPECT_EQ(CBACnetAPINPDU::AddressToUINT(bytes, 0), 0u);
    EXPECT_EQ(CBACnetAPINPDU::AddressToUINT(nullptr, 2), 0u);
    char generated[3];
    // The values sit on both sides of the one-, two- and three-octet limits; 16777215 is the
    // largest that fits three. Those with 0xFF octets also show that a signed char is not
    // sign-extended when read back.
    for (unsigned value : {0u, 254u, 255u, 65535u, 65536u, 16777215u}) {
        const unsigned char n = CBACnetAPINPDU::GenerateAddress(generated, 3, value);
        EXPECT_EQ(CBACnetAPINPDU::AddressToUINT(generated, n), value);
    }
}

// --- CBACnetAPIResponce --------------------------------------------------

TEST_F(BACnetLinkTest, ParserGettersFollowThePDUType) {
    CBACnetAPIResponce message;
    const Octets rp = Hex("81 0A 00 11 01 04 00 05 01 0C 0C 00 00 00 01 19 55");
    ASSERT_EQ(message.Decode(rp.data(), static_cast<unsigned short>(rp.size())), rp.size());
    EXPECT_NE(message.GetPDUConfirmedRequest(), nullptr);
    EXPECT_EQ(message.GetPDUUnconfirmedRequest(), nullptr);
    EXPECT_EQ(message.GetPDUAbort(), nullptr);
    EXPECT_EQ(message.GetInvokeID(), 1);
    EXPECT_TRUE(message.GetNPDU()->GetExpectingReply());
    ASSERT_NE(message.GetBVLL(), nullptr);
    EXPECT_EQ(message.GetBVLL()->function, 10);

    const Octets whoIs = Hex("01 00 10 08");
    // The frame starts with 01 and not 81, so it is parsed from the NPDU on. The same parser is
    // reused, hence the BVLL and the confirmed request of the previous frame must be gone. An
    // unconfirmed request has no invoke ID, reported as -1.
    ASSERT_EQ(message.Decode(whoIs.data(), 4), 4);
    EXPECT_EQ(message.GetBVLL(), nullptr);
    EXPECT_NE(message.GetPDUUnconfirmedRequest(), nullptr);
    EXPECT_EQ(message.GetPDUConfirmedRequest(), nullptr);
    EXPECT_EQ(message.GetInvokeID(), -1);

    // A refused decode also drops the message held before, so the getters and Encode cannot answer
    // from the old frame.
    EXPECT_EQ(message.Decode(nullptr, 4), 0);
    EXPECT_EQ(message.GetPDU(), nullptr);
    EXPECT_EQ(message.GetInvokeID(), -1);
    EXPECT_EQ(message.Encode(out, sizeof out), 0);
}

TEST_F(BACnetLinkTest, EachDatagramClearsTheErrorContainer) {
    CBACnetAPIResponce message;
    const Octets unknown = Hex("01 04 00 05 07 02");
    // Decode returns the full 6 octets although it leaves a reject behind, so the return value
    // alone does not tell a caller that the request was accepted.
    ASSERT_EQ(message.Decode(unknown.data(), 6), 6);
    EXPECT_EQ(codec_test::Held(), codec_test::Reject(9));
    const Octets rp = Hex("01 04 00 05 01 0C 0C 00 00 00 01 19 55");
    ASSERT_GT(message.Decode(rp.data(), static_cast<unsigned short>(rp.size())), 0);
    EXPECT_EQ(codec_test::Held(), codec_test::kNothing);
}

TEST_F(BACnetLinkTest, ConnectionStringSurvivesResetAndRefusesSevenOctets) {
    CBACnetAPIResponce message;
    const Octets address = Hex("7F 00 00 01 BA C0");
    ASSERT_EQ(message.SetConnectionString(address.data(), 6), 1);
    const Octets seven = Hex("01 02 03 04 05 06 07");
    // The refused call must leave the earlier 6 octets in place. Neither Reset nor the decoding of
    // a new datagram clears them, so the address stays until it is set again.
    EXPECT_EQ(message.SetConnectionString(seven.data(), 7), 0);
    message.Reset();
    const Octets whoIs = Hex("01 00 10 08");
    message.Decode(whoIs.data(), 4);
    EXPECT_EQ(message.GetConnectionStringLength(), 6);
    EXPECT_EQ(ToHex(message.GetConnectionString(), 6), ToHex(address));
}

TEST_F(BACnetLinkTest, MessageXMLOpensWithTheDeclarationOnOneLine) {
    CBACnetAPIResponce message;
    char xml[5120];
    // Before anything is decoded the text is just the empty element, without the XML declaration.
    ASSERT_GT(message.ToXML(xml, sizeof xml, nullptr), 0u);
    EXPECT_STREQ(xml, "<api_responce/>");
    const Octets whoIs = Hex("81 0B 00 08 01 00 10 08");
    ASSERT_EQ(message.Decode(whoIs.data(), 8), 8);
    ASSERT_GT(message.ToXML(xml, sizeof xml, "frame"), 0u);
    EXPECT_STREQ(
        xml,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><frame><bacnet_message><bvll><type>129</type>"
        "<function>11</function></bvll><npdu version='1' control='00'></npdu>"
        "<unconfirmed_request_pdu service_choice='08' ></unconfirmed_request_pdu>"
        "</bacnet_message></frame>");
    // A buffer too small for the whole text gives 0.
    EXPECT_EQ(message.ToXML(xml, 100, nullptr), 0u);
    EXPECT_EQ(message.ToXML(nullptr, 100, nullptr), 0u);
    char name[32];
    // The name given to ToXML replaces the tag for that call only; the default is still returned
    // after "frame" was used.
    message.GetXMLTagName(name, sizeof name);
    EXPECT_STREQ(name, "api_responce");
}

}  // namespace

// --- Forwarded-NPDU origins -----------------------------------------------

// The origin a Forwarded-NPDU names, on a host with an Ethernet address
// 192.0.2.10/24 (broadcast 192.0.2.255), the loopback 127.0.0.1/8 (no
// broadcast address named), a point-to-point 198.51.100.0/31 and a single
// 203.0.113.7/32: only a unicast address of another host is answered.
TEST(ForwardedOrigin, OnlyAnotherHostsUnicastAddressIsAnOrigin) {
    const std::vector<LocalNetwork> host = {
        {0xC000020A, 0xFFFFFF00, 0xC00002FF},  // 192.0.2.10/24
        {0x7F000001, 0xFF000000, 0},           // 127.0.0.1/8
        {0xC6336400, 0xFFFFFFFE, 0},           // 198.51.100.0/31
        {0xCB007107, 0xFFFFFFFF, 0},           // 203.0.113.7/32
    };
    struct Row {
        unsigned char origin[4];
        ForwardedOrigin kind;
    };
    const Row rows[] = {
        {{0, 0, 0, 0}, ForwardedOrigin::kThisNetwork},
        {{0, 1, 2, 3}, ForwardedOrigin::kThisNetwork},
        {{255, 255, 255, 255}, ForwardedOrigin::kLimitedBroadcast},
        {{224, 0, 0, 1}, ForwardedOrigin::kMulticast},
        {{239, 255, 255, 250}, ForwardedOrigin::kMulticast},
        {{192, 0, 2, 255}, ForwardedOrigin::kDirectedBroadcast},
        {{127, 255, 255, 255}, ForwardedOrigin::kDirectedBroadcast},
        {{192, 0, 2, 10}, ForwardedOrigin::kOwnAddress},
        {{127, 0, 0, 1}, ForwardedOrigin::kOwnAddress},
        {{198, 51, 100, 0}, ForwardedOrigin::kOwnAddress},
        {{203, 0, 113, 7}, ForwardedOrigin::kOwnAddress},
        // Other hosts, those of this host's subnets among them.
        {{192, 0, 2, 11}, ForwardedOrigin::kUnicast},
        {{192, 0, 2, 0}, ForwardedOrigin::kUnicast},
        {{127, 0, 0, 5}, ForwardedOrigin::kUnicast},
        {{198, 51, 100, 1}, ForwardedOrigin::kUnicast},  // the /31's other end
        {{10, 1, 2, 3}, ForwardedOrigin::kUnicast},
        {{223, 255, 255, 254}, ForwardedOrigin::kUnicast},
        {{192, 0, 3, 255}, ForwardedOrigin::kUnicast},  // another subnet's broadcast
    };
    for (const Row& row : rows) {
        // All rows share one expectation, so the trace adds the origin's octets to a failure.
        SCOPED_TRACE(ToHex(row.origin, 4));
        EXPECT_EQ(ClassifyForwardedOrigin(row.origin, host), row.kind);
    }
    // With an empty list, the address that was the host's own above counts as any other host's, so
    // callers must supply the interfaces to have it recognised.
    const unsigned char own[4] = {192, 0, 2, 10};
    EXPECT_EQ(ClassifyForwardedOrigin(own, {}), ForwardedOrigin::kUnicast)
        << "without interfaces known, only the fixed kinds";
}
