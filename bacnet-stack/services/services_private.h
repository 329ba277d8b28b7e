// Private to the service codecs: the Reject-family failure path and the
// text helpers their XML forms share.
#ifndef DVKBACNET_SERVICES_PRIVATE_H
#define DVKBACNET_SERVICES_PRIVATE_H

#include "codec/constructed/constructed_private.h"
#include "codec/error_container.h"
#include "services/services.h"

namespace DVKBACnetAPI {
namespace services {

using constructed::CopyHead;
using constructed::PutPropertyReference;
using constructed::PutXML;
using constructed::Reader;
using constructed::RecordXML;
using constructed::SetApplication;
using constructed::TagView;
using constructed::Writer;
using constructed::WriteTagName;

// A request decoder of the Reject family fails: the reason is recorded
// (the first record wins), the object left reset and invalid, and the
// whole input reported as consumed so that the device answers the Reject.
inline unsigned short RejectRequest(BACnetDataTypesBase& request, uint8_t reason,
                                    unsigned short size) {
    g_GlobalErrorContainer.SetReject(reason);
    request.Reset();
    return size;
}

// Steps over one element: the header alone for an opening or closing tag,
// else header and contents (an application BOOLEAN has none).  False when
// the contents run past the input.
inline bool SkipElement(Reader& in, const TagView& t) {
    unsigned contents = (t.opening || t.closing || (!t.context && t.number == 1)) ? 0 : t.length;
    if (contents > static_cast<unsigned>(in.left() - t.header)) return false;
    in.Skip(static_cast<unsigned short>(t.header + contents));
    return true;
}

// "<name count='n' >" heads the two multiple requests' XML.
template <typename List, typename Entry>
unsigned ListXML(char* buffer, unsigned size, const char* elementName, const char* typeName,
                 bool isValid, const List& list, const char* entryName, Entry entry) {
    if (buffer == nullptr || size == 0) return 0;
    if (!isValid) return EmptyXMLTag(buffer, size, elementName, typeName);
    TextWriter w(buffer, size);
    if (elementName != nullptr) w.Printf("<%s>", elementName);
    w.Printf("<%s count='%u' >", typeName, static_cast<unsigned>(list.size()));
    for (const auto& e : list) entry(w, *e, entryName);
    w.Printf("</%s>", typeName);
    if (elementName != nullptr) w.Printf("</%s>", elementName);
    return w.Result();
}

// The per-object record of a multiple request for object, appended (valid)
// when the list has none; *added tells which.
template <typename Entry>
Entry& ObjectRecordFor(std::vector<std::unique_ptr<Entry>>& list,
                       const BACnetPrimitiveObjectIdentifier& object, bool* added) {
    *added = false;
    for (const auto& s : list)
        if (s->objectIdentifier.value == object.value) return *s;
    list.emplace_back(new Entry());
    list.back()->objectIdentifier.Set(object.GetObjectType(), object.GetInstanceNumber());
    list.back()->valid = true;
    *added = true;
    return *list.back();
}

template <typename Entry>
Entry* At(const std::vector<std::unique_ptr<Entry>>& list, unsigned index) {
    return index < list.size() ? list[index].get() : nullptr;
}

// Every entry of a list, one after another; 0 when one fails.
template <typename Entry>
unsigned short EncodeAll(std::vector<std::unique_ptr<Entry>>& list, unsigned char* buffer,
                         unsigned short size) {
    if (buffer == nullptr || size == 0) return 0;
    Writer w(buffer, size);
    for (auto& e : list) {
        if (!e) return 0;
        w.Put(*e);
    }
    return w.Result();
}

// The head both atomic file requests open with: the application file
// identifier, then the opening tag [0] (stream) or [1] (record) that names
// the access method, consumed.  The method, or -1 with the Reject reason
// in *reason.
inline int TakeFileAccessHead(Reader& in, BACnetPrimitiveObjectIdentifier& file, uint8_t* reason) {
    if (!in.Peek().Is(kDatatypeObjectIdentifier, false) || !in.Take(file)) {
        *reason = kRejectOther;
        return -1;
    }
    const TagView t = in.Peek();
    if (!t.ok || !t.opening || t.number > 1) {
        *reason = kRejectInvalidTag;
        return -1;
    }
    in.Skip(t.header);
    return t.number;
}

// The head both COV subscriptions share: process [0] and object [1], then
// the issue-confirmed flag [2] and lifetime [3] when present.
template <typename Request>
void PutSubscriptionHead(Writer& w, Request& r) {
    w.Put(r.subscriberProcessIdentifier, 0).Put(r.monitoredObjectIdentifier, 1);
    if (r.issueConfirmedNotifications.isValid())
        w.Put(r.issueConfirmedNotifications, 2);  // 29 01 or 29 00
    if (r.lifetime.isValid()) w.Put(r.lifetime, 3);
}

template <typename Request>
void PutSubscriptionHeadXML(TextWriter& w, const Request& r) {
    PutXML(w, r.subscriberProcessIdentifier, "subscriber_process_identifier");
    PutXML(w, r.monitoredObjectIdentifier, "monitored_object_identifier");
    if (r.issueConfirmedNotifications.isValid())
        PutXML(w, r.issueConfirmedNotifications, "issue_confirmed_notifications");
    if (r.lifetime.isValid()) PutXML(w, r.lifetime, "lifetime");
}

}  // namespace services
}  // namespace DVKBACnetAPI

// Constructor, destructor, copy and element name of a table-driven service
// (services/sequence_service.h); rejects marks the Reject family.
#define DVKBACNET_SEQUENCE_DEFINE(Class, tagName, rejects)               \
    Class::Class() {                                                     \
        rejects_ = rejects;                                              \
        Reset();                                                         \
    }                                                                    \
    Class::~Class() = default;                                           \
    int Class::Set(const Class& other) { return CopyParameters(other); } \
    unsigned Class::GetXMLTagName(char* buffer, unsigned size) const {   \
        return services::WriteTagName(buffer, size, tagName);            \
    }

#endif
