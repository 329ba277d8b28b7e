// Date-time, time stamp, address, recipient, recipient process and COV
// subscription records.
#include "codec/constructed/recipient_records.h"

#include "codec/constructed/constructed_private.h"
#include "codec/error_container.h"

namespace DVKBACnetAPI {

using constructed::CopyHead;
using constructed::PutText;
using constructed::PutXML;
using constructed::Reader;
using constructed::RecordXML;
using constructed::SetApplication;
using constructed::TagView;
using constructed::Writer;
using constructed::WriteTagName;

// ---- BACnetDateTime -----------------------------------------------------

BACnetDateTime::BACnetDateTime() { Reset(); }
DVKBACNET_RECORD_COPY(BACnetDateTime)

void BACnetDateTime::Reset() {
    BACnetDataTypesBase::Reset();
    date.Reset();
    time.Reset();
}

// Copies by clearing first and then setting each member from the other record, so other must be a
// different object: Reset() would empty it before it is read. CopyHead has to come after Reset(),
// which would wipe what it had copied. The copying Set() of the later records follows the same
// order.
int BACnetDateTime::Set(const BACnetDateTime& other) {
    Reset();
    CopyHead(*this, other);
    date.Set(other.date);
    time.Set(other.time);
    return 1;
}

// Both members are stored even when one of them is invalid. The result then is 0 and the record
// stays invalid as a whole, while the good half can still be read.
int BACnetDateTime::Set(const BACnetPrimitiveDATE& d, const BACnetPrimitiveTIME& t) {
    date.Set(d);
    time.Set(t);
    SetApplication(date);
    SetApplication(time);
    valid = date.isValid() && time.isValid();
    return valid ? 1 : 0;
}

unsigned BACnetDateTime::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "date_time");
}

// Marks the members before writing, which is why this method is not const. Decode() and the
// copying Set() do not mark them, so the layout cannot rely on an earlier call having done it.
unsigned short BACnetDateTime::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    SetApplication(date);
    SetApplication(time);
    return Writer(buffer, size).Put(date).Put(time).Result();
}

unsigned short BACnetDateTime::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return 0;
    Reader in(buffer, size);
    // Each tag is checked before its value is taken, so a value of another application type ends
    // the decode. The order is fixed: a time ahead of the date is refused. A date already read
    // stays in the member, but valid remains false.
    if (!in.Peek().Is(kDatatypeDate, false) || !in.Take(date) ||
        !in.Peek().Is(kDatatypeTime, false) || !in.Take(time))
        return 0;
    valid = true;
    return in.pos();
}

unsigned BACnetDateTime::ToString(char* buffer, unsigned size) const {
    TextWriter w(buffer, size);
    // Each part writes straight into the space left in buffer, and PutText carries its length over
    // to the writer. The cursor and room must therefore be asked for anew before each part.
    PutText(w, date.ToString(w.cursor(), w.room()));
    w.Append(" ");
    PutText(w, time.ToString(w.cursor(), w.room()));
    return w.Result();
}

unsigned BACnetDateTime::ToXML(char* buffer, unsigned size, const char* elementName) const {
    return RecordXML(buffer, size, elementName, "date_time", isValid(), [&](TextWriter& w) {
        PutXML(w, date, "date");
        PutXML(w, time, "time");
    });
}

// ---- BACnetTimeStamp ----------------------------------------------------

BACnetTimeStamp::BACnetTimeStamp() { Reset(); }
DVKBACNET_RECORD_COPY(BACnetTimeStamp)

void BACnetTimeStamp::Reset() {
    BACnetDataTypesBase::Reset();
    time.Reset();
    sequenceNumber.Reset();
    dateTime.Reset();
}

int BACnetTimeStamp::Set(const BACnetTimeStamp& other) {
    Reset();
    CopyHead(*this, other);
    time.Set(other.time);
    sequenceNumber.Set(other.sequenceNumber);
    dateTime.Set(other.dateTime);
    return 1;
}

unsigned BACnetTimeStamp::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "time_stamp");
}

// Writes one choice only, the first valid member in the order time, sequence number, date-time. If
// several are valid, the later ones are silently left out, and with none valid the result is 0. A
// sequence number of 5 becomes 19 05 in hex: context tag 1, length 1, value 5.
unsigned short BACnetTimeStamp::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    if (time.isValid())
        w.Put(time, 0);
    else if (sequenceNumber.isValid())
        w.Put(sequenceNumber, 1);
    else if (dateTime.isValid())
        w.Open(2).Put(dateTime).Close(2);
    else
        return 0;
    return w.Result();
}

