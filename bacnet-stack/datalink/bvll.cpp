// BACnetVirtualLinkLayer (bvll.h): decode of a received BVLL, encode of an
// answer's header, the setters and the XML form.
#include "datalink/bvll.h"

#include <cstring>

#include "codec/text_writer.h"
#include "codec/xml.h"
#include "datalink/foreign_device_table.h"
#include "datalink/link_private.h"

namespace DVKBACnetAPI {

namespace {

using link::Big16;
using link::PutBig16;

// BVLC-Result codes (ASHRAE 135 Annex J.2.1.1).
enum : uint16_t {
    // SetResult sends each code as two octets, high octet first, so this one travels as 00 10.
    kResultWriteBDTNak = 0x0010,
    kResultReadBDTNak = 0x0020,
    kResultRegisterForeignDeviceNak = 0x0030,
    kResultReadFDTNak = 0x0040,
    kResultDeleteFDTEntryNak = 0x0050,
    kResultDistributeBroadcastNak = 0x0060,
};

}  // namespace

BACnetVirtualLinkLayer::BACnetVirtualLinkLayer() { Reset(); }

BACnetVirtualLinkLayer::~BACnetVirtualLinkLayer() = default;

void BACnetVirtualLinkLayer::Reset() {
    BACnetDataTypesBase::Reset();
    type = function = 0;
    length = payloadLength = 0;
    payload.clear();
}

unsigned BACnetVirtualLinkLayer::GetXMLTagName(char* buffer, unsigned size) const {
    // Needs room for five characters with the NUL; in a smaller buffer Result empties the text and
    // returns 0.
    return TextWriter(buffer, size).Append("bvll").Result();
}

unsigned short BACnetVirtualLinkLayer::Decode(const unsigned char* buffer, unsigned short size) {
    // This test comes before Reset, so null or short input leaves the object as it was, while
    // later failures leave it cleared and partly filled.
    if (buffer == nullptr || size < kBVLLHeaderLength) return 0;
    Reset();
    type = buffer[0];
    function = buffer[1];
    if (type == kBVLLTypeBACnetIPv6) {
        length = static_cast<uint16_t>(size - 3);
        return 3;
    }
    if (type != kBVLLTypeBACnetIP) return 0;
    // Kept as received, even when it disagrees with the size of the datagram; only the payload is
    // cut to fit.
    length = Big16(buffer + 2);
    unsigned short consumed = kBVLLHeaderLength;
    if (function == kBVLCForwardedNPDU) {
        // The originating device's address; the parser wants the NPDU.
        if (size < kBVLLHeaderLength + kBIPAddressLength) return 0;
        // Only the address is stored. The NPDU stays in the caller's buffer and begins at the
        // returned offset.
        payload.assign(buffer + 4, buffer + 4 + kBIPAddressLength);
        consumed = kBVLLHeaderLength + kBIPAddressLength;
    } else if (function <= kBVLCDistributeBroadcastToNetwork) {
        // The payload ends with the length field or with the datagram.
        const unsigned short end = length < size ? length : size;
        // With a length field of 6 in a 20-octet datagram, end is 6, the payload takes 2 octets
        // and 6 are consumed. With a field of 30, end is 20 and the payload takes 16. A field
        // below the header length gives an empty payload and consumes the header alone.
        if (end > kBVLLHeaderLength) payload.assign(buffer + 4, buffer + end);
        consumed = static_cast<unsigned short>(kBVLLHeaderLength + payload.size());
    }
    // The original unicast and broadcast functions are numbered above the range tested before, so
    // they arrive here with an empty payload and only the header consumed, leaving the NPDU to the
    // parser.
    payloadLength = static_cast<uint16_t>(payload.size());
    valid = true;
    return consumed;
}

unsigned short BACnetVirtualLinkLayer::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size < kBVLLHeaderLength) return 0;
    buffer[0] = type;
    buffer[1] = function;
    // The stored length is written, not one worked out from the payload, so the setters have to
    // keep the two in step.
    PutBig16(buffer + 2, length);
    switch (function) {
        case kBVLCResult:
        case kBVLCRegisterForeignDevice:
            // These two functions carry exactly one 16-bit value, so the message is always 6
            // octets long.
            if (payload.size() < 2 || size < 6) return 0;
            buffer[4] = payload[0];
            buffer[5] = payload[1];
            return 6;
        case kBVLCReadBDTAck:
        case kBVLCForwardedNPDU:
        case kBVLCReadFDTAck:
            // The subtraction cannot go negative, since size was checked against the header length
            // on entry.
            if (payload.size() > static_cast<size_t>(size - kBVLLHeaderLength)) return 0;
            // An empty vector may return a null data pointer, which memcpy must not be given even
            // for zero octets.
            if (!payload.empty()) memcpy(buffer + 4, payload.data(), payload.size());
            return static_cast<unsigned short>(kBVLLHeaderLength + payload.size());
        case kBVLCWriteBDT:
        case kBVLCReadBDT:
        case kBVLCReadFDT:
        case kBVLCDeleteFDTEntry:
        case kBVLCDistributeBroadcastToNetwork:
            // The header alone; the device server writes the header of a
            // Distribute-Broadcast-To-Network itself.
            return 0;
        default:
            // Original NPDUs end up here: only the header is written, and the NPDU has to follow
            // it in the buffer.
            return kBVLLHeaderLength;
    }
}

