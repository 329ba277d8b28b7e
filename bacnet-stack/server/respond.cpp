// The answer road of a device server: Respond takes one decoded message,
// filters it, writes the answer's BVLL header placeholder and NPDU into the
// caller's buffer, lets the confirmed or unconfirmed dispatch write the APDU
// behind them, frames the whole by the request's BVLL function and hands it
// to the sender.  A failure recorded in g_GlobalErrorContainer becomes the
// answer here and the container is cleared after each answer.
//
//   buffer: [BVLL header h][NPDU n][APDU a]   total = h + n + a
//
// Framing of the answer by the request's BVLL function:
//   none                         as built, unicast to the source
//   Original-Broadcast-NPDU (11) Original-Broadcast-NPDU, broadcast
//   Original-Unicast-NPDU (10)   I-Am/I-Have: Original-Broadcast-NPDU,
//                                broadcast; others Original-Unicast-NPDU
//   Forwarded-NPDU (4)           I-Am/I-Have: Distribute-Broadcast-To-
//                                Network to our BBMD when registered with
//                                it, else broadcast; others unicast to the
//                                originating address it carries
//   BBMD functions               the BVLC-Result NAK alone
// Host thread only.
#include <cstdio>
#include <cstring>

#include "codec/bytes.h"
#include "codec/enum_values_gen.h"
#include "codec/error_container.h"
#include "codec/exceptions.h"
#include "server/api_server.h"
#include "server/server_private.h"

