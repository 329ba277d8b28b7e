// BACnetNotificationParameters (ASHRAE 135 clause 21): the event values of
// an event notification, one alternative of the CHOICE.
//
// Wire form, inside the frame whose tag number the user sets ([12] in the
// event notification services):
//   [tag]{ [alternative]{ members with their own context tags } }
//   0 change-of-bitstring   [0] bits          [1] status flags
//   1 change-of-state       [0]{ [k] state }  [1] status flags
//   2 change-of-value       [0]{ [0] bits | [1] REAL } [1] status flags
//   3 command-failure       [0]{ any }        [1] status flags [2]{ any }
//   4 floating-limit        [0] REAL [1] status flags [2] REAL [3] REAL
//   5 out-of-range          [0] REAL [1] status flags [2] REAL [3] REAL
//   6 complex-event-type    one BACnetPropertyValue
//   8 change-of-life-safety [0] state [1] mode [2] status flags [3] operation
//   9 extended              [0] vendor [1] event type [2]{ parameters }
//  10 buffer-ready          [0]{ device object property reference } [1] [2]
//  11 unsigned-range        [0] Unsigned [1] status flags [2] Unsigned
// Status flags are a BIT STRING named by BACnetStatusFlags.  The extended
// alternative's parameter list is not held: it is written empty and a
// received one is stepped over.
#ifndef DVKBACNET_CODEC_CONSTRUCTED_NOTIFICATION_PARAMETERS_H
#define DVKBACNET_CODEC_CONSTRUCTED_NOTIFICATION_PARAMETERS_H

#include "codec/constructed/property_records.h"

namespace DVKBACnetAPI {

class BACnetNotificationParameters : public BACnetDataTypesBase {
    DVKBACNET_RECORD_MEMBERS(BACnetNotificationParameters);
    // The alternative whose members are all present (first in the order
    // 0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11), -1 for none.
    int GetAlternative() const;
    // Whether an alternative is present.
    bool isValid() const override;

    BACnetPrimitiveBitSTRING statusFlags;
    // 0
    BACnetPrimitiveBitSTRING referencedBitString;
    // 1: the BACnetPropertyStates choice and its value
    BACnetPropertyStates newStateChoice;
    BACnetPrimitiveENUM newState;
    // 2: the REAL is written when both are set
    BACnetPrimitiveBitSTRING changedBits;
    BACnetPrimitiveREAL changedValue;
    // 3
    BACnetAbstractSyntaxType commandValue;
    BACnetAbstractSyntaxType feedbackValue;
    // 4
    BACnetPrimitiveREAL referenceValue;
    BACnetPrimitiveREAL setpointValue;
    BACnetPrimitiveREAL errorLimit;
    // 5
    BACnetPrimitiveREAL exceedingValue;
    BACnetPrimitiveREAL deadband;
    BACnetPrimitiveREAL exceededLimit;
    // 6
    BACnetPropertyValue complexEventValue;
    // 8
    BACnetLifeSafetyState lifeSafetyNewState;
    BACnetLifeSafetyMode lifeSafetyNewMode;
    BACnetLifeSafetyOperation operationExpected;
    // 9
    BACnetPrimitiveUINT vendorIdentifier;
    BACnetPrimitiveUINT extendedEventType;
    // 10
    BACnetDeviceObjectPropertyReference bufferProperty;
    BACnetPrimitiveUINT previousNotification;
    BACnetPrimitiveUINT currentNotification;
    // 11
    BACnetPrimitiveUINT unsignedExceedingValue;
    BACnetPrimitiveUINT unsignedExceededLimit;

  private:
    bool DecodeAlternative(unsigned alternative, const unsigned char* buffer, unsigned short size);
};

}  // namespace DVKBACnetAPI

#endif