unsigned short BACnetTimeStamp::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return 0;
    Reader in(buffer, size);
    // The first tag alone decides which member is filled. The other two stay as Reset() left them,
    // which Encode(), ToString() and ToXML() depend on, since they test the members in turn to
    // find the choice.
    const TagView t = in.Peek();
    bool ok = false;
    if (t.IsValue(0)) {
        ok = in.Take(time);
    } else if (t.IsValue(1)) {
        ok = in.Take(sequenceNumber);
    } else if (t.Is(2) && !t.closing) {
        in.TakeOpening(2);
        ok = in.Take(dateTime);
        in.TakeClosing(2);
    }
    if (!ok) return 0;
    valid = true;
    return in.pos();
}

// Uses the same precedence as Encode(). The date-time is the fallback without a check of its own,
// so for an empty stamp the result is whatever an empty date-time yields.
unsigned BACnetTimeStamp::ToString(char* buffer, unsigned size) const {
    if (time.isValid()) return time.ToString(buffer, size);
    if (sequenceNumber.isValid()) return sequenceNumber.ToString(buffer, size);
    return dateTime.ToString(buffer, size);
}

unsigned BACnetTimeStamp::ToXML(char* buffer, unsigned size, const char* elementName) const {
    return RecordXML(buffer, size, elementName, "time_stamp", isValid(), [&](TextWriter& w) {
        if (time.isValid())
            PutXML(w, time, "time");
        else if (sequenceNumber.isValid())
            PutXML(w, sequenceNumber, "sequence_number");
        else
            PutXML(w, dateTime, "date_time");
    });
}

// ---- BACnetAddress ------------------------------------------------------

BACnetAddress::BACnetAddress() { Reset(); }
DVKBACNET_RECORD_COPY(BACnetAddress)

void BACnetAddress::Reset() {
    BACnetDataTypesBase::Reset();
    networkNumber.Reset();
    macAddress.Reset();
}

int BACnetAddress::Set(const BACnetAddress& other) {
    Reset();
    CopyHead(*this, other);
    networkNumber.Set(other.networkNumber);
    macAddress.Set(other.macAddress);
    return 1;
}

// All checks come before the first assignment, so a refused call leaves the address as it was. The
// limit is the largest 16-bit network number: 65535 passes, 65536 gives 0.
int BACnetAddress::Set(const BACnetPrimitiveUINT& network, const BACnetPrimitiveOctSTRING& mac) {
    if (!network.isValid() || network.value > 65535 || !mac.isValid()) return 0;
    networkNumber.Set(network);
    macAddress.Set(mac);
    SetApplication(networkNumber);
    SetApplication(macAddress);
    valid = true;
    return 1;
}

// Judges by the members and not by the valid flag, so an address whose members were filled one by
// one counts as valid too.
bool BACnetAddress::isValid() const { return networkNumber.isValid() && macAddress.isValid(); }

unsigned BACnetAddress::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "address");
}

// Writes the two values without a surrounding frame. DecodeUnframed() reads this form back,
// whereas Decode() expects an opening tag in front, so the caller has to add the frame, as
// BACnetRecipient::Encode() does with tag 1.
unsigned short BACnetAddress::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    SetApplication(networkNumber);
    SetApplication(macAddress);
    return Writer(buffer, size).Put(networkNumber).Put(macAddress).Result();
}

unsigned short BACnetAddress::DecodeUnframed(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return 0;
    Reader in(buffer, size);
    // The range test sits between the two reads because the wire format can carry an unsigned
    // value wider than 16 bits. It needs the number just taken, and it stops the decode before the
    // MAC is looked at.
    if (!in.Peek().Is(kDatatypeUnsigned, false) || !in.Take(networkNumber) ||
        networkNumber.value > 65535 || !in.Peek().Is(kDatatypeOctetString, false) ||
        !in.Take(macAddress)) {
        // Because isValid() looks at the members, they are cleared on failure so that no half-read
        // address remains.
        Reset();
        return 0;
    }
    valid = true;
    return in.pos();
}

