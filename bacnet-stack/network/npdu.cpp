// CBACnetAPINPDU (npdu.h): decode and encode of the network layer header,
// its setters and getters, the MAC address helpers and the XML form.
#include "network/npdu.h"

#include <cstring>

#include "codec/text_writer.h"
#include "codec/xml.h"
#include "datalink/link_private.h"

namespace DVKBACnetAPI {

namespace {

using link::Big16;
using link::PutBig16;

// Network layer message types (ASHRAE 135 clause 6.2.4).
enum : uint8_t {
    kWhoIsRouterToNetwork = 0,
    kIAmRouterToNetwork = 1,
    // Message types from 128 up carry a two-octet vendor identifier right after the type octet.
    kFirstProprietaryMessage = 128,
};

// Writes two upper-case hex digits per octet with no separator, so 0A 1B becomes 0A1B. An empty
// address becomes an empty element.
void HexAddress(TextWriter& w, const char* name, const unsigned char* address, unsigned length) {
    if (length == 0) {
        w.Printf("<%s/>", name);
        return;
    }
    w.Printf("<%s>", name);
    for (unsigned i = 0; i < length; ++i) w.Printf("%02X", address[i]);
    w.Printf("</%s>", name);
}

}  // namespace

// Reset is virtual, but a call from the constructor runs this class's version, so the fields are
// zeroed here even for a derived object.
CBACnetAPINPDU::CBACnetAPINPDU() { Reset(); }

CBACnetAPINPDU::~CBACnetAPINPDU() = default;

void CBACnetAPINPDU::Reset() {
    CBACnetBase::Reset();
    version = control = 0;
    dnet = snet = 0;
    memset(dadr, 0, sizeof dadr);
    memset(sadr, 0, sizeof sadr);
    dlen = slen = 0;
    hopCount = messageType = 0;
    vendorId = 0;
    networkPriority = 0;
}

unsigned CBACnetAPINPDU::GetXMLTagName(char* buffer, unsigned size) const {
    return TextWriter(buffer, size).Append("api_npdu").Result();
}

// Optional fields are read in wire order, and offset never passes size; the unsigned subtractions
// size - offset depend on this. A failure can leave some fields filled, but valid is set only at
// the end.
unsigned short CBACnetAPINPDU::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size < 2) return 0;
    version = buffer[0];
    if (version != kNPDUVersion) return 0;
    control = buffer[1];
    networkPriority = control & kNPDUPriorityMask;
    if (control & (kNPDUReserved4 | kNPDUReserved6)) return 0;
    unsigned offset = 2;
    if (control & kNPDUDestination) {
        // Five octets cover version, control, the two of DNET and the length octet.
        if (size < 5) return 0;
        dnet = Big16(buffer + 2);
        dlen = buffer[4];
        offset = 5;
        // A length of 0 is accepted and means a broadcast on the destination network. The first
        // test protects dadr, the second the input buffer.
        if (dlen > kMaxNPDUAddressLength || dlen > size - offset) return 0;
        memcpy(dadr, buffer + offset, dlen);
        offset += dlen;
    }
    if (control & kNPDUSource) {
        if (size - offset < 3) return 0;
        snet = Big16(buffer + offset);
        slen = buffer[offset + 2];
        offset += 3;
        // An answer goes to the source: it must be one station on one
        // network (clause 6.2.2), never a broadcast.
        if (slen == 0 || slen > kMaxNPDUAddressLength || slen > size - offset ||
            snet == kGlobalBroadcastNetwork)
            return 0;
        memcpy(sadr, buffer + offset, slen);
        offset += slen;
    }
    // The hop count belongs to the destination but follows the source fields on the wire, so it
    // cannot be read in the first destination block. With an empty destination address and a
    // one-octet source it is the tenth octet: 2 + 3 + 3 + 1 come before it.
    if (control & kNPDUDestination) {
        if (size - offset < 1) return 0;
        hopCount = buffer[offset++];
    }
    if (control & kNPDUNetworkMessage) {
        if (size - offset < 1) return 0;
        messageType = buffer[offset++];
        // The body is the rest of the NPDU; only fields present are kept.
        const unsigned body = size - offset;
        if (messageType == kWhoIsRouterToNetwork) {
            // The network number is optional here; without it the request concerns all networks.
            // When present it goes into dnet, the same field the destination block fills.
            if (body >= 2) dnet = Big16(buffer + offset);
        } else if (messageType == kIAmRouterToNetwork) {
            // At least one network is required. Only the first of a longer list is kept, in snet.
            if (body < 2) return 0;
            snet = Big16(buffer + offset);
        } else if (messageType >= kFirstProprietaryMessage) {
            if (body >= 2) vendorId = Big16(buffer + offset);
        }
        // Claiming the rest as consumed tells CBACnetAPIResponce::Decode that no APDU follows.
        offset = size;
    }
    valid = true;
    return static_cast<unsigned short>(offset);
}

