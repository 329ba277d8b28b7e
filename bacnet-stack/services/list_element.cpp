// AddListElement and RemoveListElement requests (ASHRAE 135 clauses 15.1
// and 15.2): [0] object, [1] property, [2] index?, [3]{ elements }.
// AddListElement answers malformed input with a Reject.
#include "services/services_private.h"

namespace DVKBACnetAPI {

using namespace services;

// Gives both list element requests one table of rows, so that their parameters have the same tags
// and order. The two leaf classes add a constructor, a typed copy through CopyParameters and their
// XML tag name. The base constructor leaves Reset to the leaf constructors.
BACnetListElementBase::BACnetListElementBase() = default;

BACnetListElementBase::~BACnetListElementBase() = default;

auto BACnetListElementBase::Parameters() -> std::vector<Parameter> {
    // The rows hold pointers into this object, so the vector must not be used after the object is
    // gone.
    return {
        {Tagging::kContext, 0, &objectIdentifier, false, "object_identifier"},
        {Tagging::kContext, 1, &propertyIdentifier, false, "property_identifier"},
        {Tagging::kContext, 2, &propertyArrayIndex, true, "property_array_index"},
        {Tagging::kSelfFramed, 3, &listOfElements, false, "list_of_elements"},
    };
}

BACnetAddListElementRequest::BACnetAddListElementRequest() {
    // Set in this leaf and not in the shared base, because RemoveListElement uses the same rows
    // without answering with a Reject.
    rejects_ = true;
    Reset();
}

BACnetAddListElementRequest::~BACnetAddListElementRequest() = default;

int BACnetAddListElementRequest::Set(const BACnetAddListElementRequest& other) {
    return CopyParameters(other);
}

unsigned BACnetAddListElementRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "add_list_element_request");
}

BACnetRemoveListElementRequest::BACnetRemoveListElementRequest() { Reset(); }

BACnetRemoveListElementRequest::~BACnetRemoveListElementRequest() = default;

int BACnetRemoveListElementRequest::Set(const BACnetRemoveListElementRequest& other) {
    return CopyParameters(other);
}

unsigned BACnetRemoveListElementRequest::GetXMLTagName(char* buffer, unsigned size) const {
    return WriteTagName(buffer, size, "remove_list_element_request");
}

}  // namespace DVKBACnetAPI
