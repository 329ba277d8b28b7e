// The constructed kinds of bacnet-probe.
#include "codec/constructed/constructed.h"
#include "kinds.h"

using namespace DVKBACnetAPI;

namespace probe {

namespace {

// Turns a kind name into a fresh codec object wrapped in a Subject. Make compares the name with
// the constructed kinds one after another and passes what is left to MakeService, whose null then
// means an unknown kind. Plain fills in the object alone, so text stays empty and callers must
// test it before calling; WithText also binds the ToString of the concrete class. ConstructedKinds
// gives the same names as a list, for callers that walk through them.
template <typename T>
std::unique_ptr<Subject> Plain() {
    auto s = std::make_unique<Subject>();
    s->object = std::make_unique<T>();
    return s;
}

// The callback needs the pointer as T, since the Subject keeps it only as the base class. It
// borrows the object, so it may be called only while the Subject's object is alive.
template <typename T>
std::unique_ptr<Subject> WithText() {
    auto s = std::make_unique<Subject>();
    auto* object = new T();
    // Ownership passes to the Subject before the callback is built, so the object is freed even if
    // that throws.
    s->object.reset(object);
    s->text = [object](char* buffer, unsigned size) { return object->ToString(buffer, size); };
    return s;
}

}  // namespace

// Defined with the service kinds. It has to stay outside the unnamed namespace, or it would have
// internal linkage and not link.
std::unique_ptr<Subject> MakeService(const std::string& kind);

// Matching is exact and case-sensitive. A new constructed kind needs a line here and an entry in
// ConstructedKinds.
std::unique_ptr<Subject> Make(const std::string& kind) {
    if (kind == "any") return WithText<BACnetAbstractSyntaxType>();
    if (kind == "property-value") return Plain<BACnetPropertyValue>();
    if (kind == "property-reference") return Plain<BACnetPropertyReference>();
    if (kind == "object-property-reference") return WithText<BACnetObjectPropertyReference>();
    if (kind == "device-object-property-reference")
        return WithText<BACnetDeviceObjectPropertyReference>();
    if (kind == "read-access-spec") {
        auto s = Plain<BACnetReadAccessSpecification>();
        // The cast holds because Plain has just created this very class. The budget has to be in
        // place before the caller decodes.
        static_cast<BACnetReadAccessSpecification*>(s->object.get())->maxPropertyReferences = 100;
        return s;
    }
    if (kind == "write-access-spec") return Plain<BACnetWriteAccessSpecification>();
    if (kind == "wpm-error") return Plain<BACnetWritePropertyMultipleError>();
    if (kind == "error") return WithText<BACnetError>();
    if (kind == "date-time") return WithText<BACnetDateTime>();
    if (kind == "time-stamp") return WithText<BACnetTimeStamp>();
    if (kind == "address") return WithText<BACnetAddress>();
    if (kind == "recipient") return WithText<BACnetRecipient>();
    if (kind == "recipient-process") return WithText<BACnetRecipientProcess>();
    if (kind == "cov-subscription") return WithText<BACnetCOVSubscription>();
    if (kind == "notification-parameters") return Plain<BACnetNotificationParameters>();
    return MakeService(kind);
}

// Kept by hand apart from Make. The static is built on the first call, so the returned reference
// stays good for later calls.
const std::vector<std::string>& ConstructedKinds() {
    static const std::vector<std::string> kinds = {"any",
                                                   "property-value",
                                                   "property-reference",
                                                   "object-property-reference",
                                                   "device-object-property-reference",
                                                   "read-access-spec",
                                                   "write-access-spec",
                                                   "wpm-error",
                                                   "error",
                                                   "date-time",
                                                   "time-stamp",
                                                   "address",
                                                   "recipient",
                                                   "recipient-process",
                                                   "cov-subscription",
                                                   "notification-parameters"};
    return kinds;
}

}  // namespace probe
