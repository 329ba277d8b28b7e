// The constructed types of the BACnet stack in one include: the any-type
// container (constructed/any_type.h), the property and access records
// (constructed/property_records.h), time stamps, addresses, recipients and
// COV subscriptions (constructed/recipient_records.h) and the notification
// parameters (constructed/notification_parameters.h).  Used by the service
// codecs and the device server; plain values, no threads.
#ifndef DVKBACNET_CODEC_CONSTRUCTED_CONSTRUCTED_H
#define DVKBACNET_CODEC_CONSTRUCTED_CONSTRUCTED_H

#include "codec/constructed/any_type.h"
#include "codec/constructed/notification_parameters.h"
#include "codec/constructed/property_records.h"
#include "codec/constructed/recipient_records.h"

#endif
