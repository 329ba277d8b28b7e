// Time stamps, addresses, recipients and COV subscriptions (ASHRAE 135
// clause 21: BACnetDateTime, BACnetTimeStamp, BACnetAddress,
// BACnetRecipient, BACnetRecipientProcess, BACnetCOVSubscription).
//
// Layouts (context tags):
//   DateTime          app Date, app Time
//   TimeStamp         [0] Time | [1] Unsigned | [2]{ DateTime }
//   Address           app Unsigned network (0 local), app Octet String MAC
//   Recipient         [0] device | [1]{ Address }
//   RecipientProcess  [0]{ Recipient } [1] process identifier
//   COVSubscription   [0]{ RecipientProcess } [1]{ ObjectPropertyReference }
//                     [2] issue confirmed [3] time remaining [4] increment?
#ifndef DVKBACNET_CODEC_CONSTRUCTED_RECIPIENT_RECORDS_H
#define DVKBACNET_CODEC_CONSTRUCTED_RECIPIENT_RECORDS_H

#include "codec/constructed/property_records.h"

namespace DVKBACnetAPI {

class BACnetDateTime : public BACnetDataTypesBase {
    DVKBACNET_RECORD_MEMBERS(BACnetDateTime);
    int Set(const BACnetPrimitiveDATE& date, const BACnetPrimitiveTIME& time);
    unsigned ToString(char* buffer, unsigned size) const;  // "date time"

    BACnetPrimitiveDATE date;
    BACnetPrimitiveTIME time;
};

class BACnetTimeStamp : public BACnetDataTypesBase {
    DVKBACNET_RECORD_MEMBERS(BACnetTimeStamp);
    // Decodes the stamp's choice within a frame the caller has opened.
    unsigned ToString(char* buffer, unsigned size) const;

    BACnetPrimitiveTIME time;
    BACnetPrimitiveUINT sequenceNumber;
    BACnetDateTime dateTime;
};

class BACnetAddress : public BACnetDataTypesBase {
    DVKBACNET_RECORD_MEMBERS(BACnetAddress);
    int Set(const BACnetPrimitiveUINT& networkNumber, const BACnetPrimitiveOctSTRING& macAddress);
    bool isValid() const override;  // both members valid
    // The two members without a frame (as RequestKey carries them).
    unsigned short DecodeUnframed(const unsigned char* buffer, unsigned short size);
    // "(%u,%s)" with the MAC octets as two hex digits joined by "-".
    unsigned ToString(char* buffer, unsigned size) const;

    BACnetPrimitiveUINT networkNumber;
    BACnetPrimitiveOctSTRING macAddress;
};

class BACnetRecipient : public BACnetDataTypesBase {
    DVKBACNET_RECORD_MEMBERS(BACnetRecipient);
    bool isValid() const override;  // exactly one of device and address
    unsigned ToString(char* buffer, unsigned size) const;

    BACnetPrimitiveObjectIdentifier device;
    BACnetAddress address;
};

class BACnetRecipientProcess : public BACnetDataTypesBase {
    DVKBACNET_RECORD_MEMBERS(BACnetRecipientProcess);
    bool isValid() const override;
    unsigned ToString(char* buffer, unsigned size) const;

    BACnetRecipient recipient;
    BACnetPrimitiveUINT processIdentifier;
};

class BACnetCOVSubscription : public BACnetDataTypesBase {
    DVKBACNET_RECORD_MEMBERS(BACnetCOVSubscription);
    int Set(const BACnetRecipientProcess* recipient, const BACnetObjectPropertyReference* reference,
            unsigned char issueConfirmedNotifications, unsigned timeRemaining,
            const BACnetPrimitiveREAL* covIncrement);
    bool isValid() const override;
    unsigned ToString(char* buffer, unsigned size) const;

    BACnetRecipientProcess recipient;
    BACnetObjectPropertyReference monitoredPropertyReference;
    BACnetPrimitiveBOOL issueConfirmedNotifications;
    BACnetPrimitiveUINT timeRemaining;
    BACnetPrimitiveREAL covIncrement;
};

}  // namespace DVKBACnetAPI

#endif
