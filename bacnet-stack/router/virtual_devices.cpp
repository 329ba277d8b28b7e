// Routing of received messages to the virtual devices, and the devices'
// lifetime.  Host thread only.
//
//   ProcessIncommingMessage
//     DNET neither ours, 65535 nor absent  -> dropped
//     Who-Is-Router-To-Network             -> ProcessNetworkLayerMessages
//     Who-Is                               -> ProcessWhoIsRequest (every device)
//     else FindDevice -> Respond -> (device without sender) UpdateNPDU -> sender
#include "router/virtual_devices.h"

#include <cstring>

#include "codec/bytes.h"

namespace DVKBACnetAPI {

namespace {

// Service choice of an unconfirmed request. The other 8s in this file are the device object type,
// an unrelated number.
constexpr unsigned char kServiceWhoIs = 8;
// Network layer message types (ASHRAE 135 clause 6.2.4).
constexpr unsigned char kWhoIsRouterToNetwork = 0;
constexpr unsigned char kIAmRouterToNetwork = 1;
// BVLL header and the 5-octet I-Am-Router-To-Network NPDU.
constexpr unsigned short kIAmRouterLength = kBVLLHeaderLength + 5;

// The network the message is addressed to, or 0 when the destination bit is clear. The dnet field
// counts only while that bit is set.
uint16_t DestinationNetwork(const CBACnetAPINPDU* npdu) {
    return (npdu->control & kNPDUDestination) != 0 ? npdu->dnet : 0;
}

}  // namespace

// Network number 0 means no virtual network: UpdateNPDU then passes answers through without adding
// a source address.
CBACnetVirtualBACnetDevicesServer::CBACnetVirtualBACnetDevicesServer() : networkNumber(0) {}

CBACnetVirtualBACnetDevicesServer::~CBACnetVirtualBACnetDevicesServer() { Reset(); }

// Returns the device of this instance, creating it when needed. The device joins the list only
// after every step has succeeded; on an earlier return the unique_ptr destroys it. The list keeps
// ownership, and the returned pointer stays valid until RemoveDevice or Reset, also while the
// vector grows.
CBACnetAPI* CBACnetVirtualBACnetDevicesServer::AddDevice(unsigned deviceInstance) {
    if (CBACnetAPI* existing = GetDevice(deviceInstance)) return existing;
    unsigned char mac[4];
    const unsigned macLength = ConvertDeviceIDToSADR(deviceInstance, mac);
    if (macLength == 0) return nullptr;
    std::unique_ptr<CBACnetAPI> device(new CBACnetAPI());
    // Comes before the device object is registered, because conditional property rows are
    // evaluated once, when an object of that type is first registered.
    device->Initialize(options);
    BACnetPrimitiveObjectIdentifier identifier(8, deviceInstance);
    if (!identifier.isValid() || device->RegisterBACnetObject(&identifier) != 1) return nullptr;
    if (device->RegisterNetwork(static_cast<uint16_t>(networkNumber & 0xFFFF), mac,
                                static_cast<unsigned short>(macLength)) != 1)
        return nullptr;
    devices.push_back(std::move(device));
    return devices.back().get();
}

// Matches on the device identifier that AddDevice registered. Validity is tested first so that a
// device without an identifier cannot match by a leftover instance number.
CBACnetAPI* CBACnetVirtualBACnetDevicesServer::GetDevice(unsigned deviceInstance) const {
    for (const auto& device : devices) {
        const BACnetPrimitiveObjectIdentifier& own = device->ObjectList().GetDeviceIdentifier();
        if (own.isValid() && own.GetObjectType() == 8 && own.GetInstanceNumber() == deviceInstance)
            return device.get();
    }
    return nullptr;
}

// Destroys the device, so pointers to it obtained from AddDevice or GetDevice must not be used
// afterwards. Returns 0 when no device has the instance.
int CBACnetVirtualBACnetDevicesServer::RemoveDevice(unsigned deviceInstance) {
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        const BACnetPrimitiveObjectIdentifier& own = (*it)->ObjectList().GetDeviceIdentifier();
        if (own.isValid() && own.GetObjectType() == 8 &&
            own.GetInstanceNumber() == deviceInstance) {
            (*it)->Reset();
            // erase invalidates the iterator, hence the immediate return; instances are unique
            // because AddDevice hands back an existing device.
            devices.erase(it);
            return 1;
        }
    }
    return 0;
}

