// The primitive BACnet value classes in one include: NULL, BOOLEAN,
// Unsigned, Signed, REAL, Double and Enumerated (scalars.h), the string kinds
// and the raw byte stream (strings.h), Date and Time (datetime.h) and the
// object identifier (object_identifier.h), all on BACnetPrimitiveBase.  Used
// by the constructed types and service codecs; plain values, no threads.
#ifndef DVKBACNET_CODEC_PRIMITIVES_PRIMITIVES_H
#define DVKBACNET_CODEC_PRIMITIVES_PRIMITIVES_H

#include "codec/primitives/datetime.h"
#include "codec/primitives/object_identifier.h"
#include "codec/primitives/primitive_base.h"
#include "codec/primitives/scalars.h"
#include "codec/primitives/strings.h"

#endif
