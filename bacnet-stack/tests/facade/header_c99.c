/* bacnet_api.h used from strict C99: every type and prototype declared. */
#include "bacnet_api.h"

/* Does its work at compile time: a registration function and a plain C callback initialise two
   typed constants, so a changed signature in the header draws a compiler diagnostic here. */
static bool send_nothing(void* context, const unsigned char* destination,
                         unsigned char destinationLength, unsigned char* message,
                         unsigned short length, bool broadcast) {
    (void)context, (void)destination, (void)destinationLength, (void)message, (void)length,
        (void)broadcast;
    return false;
}

BACnetAPIReturnCode (*const header_c99_register)(SendMessageCallback) =
    BACnetAPI_RegisterSendUDPMessage;
SendMessageCallback const header_c99_sender = send_nothing;