// Drops the devices only; the options and the network number stay and apply to devices added
// later.
void CBACnetVirtualBACnetDevicesServer::Reset() { devices.clear(); }

// Reaches the devices present at the time of the call.
void CBACnetVirtualBACnetDevicesServer::SetForeignDevice(bool on, const unsigned char* bbmdAddress,
                                                         unsigned short length) {
    for (const auto& device : devices) device->SetAsForeignDevice(on, bbmdAddress, length);
}

// Keeps a copy for devices added later, then initializes the present ones again with it.
void CBACnetVirtualBACnetDevicesServer::SetServerOptions(const ServerOptionMap& newOptions) {
    options = newOptions;
    for (const auto& device : devices) device->Initialize(options);
}

int CBACnetVirtualBACnetDevicesServer::AddObjectToDevice(
    unsigned deviceInstance, const BACnetPrimitiveObjectIdentifier* object) {
    CBACnetAPI* device = GetDevice(deviceInstance);
    if (device == nullptr) return 0;
    return device->RegisterBACnetObject(object);
}

// Picks the one device a message is for. With a DADR, the address is the device instance, MSB
// first: 01 E2 40 selects device 123456. Without a DADR the message names no device, so it is only
// clear which one is meant when exactly one exists.
CBACnetAPI* CBACnetVirtualBACnetDevicesServer::FindDevice(const CBACnetAPIResponce* message) const {
    if (message == nullptr) return nullptr;
    const CBACnetAPINPDU* npdu = message->GetNPDU();
    if ((npdu->control & kNPDUDestination) != 0 && npdu->dlen > 0) {
        const unsigned char length =
            npdu->dlen > kMaxNPDUAddressLength ? kMaxNPDUAddressLength : npdu->dlen;
        // AddressToUINT returns 0 for more than 4 octets, which would wrongly select device
        // instance 0.
        if (length > 4) return nullptr;
        return GetDevice(
            CBACnetAPINPDU::AddressToUINT(reinterpret_cast<const char*>(npdu->dadr), length));
    }
    return devices.size() == 1 ? devices.front().get() : nullptr;
}

// Adds the virtual source address to an answer and hands it to the sender. The answer is rewritten
// in place and may grow, so the buffer must hold kRouterAnswerSize octets, not just length.
bool CBACnetVirtualBACnetDevicesServer::Forward(unsigned deviceInstance, unsigned char* answer,
                                                unsigned short length, const unsigned char* source,
                                                unsigned char sourceLength, void* context,
                                                SendMessageCallback sender, bool broadcast) const {
    if (length == 0 || sender == nullptr) return false;
    const unsigned short total = UpdateNPDU(deviceInstance, answer, length, kRouterAnswerSize);
    if (total == 0) return false;
    return sender(context, source, sourceLength, answer, total, broadcast);
}

// Tries the handlers from general to specific: network messages, then Who-Is for every device,
// then the single addressed device. The first that returns 1 ends the processing. The result is 1
// when a handler took the message or the sender accepted the forwarded answer.
int CBACnetVirtualBACnetDevicesServer::ProcessIncommingMessage(CBACnetAPIResponce* message,
                                                               const unsigned char* source,
                                                               unsigned char sourceLength,
                                                               void* context,
                                                               SendMessageCallback sender) {
    if (message == nullptr) return 0;
    const uint32_t dnet = DestinationNetwork(message->GetNPDU());
    // 0 stands for a message without a destination, which is local and accepted, as is the global
    // broadcast.
    if (dnet != 0 && dnet != kGlobalBroadcastNetwork && dnet != networkNumber) return 0;
    if (ProcessNetworkLayerMessages(message, source, sourceLength, context, sender) == 1) return 1;
    if (ProcessWhoIsRequest(message, source, sourceLength, context, sender) == 1) return 1;
    CBACnetAPI* device = FindDevice(message);
    if (device == nullptr) return 0;
    unsigned char answer[kRouterAnswerSize];
    const unsigned short length =
        device->Respond(answer, sizeof answer, message, source, sourceLength);
    // A device with a sender of its own needs no forwarding here, and an empty answer leaves
    // nothing to send.
    if (device->HasSender() || length == 0) return 0;
    return Forward(device->OwnDeviceInstance(), answer, length, source, sourceLength, context,
                   sender, false)
               ? 1
               : 0;
}

