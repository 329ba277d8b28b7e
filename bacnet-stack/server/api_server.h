// CBACnetAPIServer: the server side of one BACnet device kept by the stack.
//
// It takes one decoded message at a time (CBACnetAPIResponce), decides
// whether the device answers, builds the whole answer (BVLL header, NPDU,
// APDU) in the caller's buffer and hands it to the host's sender.  Property
// values come from the host through the value source, or from the server's
// defaults; the server itself keeps only its object list, its property
// profile, its COV table and a database revision counter.
//
// Every failure of a request is recorded in g_GlobalErrorContainer and
// answered from there; the container is cleared after each answer (and
// after each ReadPropertyMultiple element error it turns into an element).
//
// No thread, timer or socket of its own: everything happens inside Respond
// and UpdateAPI, called from the host's one thread.
#ifndef DVKBACNET_SERVER_API_SERVER_H
#define DVKBACNET_SERVER_API_SERVER_H

#include <cstdint>
#include <list>

#include "apdu/api_client.h"
#include "network/api_responce.h"
#include "objects/objects.h"
#include "server/cov.h"
#include "server/server_hooks.h"

namespace DVKBACnetAPI {

class BACnetSubscribeCOVRequest;
class BACnetSubscribeCOVPropertyRequest;

constexpr unsigned kServicesSupportedFlags = 40;
constexpr unsigned kObjectTypesSupportedFlags = 51;
// Instance that stands for the receiving device in a device identifier.
constexpr unsigned kWildcardDeviceInstance = 4194303;

// The stack's vendor identifier: vendor-identifier's default and the I-Am's
// when the host gives none.
extern const uint16_t kDVKVendorIdentifier;
// The text answered for the description of analog-input 389999.
extern const char* const kDVKBuildIdentification;

class CBACnetAPIServer : public CBACnetAPIClient {
  public:
    CBACnetAPIServer();
    ~CBACnetAPIServer() override;
    CBACnetAPIServer(const CBACnetAPIServer&) = delete;
    CBACnetAPIServer& operator=(const CBACnetAPIServer&) = delete;

    unsigned short GetMaxAPDULength(unsigned short room) override;

    // ---- set-up (1 success, 0 failure) ----
    void Reset();
    void Initialize(const ServerOptionMap& options);
    int RegisterObject(void* context);
    int RegisterGetProperty(GetPropertyCallback cb);
    int RegisterWriteProperty(WritePropertyCallback cb);
    int RegisterSearchDevice(SearchDeviceCallback cb);
    int RegisterSendBACnetMessage(SendMessageCallback cb);
    int RegisterCurrentTime(CurrentTimeCallback cb);
    int RegisterManageSystemProperties(ManageSystemPropertiesCallback cb);
    int RegisterFileIO(FileIOCallback cb);
    int RegisterNetwork(unsigned short network, const unsigned char* mac, unsigned short length);
    void SetAsForeignDevice(bool on, const unsigned char* bbmd, unsigned short length);
    bool IsConnectionStringBBMDAddress(const unsigned char* address, unsigned short length) const;
    int RegisterBACnetObject(const BACnetPrimitiveObjectIdentifier* object);
    int DeleteBACnetObject(const BACnetPrimitiveObjectIdentifier* object);
    int RegisterProperty(unsigned short objectType, unsigned property, unsigned short status);
    void SetPropertyWritable(unsigned short objectType, unsigned property, bool writable);
    void RegisterDefaultProperties();
    bool ObjectSupportsCOV(const BACnetPrimitiveObjectIdentifier* object) const;
    unsigned short SendBACnetMessage(unsigned char* msg, unsigned short length,
                                     const unsigned char* dest, unsigned char destLength,
                                     bool broadcast);

    // Answers one received message; the number of octets handed to the
    // sender, 0 when nothing was sent.
    unsigned short Respond(unsigned char* buffer, unsigned short size, CBACnetAPIResponce* msg,
                           const unsigned char* source, unsigned char sourceLength);