// The devices are no BBMD: each BBMD request gets its NAK.
unsigned short BACnetVirtualLinkLayer::EncodeResponse(unsigned char* buffer, unsigned short size,
                                                      unsigned char requestFunction) {
    // Clears the previous message first, even when the function turns out to have no answer. A
    // Read-BDT request then gives the code 0x0020, and the message ends with the length 00 06 and
    // the code 00 20.
    Reset();
    switch (requestFunction) {
        case kBVLCWriteBDT:
            SetResult(kResultWriteBDTNak);
            break;
        case kBVLCReadBDT:
            SetResult(kResultReadBDTNak);
            break;
        case kBVLCRegisterForeignDevice:
            SetResult(kResultRegisterForeignDeviceNak);
            break;
        case kBVLCReadFDT:
            SetResult(kResultReadFDTNak);
            break;
        case kBVLCDeleteFDTEntry:
            SetResult(kResultDeleteFDTEntryNak);
            break;
        case kBVLCDistributeBroadcastToNetwork:
            SetResult(kResultDistributeBroadcastNak);
            break;
        case kBVLCForwardedNPDU:
        case kBVLCOriginalUnicastNPDU:
            // A forwarded NPDU is answered with a plain unicast header too. The total is 0 here
            // because only the header is produced; the field is meant to count header and NPDU
            // together.
            SetOriginalUnicastNPDU(0);
            break;
        case kBVLCOriginalBroadcastNPDU:
            SetOriginalBroadcastNPDU(0);
            break;
        default:
            // Functions that are themselves answers, such as results and acknowledgements, get no
            // reply.
            return 0;
    }
    return Encode(buffer, size);
}

int BACnetVirtualLinkLayer::Set(const BACnetVirtualLinkLayer& other) {
    Reset();
    valid = other.valid;
    tagNumber = other.tagNumber;
    tagClass = other.tagClass;
    type = other.type;
    function = other.function;
    length = other.length;
    return 1;
}

int BACnetVirtualLinkLayer::SetHeader(uint8_t newFunction, uint16_t newLength) {
    // Leaves the payload alone, so setters that carry data fill it themselves before they call
    // this.
    type = kBVLLTypeBACnetIP;
    function = newFunction;
    length = newLength;
    valid = true;
    return 1;
}

int BACnetVirtualLinkLayer::SetOriginalUnicastNPDU(unsigned short total) {
    return SetHeader(kBVLCOriginalUnicastNPDU, total);
}

int BACnetVirtualLinkLayer::SetOriginalBroadcastNPDU(unsigned short total) {
    return SetHeader(kBVLCOriginalBroadcastNPDU, total);
}

int BACnetVirtualLinkLayer::SetDistributeBroadcastToNetwork(unsigned short total) {
    return SetHeader(kBVLCDistributeBroadcastToNetwork, total);
}

int BACnetVirtualLinkLayer::SetResult(unsigned short code) {
    // Replaces the payload, unlike Append, so repeated calls do not add up. The length 6 is the
    // 4-octet header plus the code.
    payload.assign({static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF)});
    payloadLength = 2;
    return SetHeader(kBVLCResult, 6);
}

int BACnetVirtualLinkLayer::SetRegisterForeignDevice(unsigned short timeToLive) {
    // The time to live goes high octet first: 300 becomes 01 2C.
    payload.assign(
        {static_cast<uint8_t>(timeToLive >> 8), static_cast<uint8_t>(timeToLive & 0xFF)});
    payloadLength = 2;
    return SetHeader(kBVLCRegisterForeignDevice, 6);
}

int BACnetVirtualLinkLayer::Append(uint8_t newFunction, const unsigned char* bytes,
                                   unsigned short count) {
    // A null pointer is accepted with a count of 0, which lets a caller set the function and
    // length without adding data.
    if (count > 0 && bytes == nullptr) return 0;
    // Keeps header plus payload within the 16-bit length field. The payload is unchanged when the
    // call is refused.
    if (payload.size() + count > static_cast<size_t>(0xFFFF - kBVLLHeaderLength)) return 0;
    // Adds to what is already there, so a message built in several calls must start from an empty
    // payload, for instance after Reset. The bytes must not lie inside payload itself, because
    // insert may move its storage.
    payload.insert(payload.end(), bytes, bytes + count);
    payloadLength = static_cast<uint16_t>(payload.size());
    return SetHeader(newFunction, static_cast<uint16_t>(payloadLength + kBVLLHeaderLength));
}

