// The link and network layers of the BACnet stack (libraries
// dvkbacnet_datalink and dvkbacnet_network) in one include: the BACnet/IP
// virtual link layer and the foreign-device table (datalink/), the NPDU
// header and the received-message parser (network/).
#ifndef DVKBACNET_NETWORK_LINK_H
#define DVKBACNET_NETWORK_LINK_H

#include "datalink/bvll.h"
#include "datalink/foreign_device_table.h"
#include "network/api_responce.h"
#include "network/npdu.h"

#endif