unsigned short BACnetAddress::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) {
        g_GlobalErrorContainer.SetReject(kRejectOther);
        return 0;
    }
    // Any opening tag is accepted, whatever its number; checking the number is up to the caller.
    // Unlike the other decoders here, this one also records a reject reason when the buffer is
    // missing or the frame does not start properly.
    const TagView t = constructed::ReadTag(buffer, size);
    if (!t.ok || !t.opening) {
        g_GlobalErrorContainer.SetReject(kRejectInvalidTag);
        return 0;
    }
    // The closing tag is left to the caller.
    const unsigned short used =
        DecodeUnframed(buffer + t.header, static_cast<unsigned short>(size - t.header));
    // The count covers the opening tag and both values. For 1E 21 05 61 0A 1F in hex, the values
    // take 4 bytes and the tag 1, so 5 is returned and the position is left at the closing 1F. A
    // failed inner decode stays 0 and must not have the header length added, or it would look like
    // a success.
    return used == 0 ? 0 : static_cast<unsigned short>(used + t.header);
}

unsigned BACnetAddress::ToString(char* buffer, unsigned size) const {
    if (!isValid()) return 0;
    TextWriter w(buffer, size);
    w.Printf("(%u,", networkNumber.value);
    // The separator is written in front of every octet but the first. Network 5 with octets 0A and
    // 1B gives "(5,0A-1B)", and an empty MAC gives "(5,)".
    for (size_t i = 0; i < macAddress.octets.size(); ++i)
        w.Printf(i == 0 ? "%02X" : "-%02X", macAddress.octets[i]);
    w.Append(")");
    return w.Result();
}

unsigned BACnetAddress::ToXML(char* buffer, unsigned size, const char* elementName) const {
    return RecordXML(buffer, size, elementName, "address", isValid(), [&](TextWriter& w) {
        PutXML(w, networkNumber, "network_number");
        PutXML(w, macAddress, "mac_address");
    });
}

// ---- BACnetRecipient ----------------------------------------------------

BACnetRecipient::BACnetRecipient() { Reset(); }
DVKBACNET_RECORD_COPY(BACnetRecipient)

void BACnetRecipient::Reset() {
    BACnetDataTypesBase::Reset();
    device.Reset();
    address.Reset();
}

int BACnetRecipient::Set(const BACnetRecipient& other) {
    Reset();
    CopyHead(*this, other);
    device.Set(other.device);
    address.Set(other.address);
    return 1;
}

// The inequality works as an exclusive or: a recipient with neither member valid is as invalid as
// one with both. Code that switches a recipient from one kind to the other must reset the old
// member.
bool BACnetRecipient::isValid() const { return device.isValid() != address.isValid(); }

unsigned BACnetRecipient::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "recipient");
}

// Writes only the choice, without the outer frame that Decode() requires. The containing record
// supplies it, as BACnetRecipientProcess does with Open(0) and Close(0).
unsigned short BACnetRecipient::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0 || !isValid()) return 0;
    Writer w(buffer, size);
    if (device.isValid())
        w.Put(device, 0);
    else
        w.Open(1).Put(address).Close(1);
    return w.Result();
}

unsigned short BACnetRecipient::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return 0;
    Reader in(buffer, size);
    // The outer frame may have any tag number, since that depends on the record around it. The
    // number is kept and the closing tag must match it. In 0E 0C 02 00 00 05 0F (hex), frame 0
    // holds device 5 as choice 0, and all 7 bytes are consumed.
    const TagView frame = in.Peek();
    if (!frame.ok || !frame.opening) return 0;
    in.Skip(frame.header);
    const TagView t = in.Peek();
    if (t.IsValue(0)) {
        if (!in.Take(device)) return 0;
    } else if (t.IsOpening(1)) {
        // Taking the address consumes its opening tag but not its closing one, so tag 1 is closed
        // here. Opening it here as well would make the address decode fail.
        if (!in.Take(address) || !in.TakeClosing(1)) return 0;
    } else {
        return 0;
    }
    if (!in.TakeClosing(frame.number)) return 0;
    valid = true;
    return in.pos();
}

unsigned BACnetRecipient::ToString(char* buffer, unsigned size) const {
    if (device.isValid()) return device.ToString(buffer, size);
    return address.ToString(buffer, size);
}

