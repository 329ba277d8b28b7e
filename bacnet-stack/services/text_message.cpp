// Confirmed and unconfirmed TextMessage (ASHRAE 135 clauses 16.5 and 16.6):
//   [0] source device, [1]{ [0] numeric | [1] character }? (message class),
//   [2] priority (0 normal, 1 urgent), [3] message
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Holds the one codec behind both text message services; the two derived classes add only their
// copy, their tag name and their XML form. Decode walks the parameters in fixed order and carries
// a single ok flag through the steps, so the first mismatch stops further members from being
// taken. Failure resets the object and returns 0, with no Reject recorded here. The message class
// is a choice of number or text, and which one is valid tells Encode and ToXML what to write.
BACnetTextMessageBase::BACnetTextMessageBase() { Reset(); }

BACnetTextMessageBase::~BACnetTextMessageBase() = default;

void BACnetTextMessageBase::Reset() {
    BACnetDataTypesBase::Reset();
    textMessageSourceDevice.Reset();
    messageClassNumeric.Reset();
    messageClassCharacter.Reset();
    messagePriority.Reset();
    message.Reset();
}

int BACnetTextMessageBase::CopyFrom(const BACnetTextMessageBase& other) {
    Reset();
    CopyHead(*this, other);
    textMessageSourceDevice.Set(other.textMessageSourceDevice);
    messageClassNumeric.Set(other.messageClassNumeric);
    messageClassCharacter.Set(other.messageClassCharacter);
    messagePriority.Set(other.messagePriority);
    message.Set(other.message);
    return 1;
}

unsigned short BACnetTextMessageBase::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    w.Put(textMessageSourceDevice, 0);
    // At most one form of the class is written, and the number wins if both are valid. With
    // neither, the whole [1] frame is left out.
    if (messageClassNumeric.isValid())
        w.Open(1).Put(messageClassNumeric, 0).Close(1);
    else if (messageClassCharacter.isValid())
        w.Open(1).Put(messageClassCharacter, 1).Close(1);
    w.Put(messagePriority, 2).Put(message, 3);
    return w.Result();
}

unsigned short BACnetTextMessageBase::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return 0;
    Reader in(buffer, size);
    bool ok = in.Peek().IsValue(0) && in.Take(textMessageSourceDevice);
    if (ok && in.Peek().IsOpening(1)) {
        // FrameContents gives the length without the enclosing tags and has to be asked before the
        // opening tag is taken. An empty frame is refused, since the choice needs one element.
        const int length = in.FrameContents(1);
        ok = length > 0 && in.TakeOpening(1);
        if (ok) {
            // A second reader confined to the frame keeps the class from reading past the closing
            // tag. It moves on its own, so the outer reader is stepped over the same octets
            // afterwards. Example: for 1E 09 05 1F the length is 2, choice reads number 5 from 09
            // 05, and the outer reader then stands on 1F.
            Reader choice(in.here(), static_cast<unsigned short>(length));
            const TagView t = choice.Peek();
            if (t.IsValue(0))
                ok = choice.Take(messageClassNumeric);
            else if (t.IsValue(1))
                ok = choice.Take(messageClassCharacter);
            else
                ok = false;
            // Exactly one element may fill the frame; octets left after it make the message
            // invalid.
            ok = ok && choice.AtEnd();
            in.Skip(static_cast<unsigned short>(length));
            ok = ok && in.TakeClosing(1);
        }
    }
    // Priority and message are required and must come in this order. Input after the message is
    // not examined; the returned position tells the caller where it begins.
    ok = ok && in.Peek().IsValue(2) && in.Take(messagePriority) && in.Peek().IsValue(3) &&
         in.Take(message);
    // Members taken before the failure are already filled, so they are cleared again.
    if (!ok) {
        Reset();
        return 0;
    }
    valid = true;
    return in.pos();
}

namespace {

// messageClass / messagePriority as "0x" and two hexadecimal digits.
void PutHex(TextWriter& w, const char* name, uint32_t value) {
    // Two digits is the minimum width: 1 prints as 0x01, but 300 as 0x12C.
    w.Printf("<%s>0x%02X</%s>", name, value, name);
}

}  // namespace

// The base constructor has already reset the members.
BACnetUnconfirmedTextMessage::BACnetUnconfirmedTextMessage() = default;

BACnetUnconfirmedTextMessage::~BACnetUnconfirmedTextMessage() = default;

int BACnetUnconfirmedTextMessage::Set(const BACnetUnconfirmedTextMessage& other) {
    return CopyFrom(other);
}

unsigned BACnetUnconfirmedTextMessage::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "unconfirmed_text_message");
}

unsigned BACnetUnconfirmedTextMessage::ToXML(char* buffer, unsigned size,
                                             const char* elementName) const {
    // Class number and priority are printed in hexadecimal here, while the confirmed form uses the
    // members' own XML and other element names. Code that reads the XML has to treat the two forms
    // separately.
    return RecordXML(buffer, size, elementName, "unconfirmed_text_message", isValid(),
                     [&](TextWriter& w) {
                         PutXML(w, textMessageSourceDevice, "text_message_source_device");
                         if (messageClassNumeric.isValid())
                             PutHex(w, "messageClass", messageClassNumeric.value);
                         else if (messageClassCharacter.isValid())
                             PutXML(w, messageClassCharacter, "character");
                         PutHex(w, "messagePriority", messagePriority.value);
                         PutXML(w, message, "message_str");
                     });
}

BACnetConfirmedTextMessageRequest::BACnetConfirmedTextMessageRequest() = default;

BACnetConfirmedTextMessageRequest::~BACnetConfirmedTextMessageRequest() = default;

int BACnetConfirmedTextMessageRequest::Set(const BACnetConfirmedTextMessageRequest& other) {
    return CopyFrom(other);
}

unsigned BACnetConfirmedTextMessageRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "confirmed_text_message_request");
}

unsigned BACnetConfirmedTextMessageRequest::ToXML(char* buffer, unsigned size,
                                                  const char* elementName) const {
    return RecordXML(buffer, size, elementName, "confirmed_text_message_request", isValid(),
                     [&](TextWriter& w) {
                         PutXML(w, textMessageSourceDevice, "textMessageSourceDevice");
                         if (messageClassNumeric.isValid())
                             PutXML(w, messageClassNumeric, "numeric");
                         else if (messageClassCharacter.isValid())
                             PutXML(w, messageClassCharacter, "character");
                         PutXML(w, messagePriority, "message_priority");
                         PutXML(w, message, "messageText");
                     });
}

}  // namespace DVKBACnetAPI
