// Set-up of a device server: construction, reset, the option table that
// turns the server options into service flags, hook and object
// registration, the property-profile operations, the sender and the answer
// room.  The answer road is in respond.cpp, the handlers in read_handlers.cpp,
// write_handlers.cpp and device_handlers.cpp, value access in values.cpp.
// Host thread only.
#include "server/api_server.h"

#include <cstring>

#include "codec/enum_values_gen.h"
#include "codec/error_container.h"
#include "server/server_private.h"

namespace DVKBACnetAPI {

// A number the stack's vendor name table (codec/vendor_ids_gen.cpp)
// gives to no vendor; announced in I-Am and answered as vendor-identifier.
const uint16_t kDVKVendorIdentifier = 1789;
// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be visible in this file only.
const char* const kDVKBuildIdentification = "DVK BACnet API 1.57.2 build 1";

namespace {

// Server option -> BACnetServicesSupported bit it enables (ASHRAE 135
// clause 21, BACnetServicesSupported).
struct OptionService {
    uint32_t option;
    // Used as an index into servicesSupported, so it must stay below kServicesSupportedFlags (40).
    uint8_t serviceBit;
};
// Initialize walks these rows and nothing else, so a service without a row stays off whatever the
// options say.
constexpr OptionService kOptionServices[] = {
    {OptionSubscribeCOV, server::kServiceSubscribeCOV},
    {OptionSubscribeCOVProperty, server::kServiceSubscribeCOVProperty},
    {OptionWhoHas, server::kServiceWhoHas},
    {OptionIHave, server::kServiceIHave},
    {OptionConfirmedCOVNotification, server::kServiceConfirmedCOVNotification},
    {OptionUnconfirmedCOVNotification, server::kServiceUnconfirmedCOVNotification},
    {OptionTimeSynchronization, server::kServiceTimeSynchronization},
    {OptionReadProperty, server::kServiceReadProperty},
    {OptionReadPropertyMultiple, server::kServiceReadPropertyMultiple},
    {OptionWriteProperty, server::kServiceWriteProperty},
    {OptionWritePropertyMultiple, server::kServiceWritePropertyMultiple},
    {OptionWhoIs, server::kServiceWhoIs},
};

// RegisterProperty status values.
constexpr unsigned short kStatusRequired = 105;
// Any status other than this one and kStatusRequired makes RegisterProperty disable the property.
constexpr unsigned short kStatusOptional = 80;

}  // namespace

// A missing option reads as 0, the same as one stored with 0, so callers cannot tell the two apart
// and features are off by default. The lookup goes through find, which leaves the const map
// unchanged.
uint16_t server::OptionValue(const ServerOptionMap& options, uint32_t key) {
    const auto it = options.find(key);
    return it == options.end() ? 0 : it->second;
}

CBACnetAPIServer::CBACnetAPIServer()
    : context(nullptr),
      getProperty(nullptr),
      writeProperty(nullptr),
      searchDevice(nullptr),
      sendMessage(nullptr),
      currentTime(nullptr),
      manageSystemProperties(nullptr),
      fileIO(nullptr),
      databaseRevision(0),
      servicesSupported{},
      objectTypesSupported{},
      networkNumber(0),
      macAddress{},
      macLength(0),
      bbmdAddress{},
      foreignDevice(false) {
    Reset();
    // With an empty option map every service flag ends up 0 and only the device object type is
    // marked as supported; services come on when the host calls Initialize with its own options.
    Initialize(ServerOptionMap());
}

CBACnetAPIServer::~CBACnetAPIServer() { Reset(); }

// Drops the objects, subscriptions, outstanding requests and the host context. The options, the
// service flags and the property profile are not touched here; Initialize is what rebuilds the
// flags from the options.
void CBACnetAPIServer::Reset() {
    objectList.Reset();
    context = nullptr;
    getProperty = nullptr;
    writeProperty = nullptr;
    searchDevice = nullptr;
    sendMessage = nullptr;
    currentTime = nullptr;
    foreignDevice = false;
    std::memset(bbmdAddress, 0, sizeof bbmdAddress);
    databaseRevision = 0;
    networkNumber = 0;
    macLength = 0;
    covSubscriptions.Reset();
    confirmedRequests.Reset();
}

// Recomputes both flag tables from scratch, so it belongs before the registrations: a later call
// replaces the flag set by RegisterWriteProperty with the option's value, and clears the object
// types marked by RegisterBACnetObject.
void CBACnetAPIServer::Initialize(const ServerOptionMap& newOptions) {
    // A caller may pass the map returned by Options(), which is this very member; without the
    // test, clear() would empty it before it could be copied.
    if (&newOptions != &options) {
        options.clear();
        options = newOptions;
    }
    covSubscriptions.Reset();
    std::memset(objectTypesSupported, 0, sizeof objectTypesSupported);
    objectTypesSupported[OBJECT_DEVICE] = 1;
    std::memset(servicesSupported, 0, sizeof servicesSupported);
    // Only the low octet of an option reaches the flag: 1 gives 1, while 256 gives 0 and leaves
    // the service off.
    for (const OptionService& row : kOptionServices)
        servicesSupported[row.serviceBit] =
            static_cast<uint8_t>(server::OptionValue(options, row.option) & 0xFF);
}

// The context is handed back to the host as the first argument of the send callback. A null one is
// refused and the earlier context stays in place.
int CBACnetAPIServer::RegisterObject(void* newContext) {
    if (newContext == nullptr) return 0;
    context = newContext;
    return 1;
}

int CBACnetAPIServer::RegisterGetProperty(GetPropertyCallback cb) {
    getProperty = cb;
    return 1;
}

int CBACnetAPIServer::RegisterWriteProperty(WritePropertyCallback cb) {
    writeProperty = cb;
    // The flag follows the hook, overriding the option: a null callback withdraws the service,
    // since there would be nobody to carry out the write.
    servicesSupported[server::kServiceWriteProperty] = cb != nullptr ? 1 : 0;
    return 1;
}

int CBACnetAPIServer::RegisterSearchDevice(SearchDeviceCallback cb) {
    searchDevice = cb;
    return 1;
}

int CBACnetAPIServer::RegisterSendBACnetMessage(SendMessageCallback cb) {
    sendMessage = cb;
    return 1;
}

int CBACnetAPIServer::RegisterCurrentTime(CurrentTimeCallback cb) {
    currentTime = cb;
    return 1;
}

int CBACnetAPIServer::RegisterManageSystemProperties(ManageSystemPropertiesCallback cb) {
    manageSystemProperties = cb;
    return 1;
}

int CBACnetAPIServer::RegisterFileIO(FileIOCallback cb) {
    fileIO = cb;
    return 1;
}

int CBACnetAPIServer::RegisterNetwork(unsigned short network, const unsigned char* mac,
                                      unsigned short length) {
    // Checked before anything is stored, so a refused call leaves the earlier network and MAC
    // intact. The length limit also bounds the memcpy below to the six octets of macAddress.
    if (network == kGlobalBroadcastNetwork || length > sizeof macAddress) return 0;
    networkNumber = network;
    // The network number is kept even without a MAC; macLength 0 marks the address as absent.
    if (mac == nullptr || length == 0) {
        macLength = 0;
        return 1;
    }
    std::memcpy(macAddress, mac, length);
    macLength = length;
    return 1;
}

void CBACnetAPIServer::SetAsForeignDevice(bool on, const unsigned char* bbmd,
                                          unsigned short length) {
    foreignDevice = on;
    // Without a usable address (null, or a length outside 1 to 6) only the on/off state changes
    // and the stored BBMD address stays.
    if (bbmd != nullptr && length >= 1 && length <= sizeof bbmdAddress)
        std::memcpy(bbmdAddress, bbmd, length);
}

bool CBACnetAPIServer::IsConnectionStringBBMDAddress(const unsigned char* address,
                                                     unsigned short length) const {
    return address != nullptr && length == sizeof bbmdAddress &&
           std::memcmp(address, bbmdAddress, sizeof bbmdAddress) == 0;
}

// The type flag and the profile are set up even for an object already in the list. Such a
// duplicate still counts as success but leaves the database revision alone, because the object
// list did not change.
int CBACnetAPIServer::RegisterBACnetObject(const BACnetPrimitiveObjectIdentifier* object) {
    if (object == nullptr) return 0;
    const unsigned type = object->GetObjectType();
    // Types of 51 and above have no slot in the flag table; they are still registered, just not
    // flagged.
    if (type < kObjectTypesSupportedFlags) objectTypesSupported[type] = 1;
    propertyProfile.LoadObjectPropertyProfile(type, options);
    if (FindObjectWithID(object)) return 1;
    ++databaseRevision;
    return objectList.Insert(object);
}

// The device object cannot be deleted. Once the object is out of the list its COV subscriptions go
// too, so none is left pointing at an object that no longer exists.
int CBACnetAPIServer::DeleteBACnetObject(const BACnetPrimitiveObjectIdentifier* object) {
    if (object == nullptr || object->GetObjectType() == OBJECT_DEVICE) return 0;
    if (!objectList.Remove(object)) return 0;
    covSubscriptions.RemoveObject(OwnDeviceInstance(), object->GetInstanceNumber(),
                                  object->GetObjectType());
    ++databaseRevision;
    return 1;
}

// Needs the profile of the type, which RegisterBACnetObject loads, so an object of that type has
// to be registered first. Status 105 enables the property and makes it required, 80 enables it as
// optional, and any other value clears both marks.
int CBACnetAPIServer::RegisterProperty(unsigned short objectType, unsigned property,
                                       unsigned short status) {
    if (!propertyProfile.IsObjectProfileLoaded(objectType)) return 0;
    const bool enabled = status == kStatusRequired || status == kStatusOptional;
    propertyProfile.SetEnabled(objectType, property, enabled);
    propertyProfile.SetRequired(objectType, property, status == kStatusRequired);
    return 1;
}

void CBACnetAPIServer::SetPropertyWritable(unsigned short objectType, unsigned property,
                                           bool writable) {
    if (propertyProfile.IsObjectProfileLoaded(objectType))
        propertyProfile.SetWritable(objectType, property, writable);
}

// Reads the service flags, the options, the clock hook and the loaded profiles, so it has to run
// after all of them are set. It only enables properties; calling it again after switching a
// service off disables nothing.
void CBACnetAPIServer::RegisterDefaultProperties() {
    const bool cov = ServiceEnabled(server::kServiceSubscribeCOV) ||
                     servicesSupported[server::kServiceSubscribeCOVProperty] == 1;
    if (cov) {
        static const struct {
            unsigned short type;
            uint32_t option;
        } kAnalog[] = {
            {OBJECT_ANALOG_INPUT, OptionCOVAnalogInput},
            {OBJECT_ANALOG_OUTPUT, OptionCOVAnalogOutput},
            {OBJECT_ANALOG_VALUE, OptionCOVAnalogValue},
        };
        for (const auto& row : kAnalog) {
            if (server::OptionValue(options, row.option) == 1 &&
                propertyProfile.IsObjectProfileLoaded(row.type))
                propertyProfile.SetEnabled(row.type, PROP_COV_INCREMENT, true);
        }
        if (propertyProfile.IsObjectProfileLoaded(OBJECT_DEVICE))
            propertyProfile.SetEnabled(OBJECT_DEVICE, PROP_ACTIVE_COV_SUBSCRIPTIONS, true);
    }
    // Either source of time is enough to offer the date and time: a host clock hook, or time
    // synchronization being enabled.
    const bool clock =
        servicesSupported[server::kServiceTimeSynchronization] == 1 || currentTime != nullptr;
    if (clock && propertyProfile.IsObjectProfileLoaded(OBJECT_DEVICE)) {
        propertyProfile.SetEnabled(OBJECT_DEVICE, PROP_LOCAL_DATE, true);
        propertyProfile.SetEnabled(OBJECT_DEVICE, PROP_LOCAL_TIME, true);
    }
}

// Types outside the table never support COV. For the others the type's own option decides, any
// nonzero value counting as yes; whether the subscription services are enabled is not looked at
// here.
bool CBACnetAPIServer::ObjectSupportsCOV(const BACnetPrimitiveObjectIdentifier* object) const {
    if (object == nullptr) return false;
    static const struct {
        unsigned short type;
        uint32_t option;
    } kCOVTypes[] = {
        {OBJECT_ANALOG_INPUT, OptionCOVAnalogInput},
        {OBJECT_ANALOG_OUTPUT, OptionCOVAnalogOutput},
        {OBJECT_ANALOG_VALUE, OptionCOVAnalogValue},
        {OBJECT_BINARY_INPUT, OptionCOVBinaryInput},
        {OBJECT_BINARY_OUTPUT, OptionCOVBinaryOutput},
        {OBJECT_BINARY_VALUE, OptionCOVBinaryValue},
        {OBJECT_MULTI_STATE_INPUT, OptionCOVMultiStateInput},
        {OBJECT_MULTI_STATE_OUTPUT, OptionCOVMultiStateOutput},
        {OBJECT_MULTI_STATE_VALUE, OptionCOVMultiStateValue},
    };
    for (const auto& row : kCOVTypes) {
        if (row.type == object->GetObjectType())
            return server::OptionValue(options, row.option) != 0;
    }
    return false;
}

unsigned short CBACnetAPIServer::SendBACnetMessage(unsigned char* msg, unsigned short length,
                                                   const unsigned char* dest,
                                                   unsigned char destLength, bool broadcast) {
    if (msg == nullptr || length == 0 || sendMessage == nullptr) return 0;
    // Returns the full length or 0, never a partial count; a refusal by the host looks the same as
    // having no sender.
    return sendMessage(context, dest, destLength, msg, length, broadcast) ? length : 0;
}

// Takes the smallest of the room, the accepted maximum and the device's own property, so the
// property can lower the limit but not raise it. With room 1000 and an accepted maximum of 1200, a
// property value of 480 gives 480, while 1100 leaves 1000.
unsigned short CBACnetAPIServer::GetMaxAPDULength(unsigned short room) {
    unsigned short answer = room < GetMaxAPDULengthAccepted() ? room : GetMaxAPDULengthAccepted();
    const BACnetPrimitiveObjectIdentifier& device = objectList.GetDeviceIdentifier();
    BACnetAbstractSyntaxType* value =
        GetProperty(OwnDeviceInstance(), &device, PROP_MAX_APDU_LENGTH_ACCEPTED);
    if (value != nullptr) {
        const BACnetPrimitiveUINT* length = value->GetBACnetPrimitiveUINT(0);
        if (length != nullptr && length->isValid() && length->value < answer)
            answer = static_cast<unsigned short>(length->value);
        // GetProperty hands over ownership, so the value is freed here whether or not it was
        // usable.
        delete value;
    }
    return answer;
}

// Falls back to 0 while the list's device identifier is not of the device type. 0 is also a valid
// instance number, so the result alone does not prove that a device object is registered.
unsigned CBACnetAPIServer::OwnDeviceInstance() const {
    const BACnetPrimitiveObjectIdentifier& device = objectList.GetDeviceIdentifier();
    return device.GetObjectType() == OBJECT_DEVICE ? device.GetInstanceNumber() : 0;
}

CBACnetAPI::CBACnetAPI() = default;
CBACnetAPI::~CBACnetAPI() = default;

}  // namespace DVKBACnetAPI
