// Notification parameters: alternative selection, the framed codec of each
// alternative and the XML form.
#include "codec/constructed/notification_parameters.h"

#include "codec/constructed/constructed_private.h"
#include "codec/enums/bit_names.h"

namespace DVKBACnetAPI {

using constructed::PutXML;
using constructed::Reader;
using constructed::RecordXML;
using constructed::TagView;
using constructed::Writer;
using constructed::WriteTagName;

namespace {

// Holds the members of all notification alternatives side by side and lets their valid flags
// decide which alternative the record is. GetAlternative walks this list and returns the first
// number whose required members are all valid; Encode, ToXML and the final check of decoding rely
// on that answer. Decode opens the outer frame and the alternative's frame, then DecodeAlternative
// fills the members by context tag. Because statusFlags is shared and earlier entries win, call
// Reset before filling the record for another alternative. A new alternative needs an entry here
// and a case in each switch.
const int kAlternativeOrder[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11};

// A frame [n]{ ... } decoded by `inner` within its contents.
template <typename Inner>
bool TakeFrame(Reader& in, uint8_t n, Inner inner) {
    // The length is measured while the opening tag is still next, as FrameContents requires. The
    // inner reader covers the contents alone, so a member cannot run into the closing tag.
    const int length = in.FrameContents(n);
    if (length < 0 || !in.TakeOpening(n)) return false;
    Reader contents(in.here(), static_cast<unsigned short>(length));
    // Contents left over fail the frame just as a failed member does. The outer reader then stays
    // behind the opening tag, so callers give up the whole decode rather than try again.
    if (!inner(contents) || !contents.AtEnd()) return false;
    // The inner reader has its own position, so the outer one must be moved over the contents
    // separately. For 0E 09 05 0F it goes from 1 to 3, and the closing tag takes it to 4.
    in.Skip(static_cast<unsigned short>(length));
    return in.TakeClosing(n);
}

// Status flags with the names of their bits.
void PutStatusFlags(TextWriter& w, const BACnetPrimitiveBitSTRING& flags, const char* elementName) {
    char names[512];
    char cleaned[1024];
    char typeName[64];
    // Needed only for its XML tag name; the bit names come from the static ToString on the flags
    // passed in.
    BACnetStatusFlags naming;
    const unsigned n = BACnetStatusFlags::ToString(&flags, names, sizeof names);
    // If the type name, the bit names or the cleaned text cannot be produced, the flags are
    // written in their plain bit string form instead of being left out.
    if (naming.GetXMLTagName(typeName, sizeof typeName) == 0 || n == 0 ||
        CleanUpXMLText(cleaned, sizeof cleaned, names, n) == 0) {
        PutXML(w, flags, elementName);
        return;
    }
    w.Printf("<%s><%s>%s</%s></%s>", elementName, typeName, cleaned, typeName, elementName);
}

}  // namespace

BACnetNotificationParameters::BACnetNotificationParameters() { Reset(); }
// Copying goes through Set. A caller that must know whether the deep copies succeeded calls Set
// itself and tests for 0.
DVKBACNET_RECORD_COPY(BACnetNotificationParameters)

void BACnetNotificationParameters::Reset() {
    // Every member has to be cleared, not just the head: one left valid could complete an
    // alternative that comes earlier in the order and change what the record is taken for.
    BACnetDataTypesBase::Reset();
    statusFlags.Reset();
    referencedBitString.Reset();
    newStateChoice.Reset();
    newState.Reset();
    changedBits.Reset();
    changedValue.Reset();
    commandValue.Reset();
    feedbackValue.Reset();
    referenceValue.Reset();
    setpointValue.Reset();
    errorLimit.Reset();
    exceedingValue.Reset();
    deadband.Reset();
    exceededLimit.Reset();
    complexEventValue.Reset();
    lifeSafetyNewState.Reset();
    lifeSafetyNewMode.Reset();
    operationExpected.Reset();
    vendorIdentifier.Reset();
    extendedEventType.Reset();
    bufferProperty.Reset();
    previousNotification.Reset();
    currentNotification.Reset();
    unsignedExceedingValue.Reset();
    unsignedExceededLimit.Reset();
}

// Returns 1 on success and 0 when one of the container copies at the end fails; the simple members
// have been copied by then.
int BACnetNotificationParameters::Set(const BACnetNotificationParameters& other) {
    // Without this test, Reset would wipe the source before it is read.
    if (this == &other) return 1;
    Reset();
    constructed::CopyHead(*this, other);
    statusFlags.Set(other.statusFlags);
    referencedBitString.Set(other.referencedBitString);
    newStateChoice.Set(other.newStateChoice);
    newState.Set(other.newState);
    changedBits.Set(other.changedBits);
    changedValue.Set(other.changedValue);
    referenceValue.Set(other.referenceValue);
    setpointValue.Set(other.setpointValue);
    errorLimit.Set(other.errorLimit);
    exceedingValue.Set(other.exceedingValue);
    deadband.Set(other.deadband);
    exceededLimit.Set(other.exceededLimit);
    lifeSafetyNewState.Set(other.lifeSafetyNewState);
    lifeSafetyNewMode.Set(other.lifeSafetyNewMode);
    operationExpected.Set(other.operationExpected);
    vendorIdentifier.Set(other.vendorIdentifier);
    extendedEventType.Set(other.extendedEventType);
    bufferProperty.Set(other.bufferProperty);
    previousNotification.Set(other.previousNotification);
    currentNotification.Set(other.currentNotification);
    unsignedExceedingValue.Set(other.unsignedExceedingValue);
    unsignedExceededLimit.Set(other.unsignedExceededLimit);
    // These three can report failure, so they come last, and the first failure skips the rest.
    // CopyFrom, as the any-type container defines it, makes fresh copies where Set would share the
    // values with the other record.
    if (!complexEventValue.Set(other.complexEventValue) ||
        !commandValue.CopyFrom(other.commandValue) || !feedbackValue.CopyFrom(other.feedbackValue))
        return 0;
    return 1;
}

// Returns the alternative number, or -1 when no set of required members is complete. If
// referencedBitString and statusFlags are valid together with all members of alternative 4, the
// result is 0, because 0 is tried first.
int BACnetNotificationParameters::GetAlternative() const {
    const bool flags = statusFlags.isValid();
    for (int a : kAlternativeOrder) {
        bool present = false;
        switch (a) {
            case 0:
                present = referencedBitString.isValid() && flags;
                break;
            case 1:
                present = newStateChoice.isValid() && newState.isValid() && flags;
                break;
            case 2:
                // Either form of the change is enough; Encode and ToXML choose between them.
                present = (changedBits.isValid() || changedValue.isValid()) && flags;
                break;
            case 3:
                present = commandValue.isValid() && flags && feedbackValue.isValid();
                break;
            case 4:
                present = referenceValue.isValid() && flags && setpointValue.isValid() &&
                          errorLimit.isValid();
                break;
            case 5:
                present = exceedingValue.isValid() && flags && deadband.isValid() &&
                          exceededLimit.isValid();
                break;
            case 6:
                // Alternatives 6, 9 and 10 carry no status flags, so the flags are not asked for
                // in their cases.
                present = complexEventValue.isValid();
                break;
            case 8:
                present = lifeSafetyNewState.isValid() && lifeSafetyNewMode.isValid() && flags &&
                          operationExpected.isValid();
                break;
            case 9:
                present = vendorIdentifier.isValid() && extendedEventType.isValid();
                break;
            case 10:
                present = bufferProperty.isValid() && previousNotification.isValid() &&
                          currentNotification.isValid();
                break;
            case 11:
                present =
                    unsignedExceedingValue.isValid() && flags && unsignedExceededLimit.isValid();
                break;
            default:
                break;
        }
        if (present) return a;
    }
    return -1;
}

bool BACnetNotificationParameters::isValid() const {
    // Present when an alternative is: its members carry the valid flags.
    return GetAlternative() >= 0;
}

unsigned BACnetNotificationParameters::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "notification_parameters");
}

