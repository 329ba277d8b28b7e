// Value access of a device server: the order in which a property's value is
// found (computed by the server, asked of the host, the device's and the
// type's defaults), status flags, the device's own defaults and the object
// searches by name and identifier.  Failures are recorded in
// g_GlobalErrorContainer.  Host thread only.
#include <cstring>
#include <memory>
#include <new>

#include "codec/enum_values_gen.h"
#include "codec/error_container.h"
#include "server/api_server.h"
#include "server/server_private.h"

namespace DVKBACnetAPI {

namespace {

// Number of priorities of a commandable object (ASHRAE 135 clause 19.2).
constexpr unsigned kPriorityCount = 16;
// Bits of status-flags (ASHRAE 135 clause 12, BACnetStatusFlags).
constexpr unsigned kStatusFlagBits = 4;

// True for a failure of any kind, including one recorded before the host was called. The container
// must therefore be empty when a value is asked of the host, or a good value is discarded.
bool HostRecordedError() { return g_GlobalErrorContainer.kind != GlobalErrorContainer::kNone; }

// A fresh copy of element index of value, as a one-element value.
BACnetAbstractSyntaxType* CopyElement(const BACnetAbstractSyntaxType& value, unsigned index) {
    const BACnetPrimitiveBase* element = value.Get(index);
    if (element == nullptr) return nullptr;
    // The source value is usually freed by the caller right afterwards, so the element must be
    // duplicated and not shared.
    BACnetPrimitiveBase* copy =
        BACnetAbstractSyntaxType::CopyPrimitive(element, value.GetType(index));
    if (copy == nullptr) return nullptr;
    auto* result = new (std::nothrow) BACnetAbstractSyntaxType();
    if (result == nullptr) {
        // The copy does not belong to any value yet, so it has to be freed here when the wrapper
        // cannot be allocated.
        delete copy;
        return nullptr;
    }
    result->Insert(copy, value.GetType(index));
    return result;
}

// Unsigned element 0 of value, or fallback.
bool UnsignedOf(const BACnetAbstractSyntaxType* value, uint32_t* out) {
    // The type is tested before the typed accessor is used. On false, *out keeps what the caller
    // put there.
    if (value == nullptr || value->GetType(0) != kDatatypeUnsigned) return false;
    const BACnetPrimitiveUINT* number = value->GetBACnetPrimitiveUINT(0);
    if (number == nullptr) return false;
    *out = number->value;
    return true;
}

}  // namespace

BACnetAbstractSyntaxType* server::NewUnsigned(uint32_t value) {
    auto* result = new (std::nothrow) BACnetAbstractSyntaxType();
    // The new value is not marked valid here; GetProperty calls SetValid on what it hands out.
    if (result != nullptr) result->Insert(new BACnetPrimitiveUINT(value), kDatatypeUnsigned);
    return result;
}

BACnetAbstractSyntaxType* server::NewEnumerated(uint32_t value) {
    auto* result = new (std::nothrow) BACnetAbstractSyntaxType();
    // The datatype matters to readers: GetStatusFlags accepts an event state or reliability only
    // as Enumerated, so an Unsigned with the same number would be ignored.
    if (result != nullptr) result->Insert(new BACnetPrimitiveENUM(value), kDatatypeEnumerated);
    return result;
}

BACnetAbstractSyntaxType* server::NewCharString(const char* text) {
    auto* result = new (std::nothrow) BACnetAbstractSyntaxType();
    if (result != nullptr)
        result->Insert(new BACnetPrimitiveCharSTRING(text), kDatatypeCharacterString);
    return result;
}

BACnetAbstractSyntaxType* server::NewBitString(const uint8_t* bits, unsigned count) {
    auto* result = new (std::nothrow) BACnetAbstractSyntaxType();
    // count is a number of bits, and each bit takes one octet of the array: GetStatusFlags passes
    // 4 octets for its 4 flags.
    if (result != nullptr)
        result->Insert(new BACnetPrimitiveBitSTRING(bits, count), kDatatypeBitString);
    return result;
}

// The caller owns the result. Null comes either with an error in g_GlobalErrorContainer or without
// one, when there is simply no value to give. Sources are tried in order and the first value wins;
// it is then marked valid and cut down to the requested element. Present value calls back into
// this method for the properties it is derived from.
BACnetAbstractSyntaxType* CBACnetAPIServer::GetProperty(
    unsigned deviceInstance, const BACnetPrimitiveObjectIdentifier* object, unsigned property,
    unsigned arrayIndex, bool useIndex) {
    if (object == nullptr || objectList.Find(object) == nullptr) return nullptr;
    const unsigned short type = object->GetObjectType();
    // Decided by the profile of the object type, not by the single object: a type with
    // priority-array enabled is treated as commandable.
    const bool priorityArray = propertyProfile.GetPropertyEnabled(type, PROP_PRIORITY_ARRAY);

    // Computed by the server, never asked of the host.
    bool computed =
        property == PROP_OBJECT_LIST || (property == PROP_PRESENT_VALUE && priorityArray);
    if (property == PROP_ACTIVE_COV_SUBSCRIPTIONS) {
        // The device's profile decides, whichever object was asked. On an object of another type
        // the property still skips the host and ends in the type's default further down.
        if (!propertyProfile.GetPropertyEnabled(OBJECT_DEVICE, PROP_ACTIVE_COV_SUBSCRIPTIONS))
            return nullptr;
        computed = true;
    }

    std::unique_ptr<BACnetAbstractSyntaxType> value;
    if (!computed && getProperty != nullptr) {
        // The callback takes a non-const pointer, so it gets a copy; whatever the host does to it
        // cannot reach the caller's identifier.
        BACnetPrimitiveObjectIdentifier asked(*object);
        value.reset(getProperty(context, &asked, property, deviceInstance));
        // A recorded error outweighs a value returned along with it; the value is freed on
        // leaving.
        if (HostRecordedError()) return nullptr;
    }

    if (!value && type == OBJECT_DEVICE) {
        if (property == PROP_OBJECT_LIST) {
            // The list applies the index itself.
            BACnetAbstractSyntaxType* list = objectList.GenerateList(arrayIndex, useIndex);
            if (list != nullptr) list->valid = true;
            return list;
        }
        if (property == PROP_ACTIVE_COV_SUBSCRIPTIONS) {
            // The subscriptions are listed relative to the current time, so without a clock hook
            // there is no value.
            if (currentTime == nullptr) return nullptr;
            value.reset(covSubscriptions.GetActiveCOVSubscriptions(currentTime(context)));
            if (!value) return nullptr;
        } else {
            // With wildcard false the defaults give null for object-identifier, and the switch
            // below then answers with the identifier that was asked for.
            value.reset(GetDevicePropertyDefaults(deviceInstance, object, property, false));
        }
    }

    if (!value) {
        switch (property) {
            case PROP_OBJECT_IDENTIFIER: {
                value.reset(new (std::nothrow) BACnetAbstractSyntaxType());
                // Stores a copy, as object belongs to the caller and the value may outlive it.
                if (value) value->InsertCopy(object, kDatatypeObjectIdentifier);
                break;
            }
            case PROP_OBJECT_NAME: {
                char text[128];
                // An object the host has not named gets the text of its identifier as its name, so
                // the name searches below can still find it. A result of 0 means there is no
                // usable text.
                if (object->ToString(text, sizeof text) == 0) return nullptr;
                BACnetAbstractSyntaxType* name = server::NewCharString(text);
                if (name != nullptr) name->SetValid(true);
                return name;
            }
            case PROP_PRESENT_VALUE: {
                // The present value of a type without a priority array can only come from the
                // host, and at this point the host has given none.
                if (!priorityArray) {
                    g_GlobalErrorContainer.SetError(ERROR_CLASS_PROPERTY,
                                                    ERROR_CODE_VALUE_NOT_INITIALIZED);
                    return nullptr;
                }
                // The host is asked for the whole array here, through the recursive call. Its
                // absence is an error, since the value in force cannot be worked out.
                std::unique_ptr<BACnetAbstractSyntaxType> priorities(
                    GetProperty(deviceInstance, object, PROP_PRIORITY_ARRAY));
                if (!priorities) {
                    g_GlobalErrorContainer.SetError(ERROR_CLASS_PROPERTY,
                                                    ERROR_CODE_VALUE_NOT_INITIALIZED);
                    return nullptr;
                }
                // Index 0 is priority 1, the highest, so the first entry that is not Null wins and
                // ends the loop. With Null, Null, 21.5, Null, 19.0 the result is 21.5 from index
                // 2, priority 3.
                for (unsigned i = 0; i < priorities->GetCount() && !value; ++i) {
                    if (priorities->GetType(i) != kDatatypeNull)
                        value.reset(CopyElement(*priorities, i));
                }
                if (!value) {
                    // Every priority is relinquished, so the default applies. Any error its lookup
                    // recorded is left for the caller.
                    value.reset(GetProperty(deviceInstance, object, PROP_RELINQUISH_DEFAULT));
                    if (!value) return nullptr;
                }
                break;
            }
            case PROP_PRIORITY_ARRAY:
                // An error is recorded only where the type has the property but the host gave no
                // array. For other types the plain null says that there is no such property.
                if (priorityArray)
                    g_GlobalErrorContainer.SetError(ERROR_CLASS_PROPERTY,
                                                    ERROR_CODE_VALUE_NOT_INITIALIZED);
                return nullptr;
            default:
                value.reset(BACnetObjectBase::GeneratePropertyDefault(type, property));
                break;
        }
    }
    if (!value) return nullptr;

    // No device announces more than the link carries.
    if (type == OBJECT_DEVICE && property == PROP_MAX_APDU_LENGTH_ACCEPTED) {
        // Lowers a larger value in place and leaves a smaller one: with a link limit of 480, a
        // host value of 1476 becomes 480 while 206 stays.
        uint32_t length = 0;
        if (UnsignedOf(value.get(), &length) && length > GetMaxAPDULengthAccepted())
            value->GetBACnetPrimitiveUINT(0)->value = GetMaxAPDULengthAccepted();
    }

    value->SetValid(true);
    // release hands the value to the caller; without it the unique_ptr would free it on return.
    if (!useIndex) return value.release();
    const unsigned count = value->GetCount();
    // Index 0 asks for the number of elements, and the elements themselves count from 1. For an
    // array of 16, index 0 gives 16, index 16 gives the last element and index 17 is an invalid
    // array index.
    if (arrayIndex == 0) {
        BACnetAbstractSyntaxType* number = server::NewUnsigned(count);
        if (number != nullptr) number->SetValid(true);
        return number;
    }
    if (arrayIndex > count) {
        g_GlobalErrorContainer.SetError(ERROR_CLASS_PROPERTY, ERROR_CODE_INVALID_ARRAY_INDEX);
        return nullptr;
    }
    // The element is a copy because value, with all its elements, is freed when this method
    // returns.
    BACnetAbstractSyntaxType* element = CopyElement(*value, arrayIndex - 1);
    if (element != nullptr) element->SetValid(true);
    return element;
}

// The host's own flags take precedence; otherwise they are put together from three other
// properties read through GetProperty. The caller owns the result.
BACnetAbstractSyntaxType* CBACnetAPIServer::GetStatusFlags(
    unsigned deviceInstance, const BACnetPrimitiveObjectIdentifier* object) {
    if (object == nullptr || objectList.Find(object) == nullptr) return nullptr;
    if (getProperty != nullptr && context != nullptr) {
        BACnetPrimitiveObjectIdentifier asked(*object);
        BACnetAbstractSyntaxType* value =
            getProperty(context, &asked, PROP_STATUS_FLAGS, deviceInstance);
        if (HostRecordedError()) {
            // The value is held by a plain pointer here, so it must be freed by hand before the
            // error is passed on.
            delete value;
            return nullptr;
        }
        if (value != nullptr) {
            value->SetValid(true);
            return value;
        }
    }
    // in-alarm, fault, overridden (never), out-of-service.
    uint8_t bits[kStatusFlagBits] = {0, 0, 0, 0};
    std::unique_ptr<BACnetAbstractSyntaxType> state(
        GetProperty(deviceInstance, object, PROP_EVENT_STATE));
    // Any event state other than 0, which is normal, counts as in alarm. A missing state or one of
    // another datatype leaves the flag at 0.
    if (state && state->GetType(0) == kDatatypeEnumerated &&
        state->GetBACnetPrimitiveENUM(0)->value != 0)
        bits[0] = 1;
    std::unique_ptr<BACnetAbstractSyntaxType> reliability(
        GetProperty(deviceInstance, object, PROP_RELIABILITY));
    // Reliability 0 means no fault detected, so any other number sets the fault flag.
    if (reliability && reliability->GetType(0) == kDatatypeEnumerated &&
        reliability->GetBACnetPrimitiveENUM(0)->value != 0)
        bits[1] = 1;
    std::unique_ptr<BACnetAbstractSyntaxType> outOfService(
        GetProperty(deviceInstance, object, PROP_OUT_OF_SERVICE));
    if (outOfService && outOfService->GetType(0) == kDatatypeBoolean &&
        outOfService->GetBACnetPrimitiveBOOL(0)->value != 0)
        bits[3] = 1;
    // An event state of 2 with no fault and out-of-service true gives the bits 1, 0, 0, 1.
    BACnetAbstractSyntaxType* flags = server::NewBitString(bits, kStatusFlagBits);
    if (flags != nullptr) flags->SetValid(true);
    return flags;
}

// Checks only that the object is a device, not which instance. Most values are returned without
// being marked valid, which GetProperty does afterwards. Null means there is no default here, and
// GetProperty then goes on to the default of the object type.
BACnetAbstractSyntaxType* CBACnetAPIServer::GetDevicePropertyDefaults(
    unsigned, const BACnetPrimitiveObjectIdentifier* object, unsigned property, bool wildcard) {
    if (object == nullptr || object->GetObjectType() != OBJECT_DEVICE) return nullptr;
    switch (property) {
        case PROP_APDU_TIMEOUT:
            // In milliseconds, the unit of this property.
            return server::NewUnsigned(3000);
        case PROP_APPLICATION_SOFTWARE_VERSION:
            return server::NewCharString("v1");
        case PROP_DESCRIPTION:
            return server::NewCharString("unknown");
        case PROP_DEVICE_ADDRESS_BINDING: {
            auto* list = new (std::nothrow) BACnetAbstractSyntaxType();
            // An empty list is a real answer, unlike null, and is marked valid because it has no
            // element to show that it was filled.
            if (list != nullptr) list->valid = true;
            return list;
        }
        case PROP_FIRMWARE_REVISION:
            return server::NewCharString("v1");
        case PROP_LOCATION:
            return server::NewCharString("unknown");
        case PROP_MAX_APDU_LENGTH_ACCEPTED:
            return server::NewUnsigned(GetMaxAPDULengthAccepted());
        case PROP_MODEL_NAME:
            return server::NewCharString("DVK BACnet API");
        case PROP_NUMBER_OF_APDU_RETRIES:
            return server::NewUnsigned(0);
        case PROP_OBJECT_IDENTIFIER: {
            // Only a wildcard request needs the device's real identifier from the object list;
            // otherwise the asked identifier already serves as the value.
            if (!wildcard) return nullptr;
            auto* own = new (std::nothrow) BACnetAbstractSyntaxType();
            if (own != nullptr)
                own->InsertCopy(&objectList.GetDeviceIdentifier(), kDatatypeObjectIdentifier);
            return own;
        }
        case PROP_PROTOCOL_OBJECT_TYPES_SUPPORTED:
            return server::NewBitString(objectTypesSupported, kObjectTypesSupportedFlags);
        case PROP_PROTOCOL_SERVICES_SUPPORTED:
            // The same flags gate the dispatch of confirmed requests, so a change to them alters
            // both what the device reports and what it serves.
            return server::NewBitString(servicesSupported, kServicesSupportedFlags);
        case PROP_PROTOCOL_VERSION:
            return server::NewUnsigned(1);
        case PROP_SEGMENTATION_SUPPORTED:
            // Without segmentation each answer has to fit into one APDU, which is why the handlers
            // are given a firm size limit.
            return server::NewEnumerated(kSegmentationNone);
        case PROP_SYSTEM_STATUS:
            return server::NewEnumerated(0);
        case PROP_VENDOR_IDENTIFIER:
            return server::NewUnsigned(kDVKVendorIdentifier);
        case PROP_VENDOR_NAME:
            return server::NewCharString("Dravik Automation Systems");
        case PROP_PROTOCOL_REVISION:
            return server::NewUnsigned(12);
        case PROP_DATABASE_REVISION:
            // Read at the time of the request, so the answer follows the current revision.
            return server::NewUnsigned(databaseRevision);
        default:
            return nullptr;
    }
}

// The caller owns the returned identifier. A search hook replaces the server's own search
// completely: when it returns null, the object list is not consulted.
BACnetPrimitiveObjectIdentifier* CBACnetAPIServer::SearchDevice(
    const BACnetPrimitiveCharSTRING* name) {
    if (name == nullptr) return nullptr;
    if (searchDevice != nullptr) {
        BACnetPrimitiveCharSTRING asked(*name);
        return searchDevice(context, &asked);
    }
    // text points into value, so the comparison has to finish before the lambda returns and frees
    // it. Only the text is compared here, not the character set.
    auto matches = [&](const BACnetPrimitiveObjectIdentifier& id) {
        std::unique_ptr<BACnetAbstractSyntaxType> value(
            GetProperty(OwnDeviceInstance(), &id, PROP_OBJECT_NAME));
        const BACnetPrimitiveCharSTRING* text =
            value && value->GetType(0) == kDatatypeCharacterString
                ? value->GetBACnetPrimitiveCharSTRING(0)
                : nullptr;
        return text != nullptr && text->text == name->text;
    };
    const BACnetPrimitiveObjectIdentifier& device = objectList.GetDeviceIdentifier();
    // The device is tried before its objects and the first match wins. The result is a copy, since
    // the caller is to own it while the list keeps its own.
    if (device.isValid() && matches(device))
        return new (std::nothrow) BACnetPrimitiveObjectIdentifier(device);
    for (const auto& id : objectList.GetObjects()) {
        if (matches(*id)) return new (std::nothrow) BACnetPrimitiveObjectIdentifier(*id);
    }
    return nullptr;
}

// Unlike SearchDevice, this leaves the search hook aside and returns a pointer into objectList.
// The caller must not delete it, and it is good only while the object stays in the list.
const BACnetPrimitiveObjectIdentifier* CBACnetAPIServer::FindObjectWithName(
    const BACnetPrimitiveCharSTRING* name) {
    if (name == nullptr) return nullptr;
    auto matches = [&](const BACnetPrimitiveObjectIdentifier& id) {
        std::unique_ptr<BACnetAbstractSyntaxType> value(
            GetProperty(OwnDeviceInstance(), &id, PROP_OBJECT_NAME));
        const BACnetPrimitiveCharSTRING* text =
            value && value->GetType(0) == kDatatypeCharacterString
                ? value->GetBACnetPrimitiveCharSTRING(0)
                : nullptr;
        // Equal text in a different character set is not a match, which makes this stricter than
        // SearchDevice.
        return text != nullptr && text->characterSet == name->characterSet &&
               text->text == name->text;
    };
    const BACnetPrimitiveObjectIdentifier& device = objectList.GetDeviceIdentifier();
    if (device.isValid() && matches(device)) return &device;
    for (const auto& id : objectList.GetObjects()) {
        if (matches(*id)) return id.get();
    }
    return nullptr;
}

bool CBACnetAPIServer::FindObjectWithID(const BACnetPrimitiveObjectIdentifier* object) const {
    // Uses the same lookup that GetProperty starts with, so false here means GetProperty would
    // return null for the object.
    return object != nullptr && objectList.Find(object) != nullptr;
}

}  // namespace DVKBACnetAPI