    // ---- request handlers: APDU length written at buffer, 0 = none ----
    unsigned short process_confirmed_request(unsigned char* buffer, unsigned short size,
                                             CBACnetAPIResponce* msg);
    unsigned short process_unconfirmed_request(unsigned char* buffer, unsigned short size,
                                               CBACnetAPIResponce* msg);
    unsigned short process_readProperty_request(unsigned char* buffer, unsigned short size,
                                                CBACnetAPIResponce* msg);
    unsigned short process_readPropertyMultiple_request(unsigned char* buffer, unsigned short size,
                                                        CBACnetAPIResponce* msg);
    unsigned short process_writeProperty_request(unsigned char* buffer, unsigned short size,
                                                 CBACnetAPIResponce* msg);
    unsigned short process_writePropertyMultiple_request(unsigned char* buffer, unsigned short size,
                                                         CBACnetAPIResponce* msg);
    // One property write through the checks; 1 written, 0 refused (recorded).
    int process_writePropertySegment(BACnetAbstractSyntaxType* value,
                                     BACnetPrimitiveObjectIdentifier* object,
                                     const BACnetPrimitiveUINT* arrayIndex, unsigned property,
                                     unsigned priority);
    unsigned short process_whois_request(unsigned char* buffer, unsigned short size,
                                         CBACnetAPIResponce* msg);
    unsigned short process_whohas_request(unsigned char* buffer, unsigned short size,
                                          CBACnetAPIResponce* msg);
    unsigned short process_timeSynchronization(unsigned char* buffer, unsigned short size,
                                               CBACnetAPIResponce* msg);
    unsigned short process_confirmedCOVNotification(unsigned char* buffer, unsigned short size,
                                                    CBACnetAPIResponce* msg);
    unsigned short process_unconfirmedCOVNotification(unsigned char* buffer, unsigned short size,
                                                      CBACnetAPIResponce* msg);
    unsigned short GlobalErrorContainerToMessage(unsigned char* buffer, unsigned short size,
                                                 unsigned char invokeId,
                                                 unsigned char serviceChoice);

    // ---- values ----
    // A new value (owned by the caller) or null, the failure recorded.
    BACnetAbstractSyntaxType* GetProperty(unsigned deviceInstance,
                                          const BACnetPrimitiveObjectIdentifier* object,
                                          unsigned property, unsigned arrayIndex = 0,
                                          bool useIndex = false);
    BACnetAbstractSyntaxType* GetStatusFlags(unsigned deviceInstance,
                                             const BACnetPrimitiveObjectIdentifier* object);
    BACnetAbstractSyntaxType* GetDevicePropertyDefaults(
        unsigned deviceInstance, const BACnetPrimitiveObjectIdentifier* object, unsigned property,
        bool wildcard);
    // A new identifier (owned by the caller) or null.
    BACnetPrimitiveObjectIdentifier* SearchDevice(const BACnetPrimitiveCharSTRING* name);
    const BACnetPrimitiveObjectIdentifier* FindObjectWithName(
        const BACnetPrimitiveCharSTRING* name);
    bool FindObjectWithID(const BACnetPrimitiveObjectIdentifier* object) const;

    // ---- COV, confirmed requests, tick ----
    unsigned short process_subscribeCOV(unsigned char* buffer, unsigned short size,
                                        CBACnetAPIResponce* msg);
    unsigned short process_subscribeCOVProperty(unsigned char* buffer, unsigned short size,
                                                CBACnetAPIResponce* msg);
    // Re-evaluates the subscriptions of one object now; the octets of the
    // notifications sent.
    unsigned UpdateCOVSubscription(unsigned objectInstance, unsigned objectType,
                                   unsigned deviceInstance, unsigned property);
    bool HasValueChanged(BACnetAbstractSyntaxType** value, BACnetAbstractSyntaxType** statusFlags,
                         COVSubscription** subscription);
    unsigned short SendCOVNotification(const COVSubscription* subscription,
                                       const BACnetAbstractSyntaxType* presentValue,
                                       const BACnetAbstractSyntaxType* statusFlags);
    void UpdateAPI();