unsigned BACnetRecipient::ToXML(char* buffer, unsigned size, const char* elementName) const {
    return RecordXML(buffer, size, elementName, "recipient", isValid(), [&](TextWriter& w) {
        if (device.isValid())
            PutXML(w, device, "device");
        else
            PutXML(w, address, "address");
    });
}

// ---- BACnetRecipientProcess ---------------------------------------------

BACnetRecipientProcess::BACnetRecipientProcess() { Reset(); }
DVKBACNET_RECORD_COPY(BACnetRecipientProcess)

void BACnetRecipientProcess::Reset() {
    BACnetDataTypesBase::Reset();
    recipient.Reset();
    processIdentifier.Reset();
}

int BACnetRecipientProcess::Set(const BACnetRecipientProcess& other) {
    Reset();
    CopyHead(*this, other);
    recipient.Set(other.recipient);
    processIdentifier.Set(other.processIdentifier);
    return 1;
}

// Needs both parts, and through the recipient's own test exactly one of device and address.
bool BACnetRecipientProcess::isValid() const {
    return recipient.isValid() && processIdentifier.isValid();
}

unsigned BACnetRecipientProcess::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "recipient_process");
}

unsigned short BACnetRecipientProcess::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    w.Open(0).Put(recipient).Close(0).Put(processIdentifier, 1);
    return w.Result();
}

unsigned short BACnetRecipientProcess::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return 0;
    Reader in(buffer, size);
    // The opening tag is only peeked at, because the recipient's decoder consumes its whole frame,
    // both ends included. The peek pins the frame number to 0, which that decoder would not check.
    // The process identifier must follow directly.
    if (!in.Peek().IsOpening(0) || !in.Take(recipient) || !in.Peek().IsValue(1) ||
        !in.Take(processIdentifier))
        return 0;
    valid = true;
    return in.pos();
}

unsigned BACnetRecipientProcess::ToString(char* buffer, unsigned size) const {
    TextWriter w(buffer, size);
    w.Append("(");
    PutText(w, recipient.ToString(w.cursor(), w.room()));
    w.Append(",");
    PutText(w, processIdentifier.ToString(w.cursor(), w.room()));
    w.Append(")");
    return w.Result();
}

unsigned BACnetRecipientProcess::ToXML(char* buffer, unsigned size, const char* elementName) const {
    return RecordXML(buffer, size, elementName, "recipient_process", isValid(), [&](TextWriter& w) {
        PutXML(w, recipient, "recipient");
        PutXML(w, processIdentifier, "process_identifier");
    });
}

// ---- BACnetCOVSubscription ----------------------------------------------

BACnetCOVSubscription::BACnetCOVSubscription() { Reset(); }
DVKBACNET_RECORD_COPY(BACnetCOVSubscription)

void BACnetCOVSubscription::Reset() {
    BACnetDataTypesBase::Reset();
    recipient.Reset();
    monitoredPropertyReference.Reset();
    issueConfirmedNotifications.Reset();
    timeRemaining.Reset();
    covIncrement.Reset();
}

int BACnetCOVSubscription::Set(const BACnetCOVSubscription& other) {
    Reset();
    CopyHead(*this, other);
    recipient.Set(other.recipient);
    monitoredPropertyReference.Set(other.monitoredPropertyReference);
    issueConfirmedNotifications.Set(other.issueConfirmedNotifications);
    timeRemaining.Set(other.timeRemaining);
    covIncrement.Set(other.covIncrement);
    return 1;
}

// The return value says only whether both pointers were given. With an invalid recipient process,
// for example, the result is still 1, so callers have to ask isValid() before relying on the
// record.
int BACnetCOVSubscription::Set(const BACnetRecipientProcess* r,
                               const BACnetObjectPropertyReference* reference,
                               unsigned char issueConfirmed, unsigned remaining,
                               const BACnetPrimitiveREAL* increment) {
    if (r == nullptr || reference == nullptr) return 0;
    recipient.Set(*r);
    monitoredPropertyReference.Set(*reference);
    issueConfirmedNotifications.Set(issueConfirmed);
    timeRemaining.Set(remaining);
    if (increment != nullptr) covIncrement.Set(increment->value);
    valid = isValid();
    return 1;
}

