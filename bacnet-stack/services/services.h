// The service codecs of the BACnet stack (library dvkbacnet_services) in
// one include: the services in use (services_in_use.h) and the other
// service codecs (other_services.h).
#ifndef DVKBACNET_SERVICES_SERVICES_H
#define DVKBACNET_SERVICES_SERVICES_H

#include "services/other_services.h"
#include "services/services_in_use.h"

#endif
