// The other service codecs (ASHRAE 135 clauses 13 to 17), in three groups:
//   received (made by the APDU factories): GetAlarmSummary-ACK,
//     GetEnrollmentSummary-ACK, GetEventInformation-ACK, ReadRange-ACK,
//     UnconfirmedEventNotification, UnconfirmedPrivateTransfer,
//     UnconfirmedTextMessage;
//   coded and printed fully: AcknowledgeAlarm, ConfirmedEventNotification,
//     GetEnrollmentSummary, AtomicReadFile, AtomicWriteFile, AddListElement,
//     RemoveListElement, CreateObject, DeleteObject,
//     DeviceCommunicationControl, ConfirmedPrivateTransfer,
//     ConfirmedTextMessage, ReinitializeDevice, LifeSafetyOperation,
//     GetEventInformation;
//   represented only: ReadPropertyConditional (empty), the ReadRange
//     request (decode only), Authenticate, RequestKey, VT-Open, VT-Close,
//     VT-Data, and the two abstract bases.
// AcknowledgeAlarm, AddListElement, AtomicReadFile and AtomicWriteFile
// answer malformed input with a Reject; every other decoder returns 0.
#ifndef DVKBACNET_SERVICES_OTHER_SERVICES_H
#define DVKBACNET_SERVICES_OTHER_SERVICES_H

#include <cstdint>
#include <memory>
#include <vector>

#include "services/sequence_service.h"
#include "services/services_in_use.h"

namespace DVKBACnetAPI {

// Records an AtomicWriteFile request and a CreateObject request hold at
// most; more fails the decode before a slot is filled.
constexpr unsigned kMaxFileRecords = 10;
// Sizes the array inside BACnetCreateObjectRequest, so its slots run from 0 to 9. Raising it makes
// each such request larger, even one that carries no initial values.
constexpr unsigned kMaxInitialValues = 10;
// Time stamps and priorities of one event summary (clause 13.12).
constexpr unsigned kEventSummaryStamps = 3;

// A table-driven service: the class members, its rows and its copy.
#define DVKBACNET_SEQUENCE_MEMBERS(Class)                               \
  public:                                                               \
    Class();                                                            \
    ~Class() override;                                                  \
    int Set(const Class& other);                                        \
    unsigned GetXMLTagName(char* buffer, unsigned size) const override; \
                                                                        \
  protected:                                                            \
    std::vector<Parameter> Parameters() override;                       \
                                                                        \
  public:

// ---- received -------------------------------------------------------------

struct BACnetGetAlarmSummaryAckStack {
    BACnetPrimitiveObjectIdentifier objectIdentifier;
    BACnetEventState alarmState;
    // Bits 0, 1 and 2 stand for the to-offnormal, to-fault and to-normal transitions.
    BACnetPrimitiveBitSTRING acknowledgedTransitions;
};

// The vector owns its entries through unique_ptr, so the list cannot be copied by plain
// assignment; a copy has to make new entries. An empty list is a proper answer and means that no
// alarm is active.
class BACnetGetAlarmSummaryAck : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetGetAlarmSummaryAck);
    std::vector<std::unique_ptr<BACnetGetAlarmSummaryAckStack>> listOfAlarmSummaries;
};

// One summary of the acknowledgement. Summaries follow each other on the wire with no frame around
// each one, so a reader finds the end of one by the object identifier that starts the next.
struct BACnetGetEnrollmentSummaryAckStack {
    BACnetPrimitiveObjectIdentifier objectIdentifier;
    BACnetEventType eventType;
    BACnetEventState eventState;
    BACnetPrimitiveUINT priority;
    // Comes right after another Unsigned, the priority, so only position tells the two apart.
    // Check its validity before use.
    BACnetPrimitiveUINT notificationClass;  // optional
};

class BACnetGetEnrollmentSummaryAck : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetGetEnrollmentSummaryAck);
    // Entries are owned here, and a pointer taken from one is good only while that entry stays in
    // the list.
    std::vector<std::unique_ptr<BACnetGetEnrollmentSummaryAckStack>> listOfEnrollmentSummaries;
};