int BACnetVirtualLinkLayer::SetBDT(const unsigned char* bytes, unsigned short count) {
    return Append(kBVLCReadBDTAck, bytes, count);
}

int BACnetVirtualLinkLayer::SetBDT(const std::list<const unsigned char*>& entries) {
    // Each entry must point at 10 readable octets, a 6-octet address and a 4-octet mask. Two
    // entries give a payload of 20 and a length of 24. When an entry fails, those before it stay
    // in the payload.
    for (const unsigned char* entry : entries)
        if (entry == nullptr || !Append(kBVLCReadBDTAck, entry, 10)) return 0;
    // An empty table still needs its header, so this sets the function and a length of 4.
    if (entries.empty()) Append(kBVLCReadBDTAck, nullptr, 0);
    return 1;
}

int BACnetVirtualLinkLayer::SetReadForeignDeviceTable(const unsigned char* bytes,
                                                      unsigned short count) {
    return Append(kBVLCReadFDTAck, bytes, count);
}

int BACnetVirtualLinkLayer::SetReadForeignDeviceTable(CBACnetForeignDeviceTable* table) {
    if (table == nullptr) return 0;
    unsigned char scratch[kMaxBACnetIPDatagram];
    const unsigned short n = table->ReadForeignDeviceTable(scratch, sizeof scratch);
    // A count of 0 still succeeds and gives an acknowledgement without entries.
    return Append(kBVLCReadFDTAck, scratch, n);
}

int BACnetVirtualLinkLayer::SetForwardedNPDU(const unsigned char* address,
                                             unsigned short addressLength,
                                             const unsigned char* npdu, unsigned short npduLength) {
    if (address == nullptr || addressLength == 0 || npdu == nullptr || npduLength == 0) return 0;
    // The address has to go first, as Decode expects it right after the header. A 6-octet address
    // and a 20-octet NPDU give a length of 30. If the second call fails, the address stays in the
    // payload.
    return Append(kBVLCForwardedNPDU, address, addressLength) &&
           Append(kBVLCForwardedNPDU, npdu, npduLength);
}

int BACnetVirtualLinkLayer::SetForwardedNPDU(const unsigned char* address,
                                             unsigned short addressLength, CBACnetBase* npdu,
                                             CBACnetBase* apdu) {
    if (npdu == nullptr || apdu == nullptr) return 0;
    unsigned char scratch[kMaxBACnetIPDatagram];
    // The two parts are encoded back to back in scratch, the second getting only the room the
    // first left. A result of 0 from either one abandons the message before the payload is
    // touched.
    const unsigned short header = npdu->Encode(scratch, sizeof scratch);
    if (header == 0) return 0;
    const unsigned short body =
        apdu->Encode(scratch + header, static_cast<unsigned short>(sizeof scratch - header));
    if (body == 0) return 0;
    return SetForwardedNPDU(address, addressLength, scratch,
                            static_cast<unsigned short>(header + body));
}

unsigned BACnetVirtualLinkLayer::ToXML(char* buffer, unsigned size, const char* elementName) const {
    if (buffer == nullptr || size == 0) return 0;
    if (!isValid()) return EmptyXMLTag(buffer, size, elementName, "bvll");
    TextWriter w(buffer, size);
    if (elementName != nullptr) w.Printf("<%s>", elementName);
    w.Printf("<bvll><type>%d</type><function>%d</function>", type, function);
    // The size tests in this chain are needed even for a valid object: a result decoded with a
    // length field of 4 has no payload, and its element is then left out. The port is the last two
    // octets of the address, so BA C0 prints as 47808.
    if (function == kBVLCForwardedNPDU && payload.size() >= kBIPAddressLength)
        w.Printf("<originatingDevice>%u.%u.%u.%u:%u</originatingDevice>", payload[0], payload[1],
                 payload[2], payload[3], static_cast<unsigned>(Big16(payload.data() + 4)));
    else if (function == kBVLCRegisterForeignDevice && payload.size() >= 2)
        w.Printf("<timeToLive>%d</timeToLive>", Big16(payload.data()));
    else if (function == kBVLCResult && payload.size() >= 2)
        w.Printf("<resultCode>%d</resultCode>", Big16(payload.data()));
    w.Append("</bvll>");
    if (elementName != nullptr) w.Printf("</%s>", elementName);
    // Once a part does not fit, the writer ignores the later ones, so this single check covers
    // them all and returns 0 with an emptied buffer.
    return w.Result();
}

}  // namespace DVKBACnetAPI
