// Service codecs of the services the device answers or sends (ASHRAE 135
// clauses 13, 15 and 16): ReadProperty and its ACK, ReadPropertyMultiple
// and its ACK, WriteProperty, WritePropertyMultiple, SubscribeCOV,
// SubscribeCOVProperty, both COV notifications, I-Am, I-Have, Who-Is,
// Who-Has and TimeSynchronization.
//
// Each class holds one request's or acknowledgement's parameters and codes
// the service data behind the APDU header.  Decoders reset first and, on
// success, set valid and return the octets consumed.  The request decoders
// the device answers (ReadProperty, WriteProperty, SubscribeCOV,
// SubscribeCOVProperty, ConfirmedCOVNotification, ReadPropertyMultiple,
// WritePropertyMultiple) record a Reject on failure and return the whole
// input length; every other decoder returns 0 and records nothing of its
// own.  Service data layouts (context tags; app = application tag):
//   ReadProperty       [0] object [1] property [2] index?
//   ReadProperty-ACK   [0] object [1] property [2] index? [3]{ value }
//   ReadPropertyMultiple      { [0] object [1]{ [0] property [1] index? ... } }...
//   ReadPropertyMultiple-ACK  { [0] object [1]{ [2] property [3] index?
//                               [4]{ value } | [5]{ class code } ... } }...
//   WriteProperty      [0] object [1] property [3]{ value } [4] priority?
//   WritePropertyMultiple     { [0] object [1]{ property values } }...
//   SubscribeCOV       [0] process [1] object [2] confirmed? [3] lifetime?
//   SubscribeCOVProperty  as SubscribeCOV, [4]{ property reference } [5] increment?
//   COV notification   [0] process [1] device [2] object [3] time left [4]{ values }
//   I-Am               app object, app max APDU, app segmentation, app vendor
//   I-Have             app device, app object, app name
//   Who-Is             [0] low? [1] high
//   Who-Has            [0] low? [1] high? [2] object | [3] name
//   TimeSynchronization  app date, app time
#ifndef DVKBACNET_SERVICES_SERVICES_IN_USE_H
#define DVKBACNET_SERVICES_SERVICES_IN_USE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/constructed/constructed.h"

namespace DVKBACnetAPI {

// Property references one ReadPropertyMultiple request may carry.
constexpr unsigned kMaxReadPropertyMultipleReferences = 100;
// Octets that must remain before each ReadPropertyMultiple-ACK element.
constexpr unsigned kReadAccessResultElementRoom = 20;
// WriteProperty priority that stands for "no priority" (not sent).
constexpr unsigned kWritePriorityNone = 17;
constexpr unsigned kWritePriorityDefault = 16;
// Who-Is and Who-Has device instance limits (ASHRAE 135 clause 16.10).
constexpr uint32_t kMaxDeviceInstanceLimit = 4194303;

// The usual members of a service class.  Objects come from a per-thread
// pool (codec/constructed/record_pool.h): the received-message parser
// makes one per datagram.
#define DVKBACNET_SERVICE_MEMBERS(Class)                                                 \
  public:                                                                                \
    Class();                                                                             \
    static void* operator new(size_t size);                                              \
    static void operator delete(void* block, size_t size);                               \
    Class(const Class&) = delete;                                                        \
    Class& operator=(const Class&) = delete;                                             \
    ~Class() override;                                                                   \
    int Set(const Class& other);                                                         \
    void Reset() override;                                                               \
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;                  \
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override; \
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;    \
    unsigned short Encode(unsigned char* buffer, unsigned short size) override

class BACnetReadPropertyRequest : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetReadPropertyRequest);
    int Set(const BACnetPrimitiveObjectIdentifier* object, unsigned property);
    int Set(const BACnetPrimitiveObjectIdentifier* object, unsigned property, unsigned arrayIndex);

    BACnetPrimitiveObjectIdentifier objectIdentifier;
    BACnetPropertyIdentifier propertyIdentifier;
    BACnetPrimitiveUINT propertyArrayIndex;
};

class BACnetReadPropertyAck : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetReadPropertyAck);

    BACnetPrimitiveObjectIdentifier objectIdentifier;
    BACnetPropertyIdentifier propertyIdentifier;
    BACnetPrimitiveUINT propertyArrayIndex;
    BACnetAbstractSyntaxType propertyValue;
};