// The bits in control decide which parts are written, so a field has no effect until its bit is
// set. Priority is also taken from control; networkPriority is not read. Returns the header
// length, after which an APDU can be placed, or 0 when the room is too small or an address length
// is out of range; the buffer may then be partly written.
unsigned short CBACnetAPINPDU::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size < 2) return 0;
    buffer[0] = kNPDUVersion;
    buffer[1] = control;
    unsigned offset = 2;
    if (control & kNPDUDestination) {
        // The hop count is not part of this sum, because it is written after the source and
        // checked there.
        if (dlen > kMaxNPDUAddressLength || size - offset < 3u + dlen) return 0;
        PutBig16(buffer + offset, dnet);
        buffer[offset + 2] = dlen;
        memcpy(buffer + offset + 3, dadr, dlen);
        offset += 3u + dlen;
    }
    if (control & kNPDUSource) {
        if (slen == 0 || slen > kMaxNPDUAddressLength || size - offset < 3u + slen) return 0;
        PutBig16(buffer + offset, snet);
        buffer[offset + 2] = slen;
        memcpy(buffer + offset + 3, sadr, slen);
        offset += 3u + slen;
    }
    if (control & kNPDUDestination) {
        if (size - offset < 1) return 0;
        buffer[offset++] = hopCount;
    }
    if (control & kNPDUNetworkMessage) {
        if (size - offset < 1) return 0;
        buffer[offset++] = messageType;
        const bool network =
            messageType == kWhoIsRouterToNetwork || messageType == kIAmRouterToNetwork;
        // Only these types get a body field. For types 2 to 127 other than those named, just the
        // type octet is written and the caller must append any body.
        if (network || messageType >= kFirstProprietaryMessage) {
            if (size - offset < 2) return 0;
            // Mirrors Decode: the requested network comes from dnet, the announced one from snet,
            // and a proprietary message gets its vendor identifier.
            const uint16_t field = messageType == kWhoIsRouterToNetwork ? dnet
                                   : messageType == kIAmRouterToNetwork ? snet
                                                                        : vendorId;
            PutBig16(buffer + offset, field);
            offset += 2;
        }
    }
    return static_cast<unsigned short>(offset);
}

bool CBACnetAPINPDU::GetExpectingReply() const { return (control & kNPDUExpectingReply) != 0; }

void CBACnetAPINPDU::SetExpectingReply(bool expecting) {
    control = expecting ? static_cast<uint8_t>(control | kNPDUExpectingReply)
                        : static_cast<uint8_t>(control & ~kNPDUExpectingReply);
}

bool CBACnetAPINPDU::IsNetworkMessage() const { return (control & kNPDUNetworkMessage) != 0; }

int CBACnetAPINPDU::SetNetworkLayerMessage(unsigned char type) {
    messageType = type;
    control |= kNPDUNetworkMessage;
    return 1;
}

// Network 0 removes the destination by clearing its control bit; the stored fields stay but are no
// longer encoded. The checks come before any change, so a refused call leaves the header as it
// was. Length 0 with a non-zero network addresses a broadcast there.
int CBACnetAPINPDU::SetDestination(unsigned char hops, unsigned short network,
                                   const unsigned char* address, unsigned char length) {
    if (length > kMaxNPDUAddressLength) return 0;
    if (network == 0) {
        control &= static_cast<uint8_t>(~kNPDUDestination);
        return 1;
    }
    if (address == nullptr && length > 0) return 0;
    control |= kNPDUDestination;
    hopCount = hops;
    dnet = network;
    dlen = length;
    if (length > 0) memcpy(dadr, address, length);
    return 1;
}

// With length 0 the network is stored but the source bit is not raised, since Encode refuses a
// source without an address. The stored number still serves an I-Am-Router-To-Network message,
// which Encode fills from snet.
int CBACnetAPINPDU::SetSource(unsigned short network, const unsigned char* address,
                              unsigned char length) {
    if (length > kMaxNPDUAddressLength || (address == nullptr && length > 0)) return 0;
    snet = network;
    slen = length;
    if (length > 0) {
        memcpy(sadr, address, length);
        control |= kNPDUSource;
    }
    return 1;
}