namespace DVKBACnetAPI {

namespace {

// BVLL functions a BBMD serves; a device answers them with a NAK.
bool IsBBMDFunction(uint8_t function) {
    // Forwarded-NPDU is deliberately absent: it carries an ordinary request that Respond answers.
    // The 0xFF that Respond uses for a message without a BVLL header also ends in the default
    // branch.
    switch (function) {
        case kBVLCWriteBDT:
        case kBVLCReadBDT:
        case kBVLCRegisterForeignDevice:
        case kBVLCReadFDT:
        case kBVLCDeleteFDTEntry:
        case kBVLCDistributeBroadcastToNetwork:
            return true;
        default:
            return false;
    }
}

// Max-APDU codes above 5 are reserved (ASHRAE 135 clause 20.1.2.5); they
// count as the smallest length.
unsigned short MaxAPDUOfCode(uint8_t code) {
    // A length of 0 must not reach the caller, because RoomAfter would then leave no room and the
    // request would go unanswered. With the fallback of 50 and 6 octets of headers, 44 octets
    // remain for the answer.
    const unsigned short length = GetMaxAPDULengthFromBYTE(code);
    return length != 0 ? length : 50;
}

// Stops at 0 where a plain subtraction would wrap: room 50 with 60 used would become 65526 after
// the cast and let a handler write far past the end. The handlers take a size of 0 as "write
// nothing".
unsigned short RoomAfter(unsigned short room, unsigned used) {
    return used >= room ? 0 : static_cast<unsigned short>(room - used);
}

// Rewrites the 4-octet header at buffer for function with the total length.
void RewriteHeader(unsigned char* buffer, uint8_t function, unsigned short total) {
    // Overwrites only the header octets, so the NPDU and APDU behind them stay in place. This
    // works because the placeholder reserved the space beforehand. The total counts the header
    // too: 4 + 2 + 20 octets give 26.
    BACnetVirtualLinkLayer header;
    switch (function) {
        case kBVLCOriginalBroadcastNPDU:
            header.SetOriginalBroadcastNPDU(total);
            break;
        case kBVLCDistributeBroadcastToNetwork:
            header.SetDistributeBroadcastToNetwork(total);
            break;
        default:
            header.SetOriginalUnicastNPDU(total);
            break;
    }
    header.Encode(buffer, kBVLLHeaderLength);
}

// The confirmed services served, the service flag that enables each and
// its handler.
struct ConfirmedHandler {
    // The choice octet of the request, which is a different numbering from serviceBit.
    // SubscribeCOVProperty shows it: choice 28, but bit 38.
    uint8_t serviceChoice;
    // Index into servicesSupported, the same array the device reports as
    // protocol-services-supported.
    uint8_t serviceBit;
    // When true, only a flag value of exactly 1 enables the service; when false, any non-zero
    // value does.
    bool flagMustBeOne;
    // Writes the answer's APDU at the given buffer within the given size and returns its length. A
    // failure is left in g_GlobalErrorContainer, where process_confirmed_request picks it up.
    unsigned short (CBACnetAPIServer::*process)(unsigned char*, unsigned short,
                                                CBACnetAPIResponce*);
};
// A service without a row here is rejected as unrecognized, whatever its flag says. The order of
// the rows does not matter as long as each service choice appears once.
const ConfirmedHandler kConfirmedHandlers[] = {
    {server::kConfirmedCOVNotification, server::kServiceConfirmedCOVNotification, false,
     &CBACnetAPIServer::process_confirmedCOVNotification},
    {server::kConfirmedSubscribeCOV, server::kServiceSubscribeCOV, false,
     &CBACnetAPIServer::process_subscribeCOV},
    {server::kConfirmedReadProperty, server::kServiceReadProperty, false,
     &CBACnetAPIServer::process_readProperty_request},
    {server::kConfirmedReadPropertyMultiple, server::kServiceReadPropertyMultiple, false,
     &CBACnetAPIServer::process_readPropertyMultiple_request},
    {server::kConfirmedWriteProperty, server::kServiceWriteProperty, false,
     &CBACnetAPIServer::process_writeProperty_request},
    {server::kConfirmedWritePropertyMultiple, server::kServiceWritePropertyMultiple, false,
     &CBACnetAPIServer::process_writePropertyMultiple_request},
    {server::kConfirmedSubscribeCOVProperty, server::kServiceSubscribeCOVProperty, true,
     &CBACnetAPIServer::process_subscribeCOVProperty},
};

}  // namespace

// Only reads the container; clearing it is left to the caller. A null item passes through
// dynamic_cast as null, so it ends in the same fallback as an item of another class.
void server::HeldError(uint32_t* errorClass, uint32_t* errorCode) {
    const auto* error = g_GlobalErrorContainer.kind == GlobalErrorContainer::kError
                            ? dynamic_cast<const ExceptionBACnetError*>(g_GlobalErrorContainer.item)
                            : nullptr;
    *errorClass = error != nullptr ? error->errorClass : ERROR_CLASS_DEVICE;
    *errorCode = error != nullptr ? error->errorCode : ERROR_CODE_OTHER;
}

// Returns what SendBACnetMessage returns, or 0 when a step ends without an answer. The answer is
// built in buffer from front to back, each part starting where the one before it ended, so h and n
// must be known before the APDU is written.
unsigned short CBACnetAPIServer::Respond(unsigned char* buffer, unsigned short size,
                                         CBACnetAPIResponce* msg, const unsigned char* source,
                                         unsigned char sourceLength) {
    if (buffer == nullptr || size == 0 || msg == nullptr || sourceLength > kBIPAddressLength)
        return 0;
    // Keeps pointer and length consistent, so a null source is not passed on with a length that
    // claims octets behind it.
    if (source == nullptr) sourceLength = 0;
    // The handlers are given msg but not source, so the sender must be stored in msg before the
    // dispatch.
    msg->SetConnectionString(source, sourceLength);

    // All later limits derive from this value and not from size itself.
    const unsigned short room = GetMaxAPDULength(size);
    std::printf("FYI: GetMaxAPDULength = %d\n", room);

    // 3-4: the BVLL header, and the NAK of a BBMD function alone.
    BACnetVirtualLinkLayer* requestBVLL = msg->GetBVLL();
    const bool withBVLL = requestBVLL != nullptr && requestBVLL->isValid();
    // 0xFF marks the absence of a header; the value is only used for framing after withBVLL has
    // been tested.
    const uint8_t function = withBVLL ? requestBVLL->function : 0xFF;
    unsigned short h = 0;
    if (withBVLL) {
        BACnetVirtualLinkLayer header;
        // This header is written before the final length is known. For the framings that carry an
        // answer, RewriteHeader replaces it at the end.
        h = header.EncodeResponse(buffer, room, function);
        // This comes before the NPDU checks because a BBMD function carries no request for the
        // application; testing the NPDU first would drop the message without its NAK.
        if (IsBBMDFunction(function)) {
            const unsigned short sent =
                h != 0 ? SendBACnetMessage(buffer, h, source, sourceLength, false) : 0;
            return sent;
        }
        if (h == 0) return 0;
    }
    CBACnetAPINPDU* requestNPDU = msg->GetNPDU();
    if (!msg->isValid() || requestNPDU == nullptr || !requestNPDU->isValid()) return 0;

    // 5: network-layer messages and other networks are not ours.
    if (requestNPDU->IsNetworkMessage()) return 0;
    // A request without a destination network is local and passes. One with a destination passes
    // only for our own network number or the global broadcast.
    if ((requestNPDU->control & kNPDUDestination) != 0 && requestNPDU->dnet != networkNumber &&
        requestNPDU->dnet != kGlobalBroadcastNetwork)
        return 0;

    // 6: the answer's NPDU.
    const CBACnetUnconfirmedRequestPDU* unconfirmed = msg->GetPDUUnconfirmedRequest();
    // Judged by the request, since the answer does not exist yet. The flag decides two things that
    // must agree: the global destination in the NPDU here and the broadcast framing at the end.
    const bool announce =
        unconfirmed != nullptr && (unconfirmed->serviceChoice == server::kUnconfirmedWhoIs ||
                                   unconfirmed->serviceChoice == server::kUnconfirmedWhoHas);
    CBACnetAPINPDU answer;
    answer.version = kNPDUVersion;
    answer.valid = true;
    if (announce) {
        answer.SetDestination(255, kGlobalBroadcastNetwork, nullptr, 0);
    } else if ((requestNPDU->control & kNPDUSource) != 0) {
        // A source network in the request means it came through a router. Its network and address
        // become the answer's destination, so that a router can carry the answer back.
        answer.SetDestination(255, requestNPDU->snet, requestNPDU->sadr, requestNPDU->slen);
    }
    if (networkNumber != 0 && macLength != 0) {
        unsigned char sadr[sizeof macAddress];
        // macAddress is held in the reverse of the order used on the wire, so it is turned around
        // here. With macLength 2, sadr[0] takes macAddress[1] and sadr[1] takes macAddress[0].
        // macLength must not exceed the size of macAddress.
        for (unsigned i = 0; i < macLength; ++i) sadr[i] = macAddress[macLength - 1 - i];
        answer.SetSource(networkNumber, sadr, static_cast<unsigned char>(macLength));
    }
    const unsigned short n = answer.Encode(buffer + h, RoomAfter(room, h));
    if (n == 0) return 0;
    // Offset of the APDU in buffer: 4 octets of BVLL header and 2 of NPDU give 6.
    const unsigned headers = static_cast<unsigned>(h) + n;

    // 7-8: the APDU.
    if (msg->GetPDU() == nullptr && g_GlobalErrorContainer.kind == GlobalErrorContainer::kNone)
        return 0;
    unsigned short a = 0;
    switch (msg->GetPDUType()) {
        case kPDUConfirmedRequest: {
            const CBACnetConfirmedRequestPDU* request = msg->GetPDUConfirmedRequest();
            unsigned short limit = room;
            if (request != nullptr) {
                // The answer must suit the requester as well as our buffer, so the smaller limit
                // wins. The headers are taken off that limit too: 480 accepted with 6 octets of
                // headers leaves 474 for the handler.
                const unsigned short accepted = MaxAPDUOfCode(request->maxAPDULengthAccepted);
                if (accepted < limit) limit = accepted;
            }
            a = process_confirmed_request(buffer + headers, RoomAfter(limit, headers), msg);
            break;
        }
        case kPDUUnconfirmedRequest:
            a = process_unconfirmed_request(buffer + headers, RoomAfter(room, headers), msg);
            break;
        case kPDUSimpleAck:
        case kPDUComplexAck: {
            const int invokeId = msg->GetInvokeID();
            if (invokeId >= 0) {
                // The lookup needs both invoke ID and source, because different devices may use
                // the same invoke ID at the same time. An acknowledgement closes our own pending
                // request and gets no answer itself.
                CConfirmedRequest* done = confirmedRequests.GetConfirmedRequest(
                    static_cast<unsigned char>(invokeId), source, sourceLength);
                if (done != nullptr) confirmedRequests.RemoveMessage(done);
            }
            return 0;
        }
        default:
            return 0;
    }
    // process_unconfirmed_request does not turn a recorded failure into an answer, so one may
    // still be held here. Left in place, it would make the next confirmed request fail before its
    // handler runs. The clearing therefore comes before the test for an empty answer.
    g_GlobalErrorContainer.Clear();
    if (a == 0) return 0;

    // 9-10: framing and sending.
    const unsigned short total = static_cast<unsigned short>(headers + a);
    // Without a BVLL header h is 0, so the NPDU stands at the start of buffer and there is no
    // length to rewrite.
    if (!withBVLL) return SendBACnetMessage(buffer, total, source, sourceLength, false);
    switch (function) {
        case kBVLCOriginalBroadcastNPDU:
            RewriteHeader(buffer, kBVLCOriginalBroadcastNPDU, total);
            return SendBACnetMessage(buffer, total, source, sourceLength, true);
        case kBVLCOriginalUnicastNPDU:
            if (announce) {
                RewriteHeader(buffer, kBVLCOriginalBroadcastNPDU, total);
                return SendBACnetMessage(buffer, total, source, sourceLength, true);
            }
            RewriteHeader(buffer, kBVLCOriginalUnicastNPDU, total);
            return SendBACnetMessage(buffer, total, source, sourceLength, false);
        case kBVLCForwardedNPDU:
            if (announce) {
                // A foreign device cannot reach the BBMD's subnet with a local broadcast. It sends
                // the message unicast to the BBMD, which spreads it, hence the broadcast argument
                // is false here.
                if (foreignDevice && IsConnectionStringBBMDAddress(source, sourceLength)) {
                    RewriteHeader(buffer, kBVLCDistributeBroadcastToNetwork, total);
                    return SendBACnetMessage(buffer, total, source, sourceLength, false);
                }
                RewriteHeader(buffer, kBVLCOriginalBroadcastNPDU, total);
                return SendBACnetMessage(buffer, total, source, sourceLength, true);
            }
            RewriteHeader(buffer, kBVLCOriginalUnicastNPDU, total);
            // The source of a Forwarded-NPDU is the BBMD that passed it on, not the requester. The
            // requester's address is in the first 6 octets of the payload: 4 of IPv4 address and 2
            // of port.
            if (requestBVLL->payload.size() >= kBIPAddressLength)
                return SendBACnetMessage(buffer, total, requestBVLL->payload.data(),
                                         kBIPAddressLength, false);
            return SendBACnetMessage(buffer, total, nullptr, 0, false);
        default:
            return SendBACnetMessage(buffer, total, source, sourceLength, false);
    }
}

// Turns one confirmed request into an answer APDU in two stages: run the handler if nothing has
// failed yet, then convert any recorded failure into an Error, Reject or Abort. It leaves the
// container empty whenever it got as far as the conversion.
unsigned short CBACnetAPIServer::process_confirmed_request(unsigned char* buffer,
                                                           unsigned short size,
                                                           CBACnetAPIResponce* msg) {
    if (buffer == nullptr || size == 0 || msg == nullptr) return 0;
    CBACnetConfirmedRequestPDU* request = msg->GetPDUConfirmedRequest();
    if (request == nullptr || !request->isValid() || request->pduType != kPDUConfirmedRequest)
        return 0;
    unsigned short length = 0;
    // A decoder's Reject or Abort answers the request as it stands.
    if (g_GlobalErrorContainer.kind == GlobalErrorContainer::kNone) {
        const ConfirmedHandler* handler = nullptr;
        for (const ConfirmedHandler& row : kConfirmedHandlers) {
            if (row.serviceChoice == request->serviceChoice) handler = &row;
        }
        // Without a row the flag reads as 0, so servicesSupported is not indexed through a null
        // handler.
        const uint8_t flag = handler != nullptr ? servicesSupported[handler->serviceBit] : 0;
        if (handler != nullptr && (handler->flagMustBeOne ? flag == 1 : flag != 0))
            length = (this->*(handler->process))(buffer, size, msg);
        else  // AtomicReadFile and AtomicWriteFile included: no file service
            g_GlobalErrorContainer.SetReject(REJECT_REASON_UNRECOGNIZED_SERVICE);
    }
    // Covers failures from the decoder, from the handler and from the rejection just above. The
    // message is written from the start of buffer, so it replaces whatever a failing handler had
    // already put there.
    if (g_GlobalErrorContainer.kind != GlobalErrorContainer::kNone) {
        length =
            GlobalErrorContainerToMessage(buffer, size, request->invokeID, request->serviceChoice);
        // A length of 0 means the held item did not fit its kind or could not be encoded. The
        // general Error still lets the requester finish its transaction instead of waiting for a
        // timeout.
        if (length == 0)
            length = Error(buffer, size, request->invokeID, request->serviceChoice,
                           ERROR_CLASS_DEVICE, ERROR_CODE_OTHER);
        g_GlobalErrorContainer.Clear();
    }
    return length;
}

unsigned short CBACnetAPIServer::process_unconfirmed_request(unsigned char* buffer,
                                                             unsigned short size,
                                                             CBACnetAPIResponce* msg) {
    if (buffer == nullptr || size == 0 || msg == nullptr) return 0;
    const CBACnetUnconfirmedRequestPDU* request = msg->GetPDUUnconfirmedRequest();
    if (request == nullptr || !request->isValid()) return 0;
    // A disabled or unknown service is met with silence, because BACnet has no Error or Reject for
    // unconfirmed requests. I-Am and I-Have from other devices have no case and end in the
    // default.
    switch (request->serviceChoice) {
        case server::kUnconfirmedCOVNotification:
            return ServiceEnabled(server::kServiceUnconfirmedCOVNotification)
                       ? process_unconfirmedCOVNotification(buffer, size, msg)
                       : 0;
        case server::kUnconfirmedTimeSynchronization:
            return ServiceEnabled(server::kServiceTimeSynchronization)
                       ? process_timeSynchronization(buffer, size, msg)
                       : 0;
        case server::kUnconfirmedWhoHas:
            return ServiceEnabled(server::kServiceWhoHas)
                       ? process_whohas_request(buffer, size, msg)
                       : 0;
        case server::kUnconfirmedWhoIs:
            return ServiceEnabled(server::kServiceWhoIs) ? process_whois_request(buffer, size, msg)
                                                         : 0;
        default:
            return 0;
    }
}

// Converts without clearing, since the caller still has to see whether a message came out. A
// return of 0 tells it to fall back to a general Error.
unsigned short CBACnetAPIServer::GlobalErrorContainerToMessage(unsigned char* buffer,
                                                               unsigned short size,
                                                               unsigned char invokeId,
                                                               unsigned char serviceChoice) {
    const ExceptionBase* item = g_GlobalErrorContainer.item;
    if (item == nullptr) return 0;
    switch (g_GlobalErrorContainer.kind) {
        case GlobalErrorContainer::kAbort:
            if (const auto* abort = dynamic_cast<const ExceptionBACnetAbort*>(item))
                return Abort(buffer, size, invokeId, abort->reason, true);
            return 0;
        case GlobalErrorContainer::kReject:
            // The cast checks that the item really has the class its kind promises before reason
            // is read. Reject and Abort carry no service choice, which is why only the Error
            // branch passes it on.
            if (const auto* reject = dynamic_cast<const ExceptionBACnetReject*>(item))
                return Reject(buffer, size, invokeId, reject->reason);
            return 0;
        case GlobalErrorContainer::kError: {
            uint32_t errorClass = 0;
            uint32_t errorCode = 0;
            server::HeldError(&errorClass, &errorCode);
            return Error(buffer, size, invokeId, serviceChoice,
                         static_cast<unsigned char>(errorClass),
                         static_cast<unsigned char>(errorCode));
        }
        default:
            return 0;
    }
}

}  // namespace DVKBACnetAPI