// Writes two nested context frames around the members. With tagNumber 12 and alternative 5 the
// output starts CE 5E and ends 5F CF. The caller sets tagNumber beforehand; tagClass is not
// consulted for the outer frame. Returns 0 when no alternative is complete or something does not
// fit. Members keep the context tags given to them here.
unsigned short BACnetNotificationParameters::Encode(unsigned char* buffer, unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    const int a = GetAlternative();
    if (a < 0) return 0;
    const uint8_t alt = static_cast<uint8_t>(a);
    Writer w(buffer, size);
    w.Open(tagNumber).Open(alt);
    switch (a) {
        case 0:
            w.Put(referencedBitString, 0).Put(statusFlags, 1);
            break;
        case 1:
            // The choice is not written as a value of its own: it becomes the context tag of
            // newState. Choice 3 with a one-octet state holding 2 gives 0E 39 02 0F.
            w.Open(0).Put(newState, static_cast<uint8_t>(newStateChoice.value)).Close(0);
            w.Put(statusFlags, 1);
            break;
        case 2:
            w.Open(0);
            // If both are valid, changedValue is the one sent. The tag, 1 or 0, tells the receiver
            // which form it is.
            if (changedValue.isValid())
                w.Put(changedValue, 1);
            else
                w.Put(changedBits, 0);
            w.Close(0).Put(statusFlags, 1);
            break;
        case 3:
            // There is no Open or Close around the two values, since an any-type container writes
            // its own opening and closing tags under the number given to Put.
            w.Put(commandValue, 0).Put(statusFlags, 1).Put(feedbackValue, 2);
            break;
        case 4:
            w.Put(referenceValue, 0).Put(statusFlags, 1).Put(setpointValue, 2).Put(errorLimit, 3);
            break;
        case 5:
            w.Put(exceedingValue, 0).Put(statusFlags, 1).Put(deadband, 2).Put(exceededLimit, 3);
            break;
        case 6:
            // Put without a number leaves the tag of the value as it is; the frame of the
            // alternative is the only one added here.
            w.Put(complexEventValue);
            break;
        case 8:
            w.Put(lifeSafetyNewState, 0).Put(lifeSafetyNewMode, 1).Put(statusFlags, 2);
            w.Put(operationExpected, 3);
            break;
        case 9:
            // No member holds the parameter list, so its frame goes out empty, as 2E 2F.
            w.Put(vendorIdentifier, 0).Put(extendedEventType, 1).Open(2).Close(2);
            break;
        case 10:
            // The property reference is a record whose parts bring their own tags, so the frame is
            // written around it and no number is passed.
            w.Open(0).Put(bufferProperty).Close(0);
            w.Put(previousNotification, 1).Put(currentNotification, 2);
            break;
        case 11:
            w.Put(unsignedExceedingValue, 0).Put(statusFlags, 1).Put(unsignedExceededLimit, 2);
            break;
        default:
            return 0;
    }
    // Closed in the reverse order of opening. After an earlier failure both calls do nothing and
    // Result gives 0.
    w.Close(alt).Close(tagNumber);
    return w.Result();
}