// One event summary. The two arrays run in parallel: the same index in both means the same
// transition, 0 for to-offnormal, 1 for to-fault and 2 for to-normal.
struct BACnetGetEventInformationAckStack {
    BACnetPrimitiveObjectIdentifier objectIdentifier;
    BACnetEventState eventState;
    // Tells which transitions have been acknowledged, whereas eventEnable tells which ones are
    // reported at all.
    BACnetPrimitiveBitSTRING acknowledgedTransitions;
    BACnetTimeStamp eventTimeStamps[kEventSummaryStamps];
    BACnetNotifyType notifyType;
    BACnetPrimitiveBitSTRING eventEnable;
    // For example, eventPriorities[1] is the priority of to-fault events, whose latest time is in
    // eventTimeStamps[1].
    BACnetPrimitiveUINT eventPriorities[kEventSummaryStamps];
};

class BACnetGetEventInformationAck : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetGetEventInformationAck);
    std::vector<std::unique_ptr<BACnetGetEventInformationAckStack>> listOfEventSummaries;
    // True when the device had more summaries than fit in this answer. The client then asks again,
    // giving the object of the last summary in this list.
    BACnetPrimitiveBOOL moreEvents;
};

// Table-driven, so its rows come from Parameters, yet it also overrides a hook of the sequence
// class, which no other class in this header does.
class BACnetReadRangeAck : public BACnetSequenceService {
    DVKBACNET_SEQUENCE_MEMBERS(BACnetReadRangeAck)
  protected:
    bool ClosingEndsDecode() const override;

  public:
    BACnetPrimitiveObjectIdentifier objectIdentifier;
    BACnetPropertyIdentifier propertyIdentifier;
    // Present only when the request addressed an element of an array property.
    BACnetPrimitiveUINT propertyArrayIndex;
    // Three flags in the order first item, last item and more items. The last one tells the client
    // that the range was cut short.
    BACnetPrimitiveBitSTRING resultFlags;
    // Counts the items held in itemData; zero goes with an empty list.
    BACnetPrimitiveUINT itemCount;
    BACnetAbstractSyntaxType itemData;
    // Belongs to reads by sequence number or by time that returned items, so it may be absent from
    // a good answer.
    BACnetPrimitiveUINT firstSequenceNumber;
};

// Both event notifications: [0] process, [1] device, [2] object,
// [3]{ time stamp }, [4] class, [5] priority, [6] event type, [7] text?,
// [8] notify type, [9] ack required?, [10] from state?, [11] to state,
// [12]{ notification parameters }?.
class BACnetEventNotificationBase : public BACnetSequenceService {
  public:
    // The members and rows live in this base, so a change to them reaches the confirmed and the
    // unconfirmed notification alike.
    ~BACnetEventNotificationBase() override;
    BACnetPrimitiveUINT processIdentifier;
    BACnetPrimitiveObjectIdentifier initiatingDeviceIdentifier;
    BACnetPrimitiveObjectIdentifier eventObjectIdentifier;
    BACnetTimeStamp timeStamp;
    BACnetPrimitiveUINT notificationClass;
    BACnetPrimitiveUINT priority;
    BACnetEventType eventType;
    BACnetPrimitiveCharSTRING messageText;
    // An acknowledgement notification carries no ackRequired, fromState or eventValues, so test
    // those three for validity before reading them.
    BACnetNotifyType notifyType;
    BACnetPrimitiveBOOL ackRequired;
    BACnetEventState fromState;
    BACnetEventState toState;
    BACnetNotificationParameters eventValues;

  protected:
    // Protected, so a notification can be made only as one of the derived classes, which supply
    // the tag name.
    BACnetEventNotificationBase();
    std::vector<Parameter> Parameters() override;
};

class BACnetUnconfirmedEventNotificationRequest : public BACnetEventNotificationBase {
  public:
    BACnetUnconfirmedEventNotificationRequest();
    ~BACnetUnconfirmedEventNotificationRequest() override;
    int Set(const BACnetUnconfirmedEventNotificationRequest& other);
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
    // Only the element's opening and closing tags.
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
};

// Has no ToXML of its own, unlike the unconfirmed class, and so prints through the inherited one.
class BACnetConfirmedEventNotificationRequest : public BACnetEventNotificationBase {
  public:
    BACnetConfirmedEventNotificationRequest();
    ~BACnetConfirmedEventNotificationRequest() override;
    int Set(const BACnetConfirmedEventNotificationRequest& other);
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
};

// Both private transfers: [0] vendor, [1] service number, [2]{ parameters }?.
class BACnetPrivateTransferBase : public BACnetSequenceService {
  public:
    ~BACnetPrivateTransferBase() override;
    BACnetPrimitiveUINT vendorID;
    // Has a meaning only together with vendorID, because each vendor numbers its own services.
    BACnetPrimitiveUINT serviceNumber;
    // The content is defined by the vendor, so the standard gives no types to expect here. It may
    // be absent.
    BACnetAbstractSyntaxType serviceParameters;