// Returns 0 without touching out when the header is not marked valid, even if SetSource has filled
// the address, and also when room is too small; the address is never cut short.
unsigned char CBACnetAPINPDU::GetSourceAddress(unsigned char* out, unsigned char room) const {
    if (!isValid() || slen == 0 || slen > kMaxNPDUAddressLength || out == nullptr || slen > room)
        return 0;
    memcpy(out, sadr, slen);
    return slen;
}

// A result of 0 can also mean a broadcast destination, so it does not by itself signal a failure.
unsigned char CBACnetAPINPDU::GetDestinationAddress(unsigned char* out, unsigned char room) const {
    if (!isValid() || dlen == 0 || out == nullptr || dlen > room) return 0;
    memcpy(out, dadr, dlen);
    return dlen;
}

int CBACnetAPINPDU::Copy(const CBACnetAPINPDU* other) {
    if (other == nullptr) return 0;
    version = other->version;
    control = other->control;
    hopCount = other->hopCount;
    messageType = other->messageType;
    vendorId = other->vendorId;
    dnet = other->dnet;
    snet = other->snet;
    networkPriority = other->networkPriority;
    // The getters copy the address and return its length, so both lengths become 0 when the other
    // header is not valid. This object's own valid flag is left as it was.
    slen = other->GetSourceAddress(sadr, kMaxNPDUAddressLength);
    dlen = other->GetDestinationAddress(dadr, kMaxNPDUAddressLength);
    return 1;
}

// Writes the value high octet first in the fewest octets, except that 255 already takes two: 254
// gives FE, 255 gives 00 FF and 300 gives 01 2C. Values above 0xFFFFFF, or too little room, give
// 0.
unsigned char CBACnetAPINPDU::GenerateAddress(char* out, unsigned char room, unsigned value) {
    if (out == nullptr || room == 0) return 0;
    if (value <= 254) {
        out[0] = static_cast<char>(value);
        return 1;
    }
    if (value <= 0xFFFF) {
        if (room < 2) return 0;
        out[0] = static_cast<char>(value >> 8);
        out[1] = static_cast<char>(value & 0xFF);
        return 2;
    }
    if (value <= 0xFFFFFF) {
        if (room < 3) return 0;
        out[0] = static_cast<char>(value >> 16);
        out[1] = static_cast<char>((value >> 8) & 0xFF);
        out[2] = static_cast<char>(value & 0xFF);
        return 3;
    }
    return 0;
}

// The inverse of GenerateAddress: 01 2C gives 1 * 256 + 44 = 300. Four octets are the most a
// 32-bit result can hold. A result of 0 stands for refused input as well as for an address of zero
// octets.
unsigned CBACnetAPINPDU::AddressToUINT(const char* bytes, unsigned char length) {
    if (bytes == nullptr || length == 0 || length > 4) return 0;
    unsigned value = 0;
    // The cast matters where char is signed: FF would otherwise extend to 0xFFFFFFFF and overwrite
    // the octets already gathered.
    for (unsigned i = 0; i < length; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

unsigned CBACnetAPINPDU::ToXML(char* buffer, unsigned size, const char* elementName) const {
    if (buffer == nullptr || size == 0) return 0;
    if (!isValid()) return EmptyXMLTag(buffer, size, elementName, "api_npdu");
    const char* name = elementName != nullptr ? elementName : "api_npdu";
    TextWriter w(buffer, size);
    w.Printf("<%s version='%d' control='%02X'>", name, version, control);
    // Optional elements follow the control bits, not the field values, so numbers left in unused
    // fields do not appear.
    if (control & kNPDUDestination) {
        w.Printf("<destination_network>%d</destination_network><hop_count>%d</hop_count>", dnet,
                 hopCount);
        HexAddress(w, "destination_address", dadr, dlen);
    }
    if (control & kNPDUSource) {
        w.Printf("<source_network>%d</source_network>", snet);
        HexAddress(w, "source_address", sadr, slen);
    }
    if (control & kNPDUNetworkMessage) {
        w.Printf("<message_type>%d</message_type>", messageType);
        if (messageType >= kFirstProprietaryMessage)
            w.Printf("<vendor_id>%d</vendor_id>", vendorId);
    }
    // Priority 0 is left out, so a missing element means 0.
    if (networkPriority != 0) w.Printf("<network_priorty>%d</network_priorty>", networkPriority);
    w.Printf("</%s>", name);
    return w.Result();
}

}  // namespace DVKBACnetAPI