// Fills the members from the contents of the alternative's frame, without the frame's own tags.
// The context tag, not the position, selects the member, and completeness is judged once at the
// end. Each pass consumes at least one octet or returns false, so the loop ends. Members filled
// before a failure stay set; Decode clears them.
bool BACnetNotificationParameters::DecodeAlternative(unsigned alternative,
                                                     const unsigned char* buffer,
                                                     unsigned short size) {
    Reader in(buffer, size);
    // Handled ahead of the loop because the whole contents belong to one member, which reads its
    // own tags.
    if (alternative == 6) return in.Take(complexEventValue) && in.AtEnd();
    while (!in.AtEnd()) {
        const TagView t = in.Peek();
        if (!t.ok || !t.context || t.closing) return false;
        const uint8_t n = t.number;
        // Separates a single tagged value from a nested frame. Each case below accepts only the
        // form its member has, so a frame is not handed to a primitive or the reverse.
        const bool plain = !t.opening;
        bool ok = false;
        // Status flags sit at [2] for life safety, at [1] everywhere else.
        if (plain && n == (alternative == 8 ? 2 : 1) && alternative != 9 && alternative != 10) {
            // Alternatives 9 and 10 are kept out of this branch because their tag 1 belongs to
            // extendedEventType and previousNotification.
            ok = in.Take(statusFlags);
        } else {
            switch (alternative) {
                case 0:
                    ok = plain && n == 0 && in.Take(referencedBitString);
                    break;
                case 1:
                    ok = !plain && n == 0 && TakeFrame(in, 0, [&](Reader& r) {
                        const TagView s = r.Peek();
                        if (!s.ok || !s.context || s.opening || s.closing) return false;
                        // The choice is recovered from the tag before the value is taken, the
                        // reverse of what Encode does: 39 02 sets the choice to 3 and leaves 2 for
                        // newState.
                        newStateChoice.Set(s.number);
                        return r.Take(newState);
                    });
                    break;
                case 2:
                    ok = !plain && n == 0 && TakeFrame(in, 0, [&](Reader& r) {
                        const TagView s = r.Peek();
                        // One value only: a second one in the frame would leave octets over, and
                        // TakeFrame fails on those.
                        if (s.IsValue(0)) return r.Take(changedBits);
                        return s.IsValue(1) && r.Take(changedValue);
                    });
                    break;
                case 3:
                    // Both values start with an opening tag, which their own Decode expects to
                    // find, so the tag is not consumed here.
                    ok = !plain &&
                         ((n == 0 && in.Take(commandValue)) || (n == 2 && in.Take(feedbackValue)));
                    break;
                case 4:
                    // Tag 1 is missing from this list because the status flags branch above has
                    // already taken it; alternatives 5 and 11 work the same way.
                    ok = plain &&
                         ((n == 0 && in.Take(referenceValue)) ||
                          (n == 2 && in.Take(setpointValue)) || (n == 3 && in.Take(errorLimit)));
                    break;
                case 5:
                    ok = plain &&
                         ((n == 0 && in.Take(exceedingValue)) || (n == 2 && in.Take(deadband)) ||
                          (n == 3 && in.Take(exceededLimit)));
                    break;
                case 8:
                    ok = plain && ((n == 0 && in.Take(lifeSafetyNewState)) ||
                                   (n == 1 && in.Take(lifeSafetyNewMode)) ||
                                   (n == 3 && in.Take(operationExpected)));
                    break;
                case 9:
                    if (plain)
                        ok = (n == 0 && in.Take(vendorIdentifier)) ||
                             (n == 1 && in.Take(extendedEventType));
                    else  // the parameter list is stepped over to its closing tag
                        ok = n == 2 && TakeFrame(in, 2, [](Reader& r) {
                                 // Moves to the end so that the leftover check in TakeFrame is
                                 // met.
                                 r.Skip(r.left());
                                 return true;
                             });
                    break;
                case 10:
                    if (plain)
                        ok = (n == 1 && in.Take(previousNotification)) ||
                             (n == 2 && in.Take(currentNotification));
                    else
                        ok = n == 0 &&
                             TakeFrame(in, 0, [&](Reader& r) { return r.Take(bufferProperty); });
                    break;
                case 11:
                    ok = plain && ((n == 0 && in.Take(unsignedExceedingValue)) ||
                                   (n == 2 && in.Take(unsignedExceededLimit)));
                    break;
                default:
                    break;
            }
        }
        if (!ok) return false;
    }
    // Catches missing members. Alternative 5 without deadband passes the loop, but GetAlternative
    // then finds nothing complete, returns -1, and the decode fails.
    return GetAlternative() == static_cast<int>(alternative);
}