  protected:
    BACnetPrivateTransferBase();
    std::vector<Parameter> Parameters() override;
};

// Adds no members or rows to the base. The separate type keeps the typed Set from accepting a
// confirmed transfer.
class BACnetUnconfirmedPrivateTransferRequest : public BACnetPrivateTransferBase {
  public:
    BACnetUnconfirmedPrivateTransferRequest();
    ~BACnetUnconfirmedPrivateTransferRequest() override;
    int Set(const BACnetUnconfirmedPrivateTransferRequest& other);
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
};

class BACnetConfirmedPrivateTransferRequest : public BACnetPrivateTransferBase {
  public:
    BACnetConfirmedPrivateTransferRequest();
    ~BACnetConfirmedPrivateTransferRequest() override;
    int Set(const BACnetConfirmedPrivateTransferRequest& other);
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
};

// Both text messages: [0] source device, [1]{ [0] numeric | [1] character }?,
// [2] priority (0 normal, 1 urgent), [3] message.
class BACnetTextMessageBase : public BACnetDataTypesBase {
  public:
    // Declares its own Decode and Encode instead of rows, since the [1] parameter is a choice that
    // lands in one of two members.
    ~BACnetTextMessageBase() override;
    void Reset() override;
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;
    BACnetPrimitiveObjectIdentifier textMessageSourceDevice;
    // At most one of this and messageClassCharacter belongs to a message, and neither does when
    // the class is left out. Look at validity to see which was given.
    BACnetPrimitiveUINT messageClassNumeric;
    BACnetPrimitiveCharSTRING messageClassCharacter;
    BACnetPrimitiveENUM messagePriority;
    BACnetPrimitiveCharSTRING message;

  protected:
    BACnetTextMessageBase();
    // Takes the base type, so it can serve the typed Set of both derived messages.
    int CopyFrom(const BACnetTextMessageBase& other);
};

class BACnetUnconfirmedTextMessage : public BACnetTextMessageBase {
  public:
    BACnetUnconfirmedTextMessage();
    ~BACnetUnconfirmedTextMessage() override;
    int Set(const BACnetUnconfirmedTextMessage& other);
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
};

class BACnetConfirmedTextMessageRequest : public BACnetTextMessageBase {
  public:
    BACnetConfirmedTextMessageRequest();
    ~BACnetConfirmedTextMessageRequest() override;
    int Set(const BACnetConfirmedTextMessageRequest& other);
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
};

// ---- coded and printed fully ----------------------------------------------

class BACnetAcknowledgeAlarmRequest : public BACnetSequenceService {
    // The macro ends with a public label, so the fields after it are public although a class
    // starts out private. A field placed above the macro would be private.
    DVKBACNET_SEQUENCE_MEMBERS(BACnetAcknowledgeAlarmRequest)
    BACnetPrimitiveUINT acknowledgingProcessIdentifier;
    BACnetPrimitiveObjectIdentifier eventObjectIdentifier;
    // Names the state being acknowledged and goes with timeStamp, which repeats the stamp of the
    // notification in question. The device compares them to find the right transition.
    BACnetEventState eventStateAcknowledged;
    BACnetTimeStamp timeStamp;
    BACnetPrimitiveCharSTRING acknowledgmentSource;
    // The moment of the acknowledgement itself, not to be mixed up with timeStamp above.
    BACnetTimeStamp timeOfAcknowledgment;
};

// [0] minimum and [1] maximum priority of a GetEnrollmentSummary request.
class BACnetPriorityFilter : public BACnetSequenceService {
    DVKBACNET_SEQUENCE_MEMBERS(BACnetPriorityFilter)
    BACnetPrimitiveUINT minPriority;
    // BACnet priorities run from 0, the most urgent, to 255.
    BACnetPrimitiveUINT maxPriority;
};

// The acknowledgment filter is the one required parameter. A filter that is left out does not
// narrow the result.
class BACnetGetEnrollmentSummaryRequest : public BACnetSequenceService {
    DVKBACNET_SEQUENCE_MEMBERS(BACnetGetEnrollmentSummaryRequest)
    BACnetPrimitiveENUM acknowledgmentFilter;
    BACnetRecipientProcess enrollmentFilter;
    BACnetEventState eventStateFilter;
    BACnetEventType eventTypeFilter;
    BACnetPriorityFilter priorityFilter;
    BACnetPrimitiveUINT notificationClassFilter;
};

