// The facade's state and the operations behind the C interface: server
// options, network number, device and object registration, property
// options, message processing, the periodic tick and the I-Am builder.
// Host thread only.
#include "facade/bacnet_server.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "codec/error_container.h"
#include "datalink/forwarded_origin.h"

namespace DVKBACnetAPI {

namespace {

// BACnet's number for the Device object type. DeleteObject uses it to tell the removal of a whole
// device from that of one object, and BuildIAm to form the identifier it announces.
constexpr unsigned kObjectTypeDevice = 8;
constexpr unsigned kPropertyVendorIdentifier = 120;
// Most octets of NPDU and APDU a built message may carry.
constexpr unsigned short kMaxBuiltNPDUAndAPDU = 1020;

// Profile status words of CBACnetAPIServer::RegisterProperty.
constexpr unsigned short kStatusAbsent = 65535;
constexpr unsigned short kStatusOptional = 80;
constexpr unsigned short kStatusRequired = 105;

// One row of the default table: the constructor copies value into serverOptions under key.
struct OptionDefault {
    ServerOptionEnum key;
    uint16_t value;
};

// The options a new facade starts with; keys 7, 8 and 23 have none.
constexpr OptionDefault kOptionDefaults[] = {
    {OptionSubscribeCOV, 1},
    {OptionSubscribeCOVProperty, 0},
    {OptionWhoHas, 1},
    {OptionIHave, 0},
    {OptionConfirmedCOVNotification, 0},
    {OptionUnconfirmedCOVNotification, 0},
    {OptionTimeSynchronization, 0},
    {OptionReadProperty, 1},
    {OptionReadPropertyMultiple, 1},
    {OptionWriteProperty, 1},
    {OptionWritePropertyMultiple, 0},
    {OptionWhoIs, 1},
    {OptionCOVAnalogInput, 1},
    {OptionCOVAnalogOutput, 0},
    {OptionCOVAnalogValue, 1},
    {OptionCOVBinaryInput, 1},
    {OptionCOVBinaryOutput, 0},
    {OptionCOVBinaryValue, 0},
    {OptionCOVMultiStateInput, 1},
    {OptionCOVMultiStateOutput, 0},
    {OptionCOVMultiStateValue, 0},
};

}  // namespace

// Value-initialising the three callback structs sets each pointer in them to null, so no host
// callback is set until the host registers one.
CBACnetServer::CBACnetServer() : getters(), setters(), notifications(), sender(nullptr) {
    for (const OptionDefault& option : kOptionDefaults) serverOptions[option.key] = option.value;
}

CBACnetServer::~CBACnetServer() = default;

CBACnetServer& CBACnetServer::Instance() {
    // Lives until the process ends: callbacks may still run from exit paths.
    static CBACnetServer* const instance = new CBACnetServer();
    return *instance;
}

// Works on the object in place, because Instance() hands out the same pointer for the life of the
// process. Devices, parser state, sender and callbacks all go, so the host has to register them
// again afterwards.
void CBACnetServer::ResetAll() {
    virtualDevices.SetNetworkNumber(0);
    CBACnetAPIServer::Reset();
    CBACnetAPIClient::Reset();
    virtualDevices.Reset();
    parser.Reset();
    sender = nullptr;
    // Assigning a value-initialised struct nulls each callback in it, the same state the
    // constructor sets up.
    getters = HostGetters();
    setters = HostSetters();
    notifications = HostNotifications();
    serverOptions.clear();
    // With the bits cleared, the first forged origin of each kind is logged again after a reset.
    forgedOriginsLogged = 0;
}

// Stores the value for later RegisterDevice calls, which pass the map to Initialize; no device
// already registered is called from here. An existing key is overwritten. The value itself is not
// checked, only the key: 23 is accepted, 24 is refused.
unsigned CBACnetServer::UpdateOption(unsigned key, unsigned short value) {
    if (key > kMaxServerOptionKey) return BACNETAPI_ERROR;
    serverOptions[key] = value;
    return BACNETAPI_SUCCESS;
}

unsigned CBACnetServer::SetNetwork(unsigned network) {
    // 65535 is the global broadcast network, never a network of devices.
    if (network >= kGlobalBroadcastNetwork) return BACNETAPI_ERROR;
    // Values from 0 to 65534 reach the router.
    virtualDevices.SetNetworkNumber(network);
    return BACNETAPI_SUCCESS;
}

// Static and independent of its context argument, so that it can be handed to a device as a plain
// function pointer.
long CBACnetServer::CurrentTime(void*) { return static_cast<long>(time(nullptr)); }

// Creates the device in the router and wires it to this facade. The wrappers are static functions
// with no object of their own, so this is registered next to them. The sender is not handed over
// here: RegisterDeviceObject does that when an object is added, and RegisterSender does it for the
// devices that exist when it is called.
unsigned CBACnetServer::RegisterDevice(unsigned deviceInstance) {
    CBACnetAPI* device = virtualDevices.AddDevice(deviceInstance);
    if (device == nullptr) return BACNETAPI_ERROR;
    device->Initialize(serverOptions);
    device->RegisterObject(this);
    device->RegisterGetProperty(GetPropertyWrapper);
    device->RegisterWriteProperty(SetPropertyWrapper);
    device->RegisterCurrentTime(CurrentTime);
    return BACNETAPI_SUCCESS;
}

unsigned CBACnetServer::RegisterSender(SendMessageCallback cb) {
    sender = cb;
    // Devices registered before the sender get it here; those registered later get it through
    // RegisterDeviceObject, so the host may make the calls in either order. A null cb takes the
    // sender away from them all.
    for (const auto& device : virtualDevices.Devices()) device->RegisterSendBACnetMessage(cb);
    return BACNETAPI_SUCCESS;
}

unsigned CBACnetServer::RegisterDeviceObject(unsigned deviceInstance, unsigned objectType,
                                             unsigned objectInstance) {
    CBACnetAPI* device = virtualDevices.GetDevice(deviceInstance);
    if (device == nullptr) return BACNETAPI_ERROR;
    // This runs before the object is checked, so the device holds the current sender even when the
    // object is then refused.
    device->RegisterSendBACnetMessage(sender);
    // Must come before the cast to 16 bits: 65544 would otherwise turn into 8 and name a Device
    // object.
    if (objectType > 0xFFFF) return BACNETAPI_ERROR;
    BACnetPrimitiveObjectIdentifier object(static_cast<unsigned short>(objectType), objectInstance);
    // A BACnet object identifier has 10 bits for the type and 22 for the instance, so type 1024 or
    // instance 4194304 does not fit. Reading both parts back and comparing them with the arguments
    // refuses an identifier that would name another object.
    if (!object.isValid() || object.GetObjectType() != objectType ||
        object.GetInstanceNumber() != objectInstance)
        return BACNETAPI_ERROR;
    return virtualDevices.AddObjectToDevice(deviceInstance, &object) == 1 ? BACNETAPI_SUCCESS
                                                                          : BACNETAPI_ERROR;
}

unsigned CBACnetServer::DeleteObject(unsigned deviceInstance, unsigned objectType,
                                     unsigned objectInstance) {
    // For the Device type the router drops the whole device named by deviceInstance; other types
    // go on to delete a single object inside that device.
    if (objectType == kObjectTypeDevice)
        return virtualDevices.RemoveDevice(deviceInstance) == 1 ? BACNETAPI_SUCCESS
                                                                : BACNETAPI_ERROR;
    CBACnetAPI* device = virtualDevices.GetDevice(deviceInstance);
    if (device == nullptr || objectType > 0xFFFF) return BACNETAPI_ERROR;
    BACnetPrimitiveObjectIdentifier object(static_cast<unsigned short>(objectType), objectInstance);
    if (!object.isValid()) return BACNETAPI_ERROR;
    return device->DeleteBACnetObject(&object) == 1 ? BACNETAPI_SUCCESS : BACNETAPI_ERROR;
}

unsigned CBACnetServer::RegisterPropertyOption(unsigned deviceInstance, unsigned objectType,
                                               unsigned property, unsigned short option) {
    // Indexed by the host's option: 0 gives absent, 1 optional, 2 required. An option of 3 or more
    // is refused below, before the array is read.
    static const unsigned short kStatusOfOption[] = {kStatusAbsent, kStatusOptional,
                                                     kStatusRequired};
    CBACnetAPI* device = virtualDevices.GetDevice(deviceInstance);
    if (device == nullptr || option >= sizeof kStatusOfOption / sizeof kStatusOfOption[0] ||
        objectType > 0xFFFF)
        return BACNETAPI_ERROR;
    // A type without profile yet changes nothing, and that is no failure.
    device->RegisterProperty(static_cast<unsigned short>(objectType), property,
                             kStatusOfOption[option]);
    return BACNETAPI_SUCCESS;
}

// Edits one property row in the device's own profile, so other devices keep theirs. An unknown
// device is an error, while an object type without a loaded profile changes nothing and still
// reports success.
unsigned CBACnetServer::UpdatePropertyOption(unsigned deviceInstance, unsigned objectType,
                                             unsigned property, unsigned short flags,
                                             unsigned char datatype) {
    CBACnetAPI* device = virtualDevices.GetDevice(deviceInstance);
    if (device == nullptr) return BACNETAPI_ERROR;
    CObjectPropertyProfile& profile = device->Profile();
    if (objectType > 0xFFFF ||
        !profile.IsObjectProfileLoaded(static_cast<unsigned short>(objectType)))
        return BACNETAPI_SUCCESS;
    // Neither OPTIONAL nor REQUIRED means the property is to be switched off. Only the enabled
    // mark is changed, and only where a row exists; the other flags and the datatype argument are
    // ignored on this path.
    if ((flags & (BACNETAPI_PROPERTY_OPTIONAL | BACNETAPI_PROPERTY_REQUIRED)) == 0) {
        if (profile.GetPropertyProfile(objectType, property) != nullptr)
            profile.SetEnabled(objectType, property, false);
        return BACNETAPI_SUCCESS;
    }
    profile.SetEnabled(objectType, property, true);
    // OPTIONAL wins when both flags are set: the property then counts as not required.
    profile.SetRequired(objectType, property, (flags & BACNETAPI_PROPERTY_OPTIONAL) == 0);
    if ((flags & BACNETAPI_PROPERTY_RAW) != 0)
        profile.SetDatatype(objectType, property, kPropertyDatatypeRaw);
    // Written on every update, so leaving the flag out makes the property read-only again. RAW
    // differs: leaving it out does not undo an earlier raw datatype.
    profile.SetWritable(objectType, property, (flags & BACNETAPI_PROPERTY_WRITABLE) != 0);
    // Comes after the RAW step, so an explicit datatype takes precedence over that flag. The
    // unknown datatype leaves the row as it stands.
    if (datatype != kPropertyDatatypeUnknown) profile.SetDatatype(objectType, property, datatype);
    return BACNETAPI_SUCCESS;
}

unsigned CBACnetServer::GetPropertyOption(unsigned deviceInstance, unsigned objectType,
                                          unsigned property, unsigned short* flags,
                                          unsigned char* datatype) {
    CBACnetAPI* device = virtualDevices.GetDevice(deviceInstance);
    if (device == nullptr) return BACNETAPI_ERROR;
    const CPropertyProfile* row = device->Profile().GetPropertyProfile(objectType, property);
    // A missing row and a disabled one look the same to the host: flags 0, datatype 0 and success.
    // Either output pointer may be null when the caller does not want that value.
    if (row == nullptr || row->enabled == 0) {
        if (flags != nullptr) *flags = 0;
        if (datatype != nullptr) *datatype = 0;
        return BACNETAPI_SUCCESS;
    }
    if (flags != nullptr) {
        *flags |= row->required != 0 ? BACNETAPI_PROPERTY_REQUIRED : BACNETAPI_PROPERTY_OPTIONAL;
        if (row->writable != 0) *flags |= BACNETAPI_PROPERTY_WRITABLE;
    }
    if (datatype != nullptr) *datatype = row->datatype;
    return BACNETAPI_SUCCESS;
}

unsigned CBACnetServer::UpdateCOV(unsigned deviceInstance, unsigned objectType,
                                  unsigned objectInstance, unsigned property) {
    CBACnetAPI* device = virtualDevices.GetDevice(deviceInstance);
    if (device == nullptr) return BACNETAPI_ERROR;
    return device->UpdateCOVSubscription(objectInstance, objectType, deviceInstance, property) > 0
               ? BACNETAPI_SUCCESS
               : BACNETAPI_ERROR;
}

// Takes one datagram through decoding, the origin check, the host notifications and then the
// devices, in that order. Success means only that there was input to work on: a message that fails
// to decode or is dropped for its origin also returns it.
unsigned CBACnetServer::ProcessMessage(const unsigned char* message, unsigned short length,
                                       const unsigned char* source, unsigned char sourceLength,
                                       SendMessageCallback messageSender, char* xml,
                                       unsigned short xmlLength) {
    if (message == nullptr || length == 0) return BACNETAPI_ERROR;
    // Keeps pointer and length in step, so that the later calls never get a length without octets
    // behind it.
    if (source == nullptr) sourceLength = 0;
    parser.SetConnectionString(source, sourceLength);
    if (parser.Decode(message, length) == 0) return BACNETAPI_SUCCESS;
    // Stands before Notify and the router, so neither the host's callbacks nor a device sees a
    // message with a forged origin.
    if (ForgedOrigin(source, sourceLength)) {
        g_GlobalErrorContainer.Clear();
        return BACNETAPI_SUCCESS;
    }
    Notify(source, sourceLength, xml, xmlLength);
    // A sender given for this message carries every answer to it, whatever
    // sender each device holds (none included); the devices' own come back
    // afterwards.
    std::vector<SendMessageCallback> ownSenders;
    // Senders are saved in device order and put back by index. With two devices holding none and
    // A, ownSenders becomes {null, A}, both answer through messageSender, and null and A return
    // afterwards. Without a messageSender the list stays empty and the restoring loop does
    // nothing.
    if (messageSender != nullptr) {
        ownSenders.reserve(virtualDevices.Devices().size());
        for (const auto& device : virtualDevices.Devices()) {
            ownSenders.push_back(device->Sender());
            device->RegisterSendBACnetMessage(messageSender);
        }
    }
    virtualDevices.ProcessIncommingMessage(&parser, source, sourceLength, this,
                                           messageSender != nullptr ? messageSender : sender);
    // The second bound keeps the index inside the device list should it have become shorter while
    // the message was handled.
    for (size_t i = 0; i < ownSenders.size() && i < virtualDevices.Devices().size(); ++i)
        virtualDevices.Devices()[i]->RegisterSendBACnetMessage(ownSenders[i]);
    // What the decoders recorded for a message no device answered must not
    // reach the tick's reads before the next datagram.
    g_GlobalErrorContainer.Clear();
    return BACNETAPI_SUCCESS;
}

bool CBACnetServer::ForgedOrigin(const unsigned char* source, unsigned char sourceLength) {
    const BACnetVirtualLinkLayer* bvll = parser.GetBVLL();
    // Messages without a valid Forwarded-NPDU header, or too short to hold an origin address, are
    // not judged here and go on to normal handling.
    if (bvll == nullptr || !bvll->isValid() || bvll->function != kBVLCForwardedNPDU ||
        bvll->payload.size() < kBIPAddressLength)
        return false;
    // A Forwarded-NPDU payload starts with the originating address: four IP octets, then the port
    // with its high octet first.
    const unsigned char* origin = bvll->payload.data();
    const ForwardedOrigin kind = ClassifyForwardedOrigin(origin, ReadLocalNetworks());
    if (kind == ForwardedOrigin::kUnicast) return false;
    // One line per kind: a flood of forged datagrams is no flood of lines.
    const unsigned bit = 1u << static_cast<unsigned>(kind);
    if ((forgedOriginsLogged & bit) == 0) {
        forgedOriginsLogged |= bit;
        char from[32] = "?";
        if (source != nullptr && sourceLength == kBIPAddressLength)
            std::snprintf(from, sizeof from, "%u.%u.%u.%u:%u", source[0], source[1], source[2],
                          source[3], (source[4] << 8) | source[5]);
        std::printf(
            "BVLL: dropped a Forwarded-NPDU from %s naming %u.%u.%u.%u:%u (%s) as its origin; "
            "later ones of this kind are dropped without a line\n",
            from, origin[0], origin[1], origin[2], origin[3], (origin[4] << 8) | origin[5],
            ForwardedOriginName(kind));
        // Pushes the line out at once, even where stdout is buffered because it goes to a file or
        // pipe.
        std::fflush(stdout);
    }
    return true;
}

unsigned CBACnetServer::UpdateAllDevices() {
    // With no devices registered the loop does nothing and the tick still succeeds.
    for (const auto& device : virtualDevices.Devices()) device->UpdateAPI();
    return BACNETAPI_SUCCESS;
}

unsigned short CBACnetServer::AddHeaderBVLL(unsigned char* buffer, unsigned short size,
                                            unsigned short length, unsigned char function) {
    // Checking size against the header length first keeps the subtraction after it from going
    // below zero.
    if (buffer == nullptr || length > kMaxBuiltNPDUAndAPDU || size < kBVLLHeaderLength ||
        length > size - kBVLLHeaderLength)
        return 0;
    // Source and target overlap, so memmove is needed rather than memcpy. It must also run before
    // the header is written, which would otherwise overwrite the first octets of the NPDU.
    std::memmove(buffer + kBVLLHeaderLength, buffer, length);
    const unsigned short total = static_cast<unsigned short>(length + kBVLLHeaderLength);
    buffer[0] = kBVLLTypeBACnetIP;
    buffer[1] = function;
    // The BVLL length counts its own header and is sent high octet first. For 300 octets of NPDU
    // and APDU the total is 304, or 0x0130, giving octets 0x01 and 0x30.
    buffer[2] = static_cast<unsigned char>(total >> 8);
    buffer[3] = static_cast<unsigned char>(total & 0xFF);
    return total;
}

// Builds from the start of buffer: NPDU first, APDU directly behind it, then AddHeaderBVLL shifts
// both to make room. The buffer therefore needs space for the header as well, and may hold partial
// data when 0 is returned.
unsigned short CBACnetServer::BuildIAm(unsigned short network, unsigned mac, unsigned char* buffer,
                                       unsigned short size, unsigned deviceInstance) {
    if (buffer == nullptr || size == 0) return 0;
    BACnetPrimitiveObjectIdentifier identifier(kObjectTypeDevice, deviceInstance);
    if (!identifier.isValid()) return 0;
    CBACnetAPINPDU npdu;
    npdu.version = kNPDUVersion;
    npdu.valid = true;
    // A network other than 0 makes the message look routed: network and mac become the source, and
    // the destination is the global broadcast network with hop count 255 and no address. Network 0
    // leaves both out, and mac is then ignored.
    if (network != 0) {
        char sadr[kMaxNPDUAddressLength];
        const unsigned char sadrLength =
            mac != 0 ? CBACnetAPINPDU::GenerateAddress(sadr, sizeof sadr, mac) : 0;
        // A length of 0 is expected for mac 0, but for any other mac it means that no address
        // could be generated.
        if (mac != 0 && sadrLength == 0) return 0;
        if (npdu.SetSource(network, reinterpret_cast<const unsigned char*>(sadr), sadrLength) !=
                1 ||
            npdu.SetDestination(255, kGlobalBroadcastNetwork, nullptr, 0) != 1)
            return 0;
    }
    const unsigned short npduLength = npdu.Encode(buffer, size);
    if (npduLength == 0) return 0;

    // This default stands when the device is not registered, when the read gives nothing, or when
    // the value is not an unsigned integer. An I-Am can thus be built for an instance that has no
    // device.
    uint16_t vendor = kDVKVendorIdentifier;
    if (CBACnetAPI* device = virtualDevices.GetDevice(deviceInstance)) {
        // The qualified name bypasses virtual dispatch and runs the CBACnetAPIServer version. The
        // returned value belongs to the caller, and the unique_ptr frees it.
        std::unique_ptr<BACnetAbstractSyntaxType> value(device->CBACnetAPIServer::GetProperty(
            deviceInstance, &identifier, kPropertyVendorIdentifier));
        if (value != nullptr && value->GetBACnetPrimitiveUINT(0) != nullptr)
            vendor = static_cast<uint16_t>(value->GetBACnetPrimitiveUINT(0)->value);
        // What the read recorded belongs to no request.
        g_GlobalErrorContainer.Clear();
    }
    // The APDU gets only the room left behind the NPDU.
    const unsigned short apduLength =
        IAM(buffer + npduLength, static_cast<unsigned short>(size - npduLength), &identifier,
            vendor, kMaxAPDULengthBACnetIP, false);
    if (apduLength == 0) return 0;
    return AddHeaderBVLL(buffer, size, static_cast<unsigned short>(npduLength + apduLength),
                         kBVLCOriginalBroadcastNPDU);
}

}  // namespace DVKBACnetAPI