class BACnetReadPropertyMultipleRequest : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetReadPropertyMultipleRequest);
    int Insert(const BACnetPrimitiveObjectIdentifier* object, unsigned short property);
    BACnetReadAccessSpecification* Get(unsigned index) const;

    std::vector<std::unique_ptr<BACnetReadAccessSpecification>> listOfReadAccessSpecs;
};

// One element of a read access result; a plain record.
struct BACnetReadAccessResultStack {
    BACnetReadAccessResultStack();
    // Property identifier, array index and error (not the value).
    void Set(const BACnetReadAccessResultStack& other);
    // From a per-thread pool: an acknowledgement holds one per property.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);

    BACnetPropertyIdentifier propertyIdentifier;
    BACnetPrimitiveUINT propertyArrayIndex;
    uint32_t resultKind;  // 0 value, 1 access error
    BACnetAbstractSyntaxType value;
    BACnetError error;
};

class BACnetReadAccessResult : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetReadAccessResult);
    // Take ownership; 0 for null.
    int SetObjectIdentifier(BACnetPrimitiveObjectIdentifier* object);
    int Insert(BACnetReadAccessResultStack* element);

    std::unique_ptr<BACnetPrimitiveObjectIdentifier> objectIdentifier;
    std::vector<std::unique_ptr<BACnetReadAccessResultStack>> listOfResults;
};

// The ReadPropertyMultiple-ACK.
class BACnetReadPropertyConditionalAck : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetReadPropertyConditionalAck);
    int Insert(BACnetReadAccessResult* result);  // takes ownership

    std::vector<std::unique_ptr<BACnetReadAccessResult>> listOfReadAccessResults;
};

class BACnetWritePropertyRequest : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetWritePropertyRequest);
    // Copies all five (the value element by element); a null array index
    // or priority leaves that member as after Reset.
    int Set(const BACnetPrimitiveObjectIdentifier* object, const BACnetPrimitiveENUM* property,
            const BACnetPrimitiveUINT* arrayIndex, const BACnetAbstractSyntaxType* value,
            const BACnetPrimitiveUINT* priority);

    BACnetAbstractSyntaxType propertyValue;
    BACnetPrimitiveObjectIdentifier objectIdentifier;
    BACnetPrimitiveUINT propertyArrayIndex;
    BACnetPropertyIdentifier propertyIdentifier;
    BACnetPrimitiveUINT priority;  // 16 after Reset; 17 is not sent
};

class BACnetWritePropertyMultipleRequest : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetWritePropertyMultipleRequest);
    int Insert(const BACnetPrimitiveObjectIdentifier* object, const BACnetPropertyValue* value);
    BACnetWriteAccessSpecification* Get(unsigned index) const;

    std::vector<std::unique_ptr<BACnetWriteAccessSpecification>> listOfWriteAccessSpecs;
};

class BACnetSubscribeCOVRequest : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetSubscribeCOVRequest);
    int Set(unsigned processId, const BACnetPrimitiveObjectIdentifier* object,
            unsigned char issueConfirmed, unsigned lifetime);
    int SetCancel(unsigned processId, const BACnetPrimitiveObjectIdentifier* object);

    BACnetPrimitiveUINT subscriberProcessIdentifier;
    BACnetPrimitiveObjectIdentifier monitoredObjectIdentifier;
    BACnetPrimitiveBOOL issueConfirmedNotifications;
    BACnetPrimitiveUINT lifetime;
};

class BACnetSubscribeCOVPropertyRequest : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetSubscribeCOVPropertyRequest);
    int Set(unsigned processId, const BACnetPrimitiveObjectIdentifier* object,
            unsigned char issueConfirmed, unsigned lifetime, unsigned short property,
            float covIncrement);

    BACnetPrimitiveUINT subscriberProcessIdentifier;
    BACnetPrimitiveObjectIdentifier monitoredObjectIdentifier;
    BACnetPrimitiveBOOL issueConfirmedNotifications;
    BACnetPrimitiveUINT lifetime;
    BACnetPropertyReference monitoredPropertyIdentifier;
    BACnetPrimitiveREAL covIncrement;
};

// Both COV notifications.  Property values given to Set stay the caller's;
// those a decode creates belong to the notification.
class BACnetCOVNotificationBase : public BACnetDataTypesBase {
  public:
    BACnetCOVNotificationBase(const BACnetCOVNotificationBase&) = delete;
    BACnetCOVNotificationBase& operator=(const BACnetCOVNotificationBase&) = delete;
    ~BACnetCOVNotificationBase() override;
    void Reset() override;
    unsigned short Encode(unsigned char* buffer, unsigned short size) override;
    unsigned ToXML(char* buffer, unsigned size, const char* elementName) const override;
    int Set(unsigned processId, const BACnetPrimitiveObjectIdentifier* device,
            const BACnetPrimitiveObjectIdentifier* object, unsigned timeRemaining,
            const std::vector<BACnetPropertyValue*>& values);
    BACnetPropertyValue* GetPropertyValue(unsigned index) const;

