// All primitive BACnet value classes.
#ifndef DVKBACNET_CODEC_PRIMITIVES_H
#define DVKBACNET_CODEC_PRIMITIVES_H

#include "codec/primitives/datetime.h"
#include "codec/primitives/object_identifier.h"
#include "codec/primitives/primitive_base.h"
#include "codec/primitives/scalars.h"
#include "codec/primitives/strings.h"

#endif