// The increment is left out of the test because it is optional; Encode(), ToString() and ToXML()
// each ask for it separately. A remaining time of 0 is not singled out here.
bool BACnetCOVSubscription::isValid() const {
    return recipient.isValid() && monitoredPropertyReference.isValid() &&
           issueConfirmedNotifications.isValid() && timeRemaining.isValid();
}

unsigned BACnetCOVSubscription::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "cov_subscription");
}

unsigned short BACnetCOVSubscription::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    // The recipient process brings its own inner tags 0 and 1, so a subscription starts with two
    // opening tags 0 in a row, the outer one written here. The matching decode has to peel off one
    // level first.
    w.Open(0).Put(recipient).Close(0);
    w.Open(1).Put(monitoredPropertyReference).Close(1);
    w.Put(issueConfirmedNotifications, 2).Put(timeRemaining, 3);
    if (covIncrement.isValid()) w.Put(covIncrement, 4);
    return w.Result();
}

unsigned short BACnetCOVSubscription::Decode(const unsigned char* buffer, unsigned short size) {
    Reset();
    if (buffer == nullptr || size == 0) return 0;
    Reader in(buffer, size);
    // Context tags 0 to 4 until a closing tag or the end.
    while (!in.AtEnd()) {
        const TagView t = in.Peek();
        // Every element at this level is context tagged, so an application tag means the data is
        // not a subscription and the decode fails.
        if (!t.ok || !t.context) return 0;
        // The closing tag belongs to the frame around the record. It is not consumed, so the
        // returned position points at it and the caller can check it.
        if (t.closing) break;
        bool ok = false;
        if (t.IsOpening(0)) {
            // The length of the frame's contents limits the nested decode, so it cannot run into
            // the elements behind the frame. It is tested for being positive before the cast,
            // since a negative value such as -1 would turn into 65535 as an unsigned short.
            const int length = in.FrameContents(0);
            ok = length > 0 && in.TakeOpening(0) &&
                 in.TakeWithin(recipient, static_cast<unsigned short>(length)) && in.TakeClosing(0);
        } else if (t.IsOpening(1)) {
            ok = in.Take(monitoredPropertyReference);  // reads its frame whole
        } else if (t.IsValue(2)) {
            ok = in.Take(issueConfirmedNotifications);
        } else if (t.IsValue(3)) {
            ok = in.Take(timeRemaining);
        } else if (t.IsValue(4)) {
            ok = in.Take(covIncrement);
        }
        // Also catches a tag number without a branch above, for which ok is still false. Unknown
        // elements thus fail the whole decode and are not skipped.
        if (!ok) return 0;
    }
    // The loop accepts the elements in any order and does not notice a missing one. This test
    // does: without tag 3, for instance, the result is 0 although every element present was read
    // well.
    valid = isValid();
    return valid ? in.pos() : 0;
}

unsigned BACnetCOVSubscription::ToString(char* buffer, unsigned size) const {
    TextWriter w(buffer, size);
    w.Append("(");
    PutText(w, recipient.ToString(w.cursor(), w.room()));
    w.Append(",");
    PutText(w, monitoredPropertyReference.ToString(w.cursor(), w.room()));
    w.Append(",");
    PutText(w, issueConfirmedNotifications.ToString(w.cursor(), w.room()));
    w.Append(",");
    PutText(w, timeRemaining.ToString(w.cursor(), w.room()));
    // The comma goes with the increment, so a record without one ends after the remaining time and
    // has four fields in place of five.
    if (covIncrement.isValid()) {
        w.Append(",");
        PutText(w, covIncrement.ToString(w.cursor(), w.room()));
    }
    w.Append(")");
    return w.Result();
}

unsigned BACnetCOVSubscription::ToXML(char* buffer, unsigned size, const char* elementName) const {
    return RecordXML(buffer, size, elementName, "cov_subscription", isValid(), [&](TextWriter& w) {
        // The element names are in camel case here, unlike the underscore names the other records
        // use, and the member recipient appears as recipientProcess.
        PutXML(w, recipient, "recipientProcess");
        PutXML(w, monitoredPropertyReference, "monitoredPropertyReference");
        PutXML(w, issueConfirmedNotifications, "issueConfirmedNotifications");
        PutXML(w, timeRemaining, "timeRemaining");
        if (covIncrement.isValid()) PutXML(w, covIncrement, "covIncrement");
    });
}

}  // namespace DVKBACnetAPI
