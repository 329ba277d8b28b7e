// The device-server test fixture: host hooks, framing and parsing.
#include "server_test_support.h"

#include <cstring>

#include "codec/error_container.h"

using namespace DVKBACnetAPI;

namespace server_test {

namespace {

// Plays both sides of the device under test: the host behind it and the client in front of it.
// Start builds the device, hands it the Host as the context pointer that hooks such as HostGet
// cast back, and fills the values that HostGet answers from and HostSet updates. A request is
// framed by Datagram and passed to Receive, which decodes it and calls Respond; answers leave
// through HostSend into host.sent, where Ask picks one up and strips it to its APDU. Errors travel
// separately, through the process-wide g_GlobalErrorContainer.
BACnetAbstractSyntaxType* HostGet(void* context, BACnetPrimitiveObjectIdentifier* object,
                                  unsigned property, unsigned) {
    Host* host = static_cast<Host*>(context);
    const Key key(object->GetObjectType(), object->GetInstanceNumber(), property);
    // Errors are looked up before values, so a test can make a property fail without removing its
    // value.
    auto error = host->errors.find(key);
    if (error != host->errors.end()) {
        g_GlobalErrorContainer.SetError(error->second.first, error->second.second);
        return nullptr;
    }
    auto it = host->values.find(key);
    // Null with no error recorded means that the host has no value, which leaves the answer to the
    // device.
    if (it == host->values.end()) return nullptr;
    // A new copy for each read, so that nothing done to the result can change the stored value.
    auto* copy = new BACnetAbstractSyntaxType;
    copy->CopyFrom(*it->second);
    return copy;
}

bool HostSet(void* context, BACnetPrimitiveObjectIdentifier* object, unsigned property,
             BACnetAbstractSyntaxType* value, unsigned char priority, unsigned deviceInstance,
             unsigned* errorCode) {
    Host* host = static_cast<Host*>(context);
    // Recorded before the outcome is decided, so refused writes appear in the list as well.
    host->writes.push_back({object->GetObjectType(), object->GetInstanceNumber(), property,
                            priority, deviceInstance, value->GetType(0), value->GetCount()});
    *errorCode = host->sinkCode;
    // The value is stored only when the sink returns true with code 0. A true result with a
    // non-zero code leaves the old value in place, so a later read still shows it.
    if (host->sinkResult && host->sinkCode == 0) {
        auto copy = std::make_shared<BACnetAbstractSyntaxType>();
        copy->CopyFrom(*value);
        host->values[Key(object->GetObjectType(), object->GetInstanceNumber(), property)] = copy;
    }
    return host->sinkResult;
}

bool HostSend(void* context, const unsigned char* destination, unsigned char destinationLength,
              unsigned char* message, unsigned short length, bool broadcast) {
    Host* host = static_cast<Host*>(context);
    // Copies the octets, since the message buffer belongs to the caller. The entry is added even
    // when sendResult makes the send fail.
    host->sent.push_back(
        {destination != nullptr ? Octets(destination, destination + destinationLength) : Octets(),
         Octets(message, message + length), broadcast});
    return host->sendResult;
}

// A fixed time keeps results that depend on the clock the same on every run.
long HostClock(void*) { return 1000000; }

bool HostSystem(void* context, SystemPropertiesEnum code, BACnetAbstractSyntaxType* value,
                bool write) {
    Host* host = static_cast<Host*>(context);
    char text[64] = {0};
    // Only a date-and-time call that is not a write and carries two elements gives text: element 0
    // is the date, element 1 the time. Other calls still add an entry, an empty string, so timeSet
    // also counts the calls.
    if (code == SystemPropertyDateTime && !write && value != nullptr && value->GetCount() == 2) {
        char date[24] = {0}, time[24] = {0};
        value->Get(0)->ToString(date, sizeof date);
        value->Get(1)->ToString(time, sizeof time);
        std::snprintf(text, sizeof text, "%s %s", date, time);
    }
    host->timeSet.push_back(text);
    return true;
}

}  // namespace

void Host::Set(unsigned type, unsigned instance, unsigned property, BACnetPrimitiveBase* value,
               unsigned char datatype) {
    auto any = std::make_shared<BACnetAbstractSyntaxType>();
    any->Insert(value, datatype);
    // Replaces the whole value under the key; use Slot to build one from several elements.
    values[Key(type, instance, property)] = any;
}

std::shared_ptr<BACnetAbstractSyntaxType>& Host::Slot(unsigned type, unsigned instance,
                                                      unsigned property) {
    auto& slot = values[Key(type, instance, property)];
    // Created on the first request for a key. Later requests reach the same value and whatever it
    // already holds.
    if (!slot) slot = std::make_shared<BACnetAbstractSyntaxType>();
    return slot;
}

ServerOptionMap ServerTest::DefaultOptions() {
    // Option number and setting. Services follow the option numbers, for example {9, 1} enables
    // bit 12 and {12, 0} leaves bit 16 off.
    return {{0, 1},  {1, 0},  {2, 1},  {3, 0},  {4, 0},  {5, 0},  {6, 0},
            {9, 1},  {10, 1}, {11, 1}, {12, 0}, {13, 1}, {14, 1}, {15, 0},
            {16, 1}, {17, 1}, {18, 0}, {19, 0}, {20, 1}, {21, 0}, {22, 0}};
}

void ServerTest::SetUp() {
    // The container is global, so an error left by an earlier test would otherwise show up in this
    // one.
    g_GlobalErrorContainer.Clear();
    Start(DefaultOptions());
}

void ServerTest::TearDown() { g_GlobalErrorContainer.Clear(); }

// Replaces the device but keeps the Host, so a test may call it again with other options. It
// returns void because the ASSERT macros leave the function with a plain return.
void ServerTest::Start(const ServerOptionMap& options) {
    device = std::make_unique<CBACnetAPI>();
    device->Initialize(options);
    ASSERT_EQ(device->RegisterObject(&host), 1);
    device->RegisterGetProperty(HostGet);
    device->RegisterWriteProperty(HostSet);
    device->RegisterSendBACnetMessage(HostSend);
    device->RegisterCurrentTime(HostClock);
    device->RegisterManageSystemProperties(HostSystem);
    // Eight registrations bring the database revision to 8, a number the tests count on. Adding an
    // object here shifts it, along with the object count and the list of object types.
    const std::pair<unsigned short, unsigned> objects[] = {{8, kDevice}, {0, 1},  {1, 2}, {2, 3},
                                                           {5, 4},       {19, 6}, {1, 7}, {2, 8}};
    for (const auto& o : objects) {
        BACnetPrimitiveObjectIdentifier id(o.first, o.second);
        ASSERT_EQ(device->RegisterBACnetObject(&id), 1);
    }
    device->SetPropertyWritable(2, 85, true);
    device->SetPropertyWritable(2, 77, true);
    device->SetPropertyWritable(2, 75, true);
    // Comes after the objects, because a property can be registered only for a type that already
    // has one.
    ASSERT_EQ(device->RegisterProperty(19, 110, 80), 1);
    device->SetPropertyWritable(19, 110, true);

    host.Set(8, kDevice, 62, new BACnetPrimitiveUINT(1497), kDatatypeUnsigned);
    host.Set(0, 1, 85, new BACnetPrimitiveREAL(21.5f), kDatatypeReal);
    host.Set(0, 1, 77, new BACnetPrimitiveCharSTRING("Outlet"), kDatatypeCharacterString);
    // References into a std::map stay valid when other keys are added, so this one survives the
    // next Slot call.
    auto& priorities = host.Slot(1, 2, 87);
    auto& released = host.Slot(1, 7, 87);
    // Priorities count from 1 while elements count from 0, so 40.0 at priority 9 is element 8. The
    // second array stays all NULL, which leaves relinquish-default to decide.
    for (unsigned i = 1; i <= 16; ++i) {
        if (i == 9)
            priorities->Insert(new BACnetPrimitiveREAL(40.0f), kDatatypeReal);
        else
            priorities->Insert(new BACnetPrimitiveNULL(), kDatatypeNull);
        released->Insert(new BACnetPrimitiveNULL(), kDatatypeNull);
    }
    host.Set(1, 2, 104, new BACnetPrimitiveREAL(10.0f), kDatatypeReal);
    host.Set(1, 7, 104, new BACnetPrimitiveREAL(10.0f), kDatatypeReal);
    host.Set(2, 3, 85, new BACnetPrimitiveREAL(1.0f), kDatatypeReal);
    host.Set(5, 4, 85, new BACnetPrimitiveENUM(1), kDatatypeEnumerated);
    host.Set(19, 6, 85, new BACnetPrimitiveUINT(2), kDatatypeUnsigned);
    auto& texts = host.Slot(19, 6, 110);
    for (const char* text : {"Off", "Low", "High"})
        texts->Insert(new BACnetPrimitiveCharSTRING(text), kDatatypeCharacterString);
}

unsigned short ServerTest::Receive(const Octets& datagram, const Octets& source,
                                   unsigned short size) {
    CBACnetAPIResponce message;
    message.Decode(datagram.data(), static_cast<unsigned short>(datagram.size()));
    // Adds 16 guard octets that Respond is not told about. With size 50 the buffer has 66 octets,
    // and octets 50 to 65 must still be 0xEE afterwards.
    std::vector<unsigned char> buffer(size + 16u, 0xEE);
    const unsigned short sent =
        device->Respond(buffer.data(), size, &message, source.empty() ? nullptr : source.data(),
                        static_cast<unsigned char>(source.size()));
    for (size_t i = size; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0xEE) << "written past the buffer at " << i;
    return sent;
}

std::string ServerTest::Ask(const Octets& apdu) {
    // Drops earlier messages, such as notifications, so that the first entry answers this request.
    host.sent.clear();
    Receive(Datagram(apdu));
    EXPECT_LE(host.sent.size(), 1u);
    if (host.sent.empty()) return "-";
    return ToHex(ApduOf(host.sent.front().message));
}

Octets Datagram(const Octets& apdu, uint8_t function, const Octets& npdu,
                const Octets& originating) {
    Octets out;
    if (function != 0xFF) {
        // The length stays 0 until the rest is in place, because it counts the whole datagram,
        // header included. An 11-octet APDU behind a 2-octet NPDU gives 4 + 2 + 11 = 17, written
        // high octet first as 00 11.
        out = {0x81, function, 0, 0};
        if (function == kBVLCForwardedNPDU)
            out.insert(out.end(), originating.begin(), originating.end());
    }
    out.insert(out.end(), npdu.begin(), npdu.end());
    out.insert(out.end(), apdu.begin(), apdu.end());
    if (function != 0xFF) {
        out[2] = static_cast<unsigned char>(out.size() >> 8);
        out[3] = static_cast<unsigned char>(out.size() & 0xFF);
    }
    return out;
}

Octets ApduOf(const Octets& message) {
    size_t offset = 0;
    // A Forwarded-NPDU carries a 6-octet originating address after the 4-octet header, hence 10.
    // Without the 0x81 marker the NPDU starts at 0.
    if (!message.empty() && message[0] == 0x81) offset = message[1] == kBVLCForwardedNPDU ? 10 : 4;
    CBACnetAPINPDU npdu;
    // Must precede Decode, since the subtraction there would wrap round for a message that ends
    // within the header.
    if (offset >= message.size()) return Octets();
    const unsigned short n =
        npdu.Decode(message.data() + offset, static_cast<unsigned short>(message.size() - offset));
    if (n == 0) return Octets();
    return Octets(message.begin() + static_cast<long>(offset + n), message.end());
}

std::unique_ptr<CBACnetAPIResponce> Parse(const Octets& message) {
    auto parsed = std::make_unique<CBACnetAPIResponce>();
    parsed->Decode(message.data(), static_cast<unsigned short>(message.size()));
    return parsed;
}

}  // namespace server_test
