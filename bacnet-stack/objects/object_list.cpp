// The object list of a device server (CServerObjectList): its own device
// identifier and the identifiers of its other objects in registration order,
// and the object-list property (76) built from them, device first.
//
// Owned by one device server and called on the host's thread.  GenerateList
// records its failures in g_GlobalErrorContainer, where the first wins.
#include <new>

#include "codec/enum_values_gen.h"
#include "codec/error_container.h"
#include "objects/objects.h"

namespace DVKBACnetAPI {

namespace {

bool SameObject(const BACnetPrimitiveObjectIdentifier& a,
                const BACnetPrimitiveObjectIdentifier& b) {
    return a.GetObjectType() == b.GetObjectType() && a.GetInstanceNumber() == b.GetInstanceNumber();
}

// Appends a copy of identifier; false (with an Abort recorded when the copy
// could not be made) on failure.
bool AppendCopy(BACnetAbstractSyntaxType* list, const BACnetPrimitiveObjectIdentifier& identifier) {
    auto* copy = new (std::nothrow) BACnetPrimitiveObjectIdentifier(identifier);
    if (copy == nullptr) {
        g_GlobalErrorContainer.SetAbort(ABORT_REASON_OUT_OF_RESOURCES);
        return false;
    }
    return list->Insert(copy, kDatatypeObjectIdentifier) != 0;
}

}  // namespace

CServerObjectList::CServerObjectList() = default;
CServerObjectList::~CServerObjectList() = default;

int CServerObjectList::Insert(const BACnetPrimitiveObjectIdentifier* identifier) {
    if (identifier == nullptr) return 0;
    if (identifier->GetObjectType() == OBJECT_DEVICE)
        deviceIdentifier = *identifier;
    else
        objects.push_back(std::make_unique<BACnetPrimitiveObjectIdentifier>(*identifier));
    return 1;
}

int CServerObjectList::Remove(const BACnetPrimitiveObjectIdentifier* identifier) {
    if (identifier == nullptr) return 0;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        if (SameObject(**it, *identifier)) {
            objects.erase(it);
            return 1;
        }
    }
    return 0;
}

const BACnetPrimitiveObjectIdentifier* CServerObjectList::Find(
    const BACnetPrimitiveObjectIdentifier* identifier) const {
    if (identifier == nullptr) return nullptr;
    if (deviceIdentifier.isValid() && SameObject(deviceIdentifier, *identifier))
        return &deviceIdentifier;
    for (const auto& listed : objects) {
        if (SameObject(*listed, *identifier)) return listed.get();
    }
    return nullptr;
}

unsigned CServerObjectList::GetCount() const {
    return (deviceIdentifier.isValid() ? 1u : 0u) + static_cast<unsigned>(objects.size());
}

BACnetAbstractSyntaxType* CServerObjectList::GenerateList(unsigned arrayIndex,
                                                          bool useIndex) const {
    if (GetCount() == 0) return nullptr;
    // The device counts here whether or not its identifier is valid.
    const unsigned length = static_cast<unsigned>(objects.size()) + 1;
    if (useIndex && arrayIndex == 0) {
        auto* count = new (std::nothrow) BACnetAbstractSyntaxType();
        if (count != nullptr &&
            !count->Insert(new (std::nothrow) BACnetPrimitiveUINT(length), kDatatypeUnsigned)) {
            delete count;
            return nullptr;
        }
        return count;
    }
    if (useIndex && arrayIndex > length) {
        g_GlobalErrorContainer.SetError(ERROR_CLASS_PROPERTY, ERROR_CODE_INVALID_ARRAY_INDEX);
        return nullptr;
    }
    auto* list = new (std::nothrow) BACnetAbstractSyntaxType();
    if (list == nullptr) return nullptr;
    bool complete = true;
    if (useIndex) {
        complete = AppendCopy(list, arrayIndex == 1 ? deviceIdentifier : *objects[arrayIndex - 2]);
    } else if (length > kMaxObjectListLength) {
        g_GlobalErrorContainer.SetAbort(kAbortSegmentationNotSupported);
        complete = false;
    } else {
        complete = AppendCopy(list, deviceIdentifier);
        for (size_t i = 0; complete && i < objects.size(); ++i)
            complete = AppendCopy(list, *objects[i]);
    }
    if (!complete) {
        delete list;
        return nullptr;
    }
    return list;
}

void CServerObjectList::Reset() { objects.clear(); }

}  // namespace DVKBACnetAPI