class BACnetAtomicReadFileRequest : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetAtomicReadFileRequest);
    int Set(const BACnetPrimitiveObjectIdentifier* file, unsigned short accessMethod, int start,
            unsigned count);

    BACnetPrimitiveObjectIdentifier fileIdentifier;
    // Chooses the pair of members in use: position and octet count for 0, start record and record
    // count for 1. It is a plain number with no validity of its own.
    unsigned short accessMethod;  // 0 stream, 1 record
    BACnetPrimitiveINT fileStartPosition;
    BACnetPrimitiveUINT requestedOctetCount;
    BACnetPrimitiveINT fileStartRecord;
    BACnetPrimitiveUINT requestedRecordCount;
};

// Both access methods share this one record, so the members of the method not chosen carry nothing
// for the request.
class BACnetAtomicWriteFileRequest : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetAtomicWriteFileRequest);

    BACnetPrimitiveObjectIdentifier fileIdentifier;
    unsigned short accessMethod;  // 0 stream, 1 record
    // Signed because -1 asks for the data to be appended at the end of the file; fileStartRecord
    // follows the same rule.
    BACnetPrimitiveINT fileStartPosition;
    BACnetPrimitiveOctSTRING fileData;
    BACnetPrimitiveINT fileStartRecord;
    // Tells how many slots of fileRecordData are in use. With 3, slots 0 to 2 hold records, and
    // the value may not exceed kMaxFileRecords.
    BACnetPrimitiveUINT recordCount;
    BACnetPrimitiveOctSTRING fileRecordData[kMaxFileRecords];
};

// Both list element services: [0] object, [1] property, [2] index?,
// [3]{ elements }.
class BACnetListElementBase : public BACnetSequenceService {
  public:
    // The destructor is public and virtual while the constructor is protected, so list requests
    // are made as a leaf class but may be deleted through this base.
    ~BACnetListElementBase() override;
    BACnetPrimitiveObjectIdentifier objectIdentifier;
    BACnetPropertyIdentifier propertyIdentifier;
    BACnetPrimitiveUINT propertyArrayIndex;
    BACnetAbstractSyntaxType listOfElements;

  protected:
    BACnetListElementBase();
    std::vector<Parameter> Parameters() override;
};

// Declared by hand because DVKBACNET_SEQUENCE_MEMBERS would declare Parameters again, and the rows
// are inherited from the base.
class BACnetAddListElementRequest : public BACnetListElementBase {
  public:
    BACnetAddListElementRequest();
    ~BACnetAddListElementRequest() override;
    int Set(const BACnetAddListElementRequest& other);
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
};

class BACnetRemoveListElementRequest : public BACnetListElementBase {
  public:
    BACnetRemoveListElementRequest();
    ~BACnetRemoveListElementRequest() override;
    int Set(const BACnetRemoveListElementRequest& other);
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
};

class BACnetCreateObjectRequest : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetCreateObjectRequest);

    // With a type alone the device picks the instance number; with an identifier the client picks
    // it. A request uses one of the two, never both.
    BACnetObjectType objectType;                       // [0] of the specifier, or
    BACnetPrimitiveObjectIdentifier objectIdentifier;  // [1]
    // Slots from 0 up to this count are in use, so 2 means slots 0 and 1. Later slots are not part
    // of the request.
    unsigned initialValueCount;
    BACnetPropertyValue listOfInitialValues[kMaxInitialValues];
};

class BACnetDeleteObjectRequest : public BACnetSequenceService {
    DVKBACNET_SEQUENCE_MEMBERS(BACnetDeleteObjectRequest)
    BACnetPrimitiveObjectIdentifier objectIdentifier;
};

class BACnetDeviceCommunicationControlRequest : public BACnetSequenceService {
    DVKBACNET_SEQUENCE_MEMBERS(BACnetDeviceCommunicationControlRequest)
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
    // Counted in minutes. When absent, the state lasts until it is changed again.
    BACnetPrimitiveUINT timeDuration;
    BACnetPrimitiveENUM enableDisable;  // 0 enable, 1 disable, 2 disable-initiation
    BACnetPrimitiveCharSTRING password;
};

class BACnetReinitializeDeviceRequest : public BACnetSequenceService {
    DVKBACNET_SEQUENCE_MEMBERS(BACnetReinitializeDeviceRequest)
    BACnetPrimitiveENUM reinitializedStateOfDevice;
    // Optional, since a device need not ask for a password.
    BACnetPrimitiveCharSTRING password;
};