    // ---- state read by the facade and tests ----
    unsigned OwnDeviceInstance() const;
    const CServerObjectList& ObjectList() const { return objectList; }
    CObjectPropertyProfile& Profile() { return propertyProfile; }
    const ServerOptionMap& Options() const { return options; }
    uint32_t DatabaseRevision() const { return databaseRevision; }
    bool ServiceEnabled(unsigned bit) const {
        return bit < kServicesSupportedFlags && servicesSupported[bit] != 0;
    }
    const COVSubscriptionList& Subscriptions() const { return covSubscriptions; }
    const CConfirmedRequestsList& OutstandingRequests() const { return confirmedRequests; }
    bool HasSender() const { return sendMessage != nullptr; }
    SendMessageCallback Sender() const { return sendMessage; }

  protected:
    void* context;
    GetPropertyCallback getProperty;
    WritePropertyCallback writeProperty;
    SearchDeviceCallback searchDevice;
    SendMessageCallback sendMessage;
    CurrentTimeCallback currentTime;
    ManageSystemPropertiesCallback manageSystemProperties;
    FileIOCallback fileIO;
    uint32_t databaseRevision;
    ServerOptionMap options;
    CObjectPropertyProfile propertyProfile;
    uint8_t servicesSupported[kServicesSupportedFlags];
    uint8_t objectTypesSupported[kObjectTypesSupportedFlags];
    CServerObjectList objectList;
    COVSubscriptionList covSubscriptions;
    CConfirmedRequestsList confirmedRequests;
    uint16_t networkNumber;
    unsigned char macAddress[6];
    uint16_t macLength;
    unsigned char bbmdAddress[6];
    bool foreignDevice;

    // ---- helpers of the server's own files ----
    // Writes one ReadPropertyMultiple-ACK into the answer buffer.
    class AnswerWriter;
    // One result element of a ReadPropertyMultiple-ACK: the value, or the
    // error of kind error recorded while reading it (then cleared).  False
    // when the answer ends: an Abort or Reject recorded, or no room.
    bool process_readPropertyMultiple_request_readAccessResult(
        AnswerWriter& writer, const BACnetPrimitiveObjectIdentifier& object, unsigned property,
        bool useIndex, unsigned arrayIndex);
    // The elements of all (8), required (105) or optional (80), in ascending
    // property identifier.
    bool process_readPropertyMultiple_request_special(AnswerWriter& writer,
                                                      const BACnetPrimitiveObjectIdentifier& object,
                                                      unsigned property);
    // The write priority of a request, 0 when it lies outside 1 to 16.
    static unsigned CheckedPriority(long priority);
    // An Unsigned property of the own device, or fallback.
    uint32_t DeviceUnsigned(unsigned property, uint32_t fallback);

    // ---- helpers of the COV files ----
    // SubscribeCOV and SubscribeCOVProperty once their requests are read.
    unsigned short SubscribeCOVCommon(unsigned char* buffer, unsigned short size,
                                      CBACnetAPIResponce* msg, unsigned char invokeId,
                                      unsigned char serviceChoice,
                                      BACnetSubscribeCOVRequest* request,
                                      unsigned monitoredProperty,
                                      const BACnetPrimitiveREAL* increment);
    // The BVLL room and the NPDU towards the subscriber; the octets written,
    // 0 when they do not fit.
    unsigned short WriteCOVHeader(unsigned char* buffer, unsigned short size,
                                  const COVSubscription& slot, bool expectingReply) const;
    // Completes the BVLL header (when the subscriber has one) and sends.
    unsigned short SendToSubscriber(unsigned char* message, unsigned short length,
                                    const COVSubscription& slot);
    // The clock, or the slot's start without a clock hook.
    int64_t COVNow(const COVSubscription& slot) const;
    // One slot's change test and notification; the octets sent.
    unsigned EvaluateSubscription(COVSubscription* slot);
    bool COVServiceEnabled() const;
};

// The complete device object the facade creates per device.
class CBACnetAPI : public CBACnetAPIServer {
  public:
    CBACnetAPI();
    ~CBACnetAPI() override;
};

}  // namespace DVKBACnetAPI

#endif