// Answers Who-Is-Router-To-Network by announcing the virtual network. With fewer than two devices
// there is no announcement: FindDevice can then reach a single device without a DADR. The result
// is 1 once the sender has been called, whatever it returned.
int CBACnetVirtualBACnetDevicesServer::ProcessNetworkLayerMessages(CBACnetAPIResponce* message,
                                                                   const unsigned char* source,
                                                                   unsigned char sourceLength,
                                                                   void* context,
                                                                   SendMessageCallback sender) {
    if (message == nullptr || sender == nullptr || devices.size() < 2) return 0;
    const CBACnetAPINPDU* npdu = message->GetNPDU();
    if (!npdu->IsNetworkMessage() || npdu->messageType != kWhoIsRouterToNetwork) return 0;
    // A request that came with a BVLL header is answered as a BACnet/IP
    // broadcast; a bare NPDU (MS/TP) gets a bare NPDU.
    const bool framed = message->GetBVLL() != nullptr;
    unsigned char answer[kIAmRouterLength];
    // The NPDU is written at the same relative offsets in both cases; only its start moves behind
    // the BVLL header when there is one.
    unsigned char* body = framed ? answer + kBVLLHeaderLength : answer;
    body[0] = kNPDUVersion;
    body[1] = kNPDUNetworkMessage;
    body[2] = kIAmRouterToNetwork;
    // The network number goes out MSB first: 1000 becomes 03 E8.
    body[3] = static_cast<unsigned char>((networkNumber >> 8) & 0xFF);
    body[4] = static_cast<unsigned char>(networkNumber & 0xFF);
    if (framed) {
        answer[0] = kBVLLTypeBACnetIP;
        answer[1] = kBVLCOriginalBroadcastNPDU;
        // The BVLL length counts its own header too. It is 4 + 5 = 9 here, so the high octet is 0.
        answer[2] = 0;
        answer[3] = static_cast<unsigned char>(kIAmRouterLength);
    }
    sender(context, source, sourceLength, answer,
           framed ? kIAmRouterLength : kIAmRouterLength - kBVLLHeaderLength, true);
    return 1;
}

// Offers a Who-Is to every device, since each answers for its own instance. The result is 1 when
// at least one device answered, which keeps ProcessIncommingMessage from passing the request on to
// FindDevice.
int CBACnetVirtualBACnetDevicesServer::ProcessWhoIsRequest(CBACnetAPIResponce* message,
                                                           const unsigned char* source,
                                                           unsigned char sourceLength,
                                                           void* context,
                                                           SendMessageCallback sender) {
    if (message == nullptr || devices.empty() || message->GetPDUType() != kPDUUnconfirmedRequest)
        return 0;
    const CBACnetUnconfirmedRequestPDU* request = message->GetPDUUnconfirmedRequest();
    if (request == nullptr || !request->isValid() || request->serviceChoice != kServiceWhoIs)
        return 0;
    int answered = 0;
    unsigned char answer[kRouterAnswerSize];
    // The answer buffer is reused, so each answer has to be forwarded before the next device
    // writes its own.
    for (const auto& device : devices) {
        const unsigned short length =
            device->Respond(answer, sizeof answer, message, source, sourceLength);
        // A device with no answer does not stop the others.
        if (length == 0) continue;
        if (device->HasSender())
            answered = 1;
        else if (Forward(device->OwnDeviceInstance(), answer, length, source, sourceLength, context,
                         sender, true))
            answered = 1;
    }
    return answered;
}