// Expects the outer opening tag first and returns the octets consumed, including the outer closing
// tag, or 0 on failure. For CE 0E 0A 07 80 1A 04 80 0F CF the outer contents are 8 octets and
// those of alternative 0 are 6; the bit string and the flags are taken and the result is 10.
unsigned short BACnetNotificationParameters::Decode(const unsigned char* buffer,
                                                    unsigned short size) {
    // Runs before the input is tested, so even a null or empty buffer leaves the record empty, and
    // nothing from an earlier decode can count towards the new alternative.
    Reset();
    if (buffer == nullptr || size == 0) return 0;
    Reader in(buffer, size);
    const TagView frame = in.Peek();
    if (!frame.ok || !frame.opening) return 0;
    bool ok = TakeFrame(in, frame.number, [&](Reader& r) {
        const TagView alt = r.Peek();
        // Number 7 has no case in the switches, and 11 is the highest that has one.
        if (!alt.ok || !alt.opening || alt.number == 7 || alt.number > 11) return false;
        return TakeFrame(r, alt.number, [&](Reader& members) {
            const bool decoded = DecodeAlternative(alt.number, members.here(), members.left());
            // DecodeAlternative works with a reader of its own over the same octets, so this one
            // has to be moved to its end by hand. Otherwise TakeFrame would see leftovers and fail
            // a good decode.
            members.Skip(members.left());
            return decoded;
        });
    });
    if (!ok) {
        // A decode can fail after some members were read; clearing them keeps isValid from
        // reporting an alternative made of partial input.
        Reset();
        return 0;
    }
    // The outer tag number may be any. It is kept so that a later Encode writes the same frame.
    tagNumber = frame.number;
    tagClass = BACnetAPDUTagClass::context;
    valid = true;
    return in.pos();
}