    BACnetPrimitiveUINT subscriberProcessIdentifier;
    BACnetPrimitiveObjectIdentifier initiatingDeviceIdentifier;
    BACnetPrimitiveObjectIdentifier monitoredObjectIdentifier;
    BACnetPrimitiveUINT timeRemaining;
    std::vector<BACnetPropertyValue*> listOfValues;

  protected:
    BACnetCOVNotificationBase();
    // Copies the four values, not the list.
    int CopyFrom(const BACnetCOVNotificationBase& other);
    // Decodes the notification; value types accepted per class.  rejects:
    // failures record a Reject and return the whole length.
    unsigned short DecodeNotification(const unsigned char* buffer, unsigned short size,
                                      bool acceptEnumerated, bool rejects);

  private:
    std::vector<std::unique_ptr<BACnetPropertyValue>> owned_;
};

class BACnetConfirmedCOVNotificationRequest : public BACnetCOVNotificationBase {
  public:
    BACnetConfirmedCOVNotificationRequest();
    ~BACnetConfirmedCOVNotificationRequest() override;
    int Set(const BACnetConfirmedCOVNotificationRequest& other);
    using BACnetCOVNotificationBase::Set;
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
    // REAL and BIT STRING values; Reject family.
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
};

class BACnetUnconfirmedCOVNotificationRequest : public BACnetCOVNotificationBase {
  public:
    BACnetUnconfirmedCOVNotificationRequest();
    ~BACnetUnconfirmedCOVNotificationRequest() override;
    int Set(const BACnetUnconfirmedCOVNotificationRequest& other);
    using BACnetCOVNotificationBase::Set;
    unsigned GetXMLTagName(char* buffer, unsigned size) const override;
    // REAL, BIT STRING and ENUMERATED values.
    unsigned short Decode(const unsigned char* buffer, unsigned short size) override;
};

class BACnetIAmRequest : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetIAmRequest);
    int Set(unsigned objectType, unsigned instance, unsigned maxApdu, unsigned segmentation,
            unsigned vendorId);

    BACnetPrimitiveObjectIdentifier iAmDeviceIdentifier;
    BACnetPrimitiveUINT maxAPDULengthAccepted;
    BACnetSegmentation segmentationSupported;
    BACnetPrimitiveUINT vendorID;
};

class BACnetIHaveRequest : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetIHaveRequest);
    int Set(unsigned deviceType, unsigned deviceInstance, unsigned objectType,
            unsigned objectInstance, unsigned char characterSet, const std::string& name);

    BACnetPrimitiveObjectIdentifier deviceIdentifier;
    BACnetPrimitiveObjectIdentifier objectIdentifier;
    BACnetPrimitiveCharSTRING objectName;
};

class BACnetWhoIsRequest : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetWhoIsRequest);
    int Set(unsigned low, unsigned high);

    BACnetPrimitiveUINT deviceInstanceRangeLowLimit;
    BACnetPrimitiveUINT deviceInstanceRangeHighLimit;
};

class BACnetWhoHasRequest : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetWhoHasRequest);
    int SetObject(unsigned type, unsigned instance);
    int SetName(unsigned char characterSet, const std::string& name);
    int Set(unsigned low, unsigned high, unsigned type, unsigned instance);
    int Set(unsigned low, unsigned high, unsigned char characterSet, const std::string& name);

    BACnetPrimitiveUINT deviceInstanceRangeLowLimit;
    BACnetPrimitiveUINT deviceInstanceRangeHighLimit;
    BACnetPrimitiveObjectIdentifier objectIdentifier;
    BACnetPrimitiveCharSTRING objectName;
};

class BACnetTimeSynchronizationRequest : public BACnetDataTypesBase {
    DVKBACNET_SERVICE_MEMBERS(BACnetTimeSynchronizationRequest);
    int Set(const BACnetPrimitiveDATE* date, const BACnetPrimitiveTIME* time);
    int Set(const BACnetDateTime& dateTime);

    BACnetDateTime dateTime;
};

}  // namespace DVKBACnetAPI

#endif
