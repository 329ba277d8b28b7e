// The codec layer of the BACnet stack in one include: the whole contract
// that the constructed types, service codecs, link layer and device server
// build on.  Root classes (base.h), the tag header (tag.h), the first-wins
// error container and its failure records (error_container.h,
// exceptions.h), byte and XML helpers (bytes.h, xml.h, kpqutilities.h), the
// primitive values (primitives.h), the constructed types (constructed.h)
// and the enumeration classes
// (enums/enumerations.h, enums/bit_names.h, enums/application_datatypes.h).
// Private to the layer and not included here: text_writer.h,
// constructed/constructed_private.h,
// primitives/primitives_private.h, enums/enum_table.h.
#ifndef DVKBACNET_CODEC_CODEC_H
#define DVKBACNET_CODEC_CODEC_H

#include "codec/base.h"
#include "codec/bytes.h"
#include "codec/constructed.h"
#include "codec/enums/application_datatypes.h"
#include "codec/enums/bit_names.h"
#include "codec/enums/enumerations.h"
#include "codec/error_container.h"
#include "codec/exceptions.h"
#include "codec/kpqutilities.h"
#include "codec/primitives.h"
#include "codec/tag.h"
#include "codec/xml.h"

#endif