// Chooses the members by the same GetAlternative as Encode and writes them in the same order. An
// invalid record does not reach the switch: RecordXML writes the empty element for it.
unsigned BACnetNotificationParameters::ToXML(char* buffer, unsigned size,
                                             const char* elementName) const {
    const char* const name = "process_identifier";
    return RecordXML(buffer, size, elementName, "notification_parameters", isValid(),
                     [&](TextWriter& w) {
                         switch (GetAlternative()) {
                             case 0:
                                 PutXML(w, referencedBitString, name);
                                 PutStatusFlags(w, statusFlags, name);
                                 break;
                             case 1:
                                 // In XML the choice is an element of its own, as there is no
                                 // context tag to carry it.
                                 PutXML(w, newStateChoice, name);
                                 PutXML(w, newState, name);
                                 PutStatusFlags(w, statusFlags, name);
                                 break;
                             case 2:
                                 // The same preference as in Encode, so the text shows the value
                                 // that would be sent.
                                 if (changedValue.isValid())
                                     PutXML(w, changedValue, name);
                                 else
                                     PutXML(w, changedBits, name);
                                 PutStatusFlags(w, statusFlags, name);
                                 break;
                             case 3:
                                 PutXML(w, commandValue, name);
                                 PutStatusFlags(w, statusFlags, name);
                                 PutXML(w, feedbackValue, name);
                                 break;
                             case 4:
                                 PutXML(w, referenceValue, name);
                                 PutStatusFlags(w, statusFlags, name);
                                 PutXML(w, setpointValue, name);
                                 PutXML(w, errorLimit, name);
                                 break;
                             case 5:
                                 PutXML(w, exceedingValue, name);
                                 PutStatusFlags(w, statusFlags, name);
                                 PutXML(w, deadband, name);
                                 PutXML(w, exceededLimit, name);
                                 break;
                             case 6:
                                 PutXML(w, complexEventValue, name);
                                 break;
                             case 8:
                                 PutXML(w, lifeSafetyNewState, name);
                                 PutXML(w, lifeSafetyNewMode, name);
                                 PutStatusFlags(w, statusFlags, name);
                                 PutXML(w, operationExpected, name);
                                 break;
                             case 10:
                                 // Written without status flags, since this alternative has none.
                                 PutXML(w, bufferProperty, name);
                                 PutXML(w, previousNotification, name);
                                 PutXML(w, currentNotification, name);
                                 break;
                             case 11:
                                 PutXML(w, unsignedExceedingValue, name);
                                 PutStatusFlags(w, statusFlags, name);
                                 PutXML(w, unsignedExceededLimit, name);
                                 break;
                             default:
                                 break;  // 9 writes no member
                         }
                     });
}

}  // namespace DVKBACnetAPI
