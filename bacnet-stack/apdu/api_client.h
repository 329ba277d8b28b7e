// CBACnetAPIClient: the send side of the application layer.  Each builder
// writes one complete APDU (or, for RegisterForeignDevice, one BACnet/IP
// link message) at the start of the caller's buffer and returns its length;
// 0 means nothing usable was written (null or empty buffer, a missing
// argument, a value that cannot be set, or an APDU that does not fit).
// Service objects live only for the build.
//
// The lasting state is the own max APDU length (1476, the BACnet/IP limit)
// and the invoke-id counter of confirmed requests: each confirmed builder
// takes the counter's value and advances it (255 wraps to 0), also when the
// encoding then does not fit.  The device server derives from this class
// (overriding GetMaxAPDULength); the host calls it from one thread, and the
// counter is not guarded.
#ifndef DVKBACNET_APDU_API_CLIENT_H
#define DVKBACNET_APDU_API_CLIENT_H

#include <list>
#include <map>
#include <vector>

#include "apdu/apdu.h"

namespace DVKBACnetAPI {

class CBACnetAPIClient {
  public:
    CBACnetAPIClient();
    virtual ~CBACnetAPIClient();

    // Max APDU length 1476, next invoke id 0.
    void Reset();
    virtual unsigned short GetMaxAPDULengthAccepted();
    // The smaller of requested and GetMaxAPDULengthAccepted().
    virtual unsigned short GetMaxAPDULength(unsigned short requested);

    // Confirmed requests (next invoke id, max-APDU code 5).
    unsigned short ReadProperty(unsigned char* buffer, unsigned short size,
                                BACnetPrimitiveObjectIdentifier* object, unsigned short property,
                                unsigned short arrayIndex, unsigned char useArrayIndex);
    unsigned short SubscribeCOV(unsigned char* buffer, unsigned short size, unsigned processId,
                                BACnetPrimitiveObjectIdentifier* object,
                                unsigned char issueConfirmed, unsigned lifetime);
    unsigned short CancelSubscribeCOV(unsigned char* buffer, unsigned short size,
                                      unsigned processId, BACnetPrimitiveObjectIdentifier* object);
    unsigned short SubscribeCOVProperty(unsigned char* buffer, unsigned short size,
                                        unsigned processId, BACnetPrimitiveObjectIdentifier* object,
                                        unsigned char issueConfirmed, unsigned lifetime,
                                        unsigned short property, float covIncrement);
    // A value holding no element gives 0; no array index is sent.
    unsigned short WriteProperty(unsigned char* buffer, unsigned short size,
                                 BACnetPrimitiveObjectIdentifier* object, unsigned short property,
                                 BACnetAbstractSyntaxType* value, unsigned short priority);
    unsigned short WritePropertyMultiple(
        unsigned char* buffer, unsigned short size,
        const std::map<BACnetPrimitiveObjectIdentifier*, std::list<BACnetPropertyValue*>>& values);
    // Objects in ascending order; property identifiers cut to 16 bits.
    unsigned short ReadPropertyMultiple(
        unsigned char* buffer, unsigned short size,
        const std::map<BACnetPrimitiveObjectIdentifier, std::list<unsigned>>& properties);
    unsigned short ReadPropertyMultiple(unsigned char* buffer, unsigned short size,
                                        BACnetPrimitiveObjectIdentifier* object,
                                        unsigned short property);
    // The property values stay with the caller.
    unsigned short ConfirmedCOVNotification(unsigned char* buffer, unsigned short size,
                                            unsigned processId,
                                            BACnetPrimitiveObjectIdentifier* device,
                                            BACnetPrimitiveObjectIdentifier* object,
                                            unsigned timeRemaining,
                                            const std::vector<BACnetPropertyValue*>& values);

    // Unconfirmed requests.
    // Announces the smaller of maxApdu and GetMaxAPDULengthAccepted() and
    // no-segmentation; suppress writes nothing and gives 0.
    unsigned short IAM(unsigned char* buffer, unsigned short size,
                       BACnetPrimitiveObjectIdentifier* device, unsigned short vendorId,
                       unsigned short maxApdu, bool suppress);
    // high below low: 0; 0 to 4194303 is the Who-Is without range (10 08).
    unsigned short WhoIs(unsigned char* buffer, unsigned short size, unsigned low, unsigned high);
    unsigned short UnconfirmedCOVNotification(unsigned char* buffer, unsigned short size,
                                              unsigned processId,
                                              BACnetPrimitiveObjectIdentifier* device,
                                              BACnetPrimitiveObjectIdentifier* object,
                                              unsigned timeRemaining,
                                              const std::vector<BACnetPropertyValue*>& values);
    unsigned short TimeSynchronization(unsigned char* buffer, unsigned short size,
                                       BACnetPrimitiveDATE* date, BACnetPrimitiveTIME* time);
    // The arguments stay with the caller.
    unsigned short IHAVE(unsigned char* buffer, unsigned short size,
                         BACnetPrimitiveObjectIdentifier* device,
                         BACnetPrimitiveObjectIdentifier* object, BACnetPrimitiveCharSTRING* name);
    // The object wins when both are given.  After a successful encoding the
    // builder frees object and name; on failure they stay with the caller.
    unsigned short WhoHas(unsigned char* buffer, unsigned short size,
                          BACnetPrimitiveObjectIdentifier* object, BACnetPrimitiveCharSTRING* name,
                          unsigned low, unsigned high);

    // Answers, with the invoke id given.
    unsigned short ReadPropertyAck(unsigned char* buffer, unsigned short size,
                                   unsigned char invokeId, BACnetPrimitiveObjectIdentifier* object,
                                   unsigned short property, BACnetPrimitiveUINT* arrayIndex,
                                   BACnetAbstractSyntaxType* value);
    // The result list stays with the caller; an empty list gives 0.
    unsigned short ReadPropertyMultipleAck(unsigned char* buffer, unsigned short size,
                                           unsigned char invokeId,
                                           BACnetReadPropertyConditionalAck* results);
    unsigned short SimpleAck(unsigned char* buffer, unsigned short size, unsigned char invokeId,
                             unsigned char serviceChoice);
    unsigned short Error(unsigned char* buffer, unsigned short size, unsigned char invokeId,
                         unsigned char serviceChoice, unsigned char errorClass,
                         unsigned char errorCode);
    unsigned short Reject(unsigned char* buffer, unsigned short size, unsigned char invokeId,
                          unsigned char reason);
    unsigned short Abort(unsigned char* buffer, unsigned short size, unsigned char invokeId,
                         unsigned char reason, bool server);

    // The BACnet/IP Register-Foreign-Device message (ASHRAE 135 Annex J.5.2),
    // 81 05 00 06 and the time-to-live in seconds, most significant first.
    unsigned short RegisterForeignDevice(unsigned char* buffer, unsigned short size,
                                         unsigned short timeToLive);

    unsigned short maxAPDULength;
    unsigned char nextInvokeID;

  private:
    // Spends the next invoke id and encodes service as a Confirmed-Request;
    // takes service in all cases.
    unsigned short BuildConfirmed(unsigned char* buffer, unsigned short size,
                                  unsigned char serviceChoice, BACnetDataTypesBase* service);
};

}  // namespace DVKBACnetAPI

#endif