// Rebuilds a BACnet/IP answer with SNET and SADR in its NPDU, so that it appears to come from a
// device on the virtual network. The peer returns that SADR as DADR, from which FindDevice gets
// the instance again. Returns the new length, or 0 on failure. The message is overwritten only by
// the last copy, so a failure leaves it as it was.
unsigned short CBACnetVirtualBACnetDevicesServer::UpdateNPDU(unsigned deviceInstance,
                                                             unsigned char* message,
                                                             unsigned short length,
                                                             unsigned short size) const {
    // Without a virtual network there is no SNET to give, and the answer goes out unchanged.
    if (networkNumber == 0) return length;
    if (message == nullptr || length < kBVLLHeaderLength || message[0] != kBVLLTypeBACnetIP)
        return 0;
    BACnetVirtualLinkLayer bvll;
    if (bvll.Decode(message, length) == 0 || !bvll.isValid()) return 0;
    CBACnetAPINPDU npdu;
    const unsigned short npduLength = npdu.Decode(
        message + kBVLLHeaderLength, static_cast<unsigned short>(length - kBVLLHeaderLength));
    if (npduLength == 0 || !npdu.isValid()) return 0;
    char sadr[10];
    // Gives 0 for an instance above 16777215. 123456 becomes 01 E2 40, and 255 takes two octets,
    // 00 FF.
    const unsigned char sadrLength =
        CBACnetAPINPDU::GenerateAddress(sadr, sizeof sadr, deviceInstance);
    if (sadrLength == 0 ||
        npdu.SetSource(static_cast<uint16_t>(networkNumber & 0xFFFF),
                       reinterpret_cast<const unsigned char*>(sadr), sadrLength) != 1)
        return 0;
    // The APDU starts right after the decoded header and must move, because the new header has a
    // different length.
    const unsigned apduOffset = kBVLLHeaderLength + npduLength;
    const unsigned apduLength = length - apduOffset;
    unsigned char apdu[kRouterAnswerSize];
    // The first test guards the copy into apdu. The second keeps room - kBVLLHeaderLength below
    // from wrapping around to a huge unsigned value.
    if (apduLength > sizeof apdu || size <= kBVLLHeaderLength) return 0;
    std::memcpy(apdu, message + apduOffset, apduLength);
    unsigned char rebuilt[kRouterAnswerSize];
    // The smaller of the caller's buffer and the local one, so that neither rebuilding nor copying
    // back can overrun.
    const unsigned short room = size > sizeof rebuilt ? sizeof rebuilt : size;
    const unsigned short newNpdu = npdu.Encode(
        rebuilt + kBVLLHeaderLength, static_cast<unsigned short>(room - kBVLLHeaderLength));
    if (newNpdu == 0) return 0;
    // Example with a 2-octet NPDU, a 10-octet APDU and device 123456: SNET, SLEN and SADR add 2 +
    // 1 + 3 octets, so the total grows from 16 to 4 + 8 + 10 = 22.
    const unsigned total = kBVLLHeaderLength + newNpdu + apduLength;
    if (total > room) return 0;
    std::memcpy(rebuilt + kBVLLHeaderLength + newNpdu, apdu, apduLength);
    rebuilt[0] = kBVLLTypeBACnetIP;
    // The BVLL function is kept, so a broadcast answer stays a broadcast and a unicast one a
    // unicast.
    rebuilt[1] = message[1];
    // The length must be that of the grown message, MSB first: a total of 22 gives 00 16.
    rebuilt[2] = static_cast<unsigned char>(total >> 8);
    rebuilt[3] = static_cast<unsigned char>(total & 0xFF);
    std::memcpy(message, rebuilt, total);
    return static_cast<unsigned short>(total);
}

}  // namespace DVKBACnetAPI