class BACnetLifeSafetyOperationRequest : public BACnetSequenceService {
    DVKBACNET_SEQUENCE_MEMBERS(BACnetLifeSafetyOperationRequest)
    BACnetPrimitiveUINT requestingProcessIdentifier;
    BACnetPrimitiveCharSTRING requestingSource;
    BACnetLifeSafetyOperation request;
    // When absent, the operation is meant for all the life safety objects of the device.
    BACnetPrimitiveObjectIdentifier objectIdentifier;
};

// The identifier is left out of the first request. If the answer has moreEvents set, the next
// request carries the last object of that answer, and so on until the flag is false.
class BACnetGetEventInformationRequest : public BACnetSequenceService {
    DVKBACNET_SEQUENCE_MEMBERS(BACnetGetEventInformationRequest)
    BACnetPrimitiveObjectIdentifier lastReceivedObjectIdentifier;
};

// ---- represented only -----------------------------------------------------

class BACnetReadPropertyConditionalRequest : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetReadPropertyConditionalRequest);
};

class BACnetReadRangeRequest : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetReadRangeRequest);

    BACnetPrimitiveObjectIdentifier objectIdentifier;
    BACnetPropertyIdentifier propertyIdentifier;
    BACnetPrimitiveUINT propertyArrayIndex;
    // Decides which members below count: 3 and 6 use referenceIndex with count, 7 uses
    // referenceTime with count, and 0 uses none of them.
    uint8_t rangeKind;  // 0 none, 3 by position, 6 by sequence number, 7 by time
    BACnetPrimitiveUINT referenceIndex;
    BACnetDateTime referenceTime;
    // The sign gives the direction from the reference item, which is itself included. By position,
    // reference 10 with count -3 means items 8, 9 and 10.
    BACnetPrimitiveINT count;
};

class BACnetAuthenticateRequest : public BACnetSequenceService {
    DVKBACNET_SEQUENCE_MEMBERS(BACnetAuthenticateRequest)
    BACnetPrimitiveUINT pseudoRandomNumber;
    BACnetPrimitiveUINT expectedInvokeID;
    BACnetPrimitiveCharSTRING operatorName;
    BACnetPrimitiveCharSTRING operatorPassword;
    BACnetPrimitiveBOOL startEncipheredSession;
};

// Names two devices, each by identifier and by address; the requesting one and the remote one must
// not be swapped.
class BACnetRequestKeyRequest : public BACnetSequenceService {
    DVKBACNET_SEQUENCE_MEMBERS(BACnetRequestKeyRequest)
    BACnetPrimitiveObjectIdentifier requestingDeviceIdentifier;
    BACnetAddress requestingDeviceAddress;
    BACnetPrimitiveObjectIdentifier remoteDeviceIdentifier;
    BACnetAddress remoteDeviceAddress;
};

class BACnetVTOpenRequest : public BACnetSequenceService {
    DVKBACNET_SEQUENCE_MEMBERS(BACnetVTOpenRequest)
    BACnetVTClass vtClass;
    BACnetPrimitiveUINT localVTSessionIdentifier;
};

class BACnetVTCloseRequest : public BACnetSequenceService {
    DVKBACNET_SEQUENCE_MEMBERS(BACnetVTCloseRequest)
    BACnetPrimitiveUINT remoteVTSessionIdentifier;
};

class BACnetVTDataRequest : public BACnetSequenceService {
    DVKBACNET_SEQUENCE_MEMBERS(BACnetVTDataRequest)
    BACnetPrimitiveUINT vtSessionIdentifier;
    BACnetPrimitiveOctSTRING vtNewData;
    // Alternates between 0 and 1 from one VT-Data request to the next, so the receiver can spot a
    // repeated one.
    BACnetPrimitiveUINT vtDataFlag;
};

// Abstract bases kept for the library's users.
class BACnetUnconfirmedCOVNotification : public BACnetDataTypesBase {
  public:
    ~BACnetUnconfirmedCOVNotification() override;
    void Reset() override;
};

// Declares only a destructor and Reset, so a usable class derived from it must supply the rest of
// the codec.
class BACnetUnconfirmedPrivateTransfer : public BACnetDataTypesBase {
  public:
    ~BACnetUnconfirmedPrivateTransfer() override;
    void Reset() override;
};

#undef DVKBACNET_SEQUENCE_MEMBERS

}  // namespace DVKBACnetAPI

#endif
