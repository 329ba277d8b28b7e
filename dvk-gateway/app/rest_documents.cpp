/*
 * rest_documents.cpp - the parameter server's documents as the gateway
 * reads them: a GET parsed into a RapidJSON document, a parameter found by
 * name in the "/parameters" array, and a member's value as text. Every
 * value's kind is checked before it is read: a member of the wrong kind
 * reads as an empty text. Writes go back as a POST of a set list.
 */
#include "dvk_app.h"
#include "dvk_transport.h"

// Exchanges JSON with the parameter server through g_WebRequest and reads the answers defensively.
// GetJSONDocFromWeb fills a document, FindParameterByName returns a pointer into it, and
// GetValueFromJSON turns a member of that element into text according to the element's own type.
// The pointer holds only as long as the document lives unchanged. Temperatures also depend on the
// stored unit setting, so the same element can give different texts before and after that setting
// changes.
std::string RestUrl(const char *path) {
    return std::string("http://") + "localhost" + ":" + "5050" + path;
}

// The json text is inserted as it stands, so a string value must bring its own quotes. A name t1
// with json 5 gives [{"name" : "t1", "value" : 5}], and an empty list posts [].
bool PostParameterValues(const std::vector<ParameterValue> &values) {
    std::string body = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) body += ",";
        body += "{\"name\" : \"" + values[i].name + "\", \"value\" : " + values[i].json + "}";
    }
    body += "]";
    ResponseMap response;
    return g_WebRequest.SendPostRequest(RestUrl("/parameters").c_str(), body.c_str(), &response);
}

bool GetJSONDocFromWeb(const std::string &url, rapidjson::Document &doc) {
    ResponseMap response;
    if (!g_WebRequest.SendGetRequest(url.c_str(), &response)) {
        PrintError("GetJSONDocFromWeb: Error when trying to get settings information from device.");
        return false;
    }
    auto content = response.find("Content");
    if (content == response.end()) {
        PrintError("GetJSONDocFromWeb: Error - no content in web response for device information.");
        return false;
    }
    doc.Parse(content->second.c_str(), content->second.size());
    if (doc.HasParseError()) {
        PrintError("GetJSONDocFromWeb: Parse error: %s (%u)",
                   rapidjson::GetParseError_En(doc.GetParseError()),
                   static_cast<unsigned>(doc.GetErrorOffset()));
        // A body that does not parse leaves a null document, yet the function still returns true.
        // Callers must therefore check the document's kind and not rely on the result alone.
        doc.SetNull();
    }
    return true;
}

// The first match wins if a name occurs twice; elements that are not objects or have no text as
// name are passed over.
const rapidjson::Value *FindParameterByName(const std::string &name, const rapidjson::Value &doc) {
    if (!doc.IsArray() || doc.Empty()) return nullptr;
    for (const rapidjson::Value &element : doc.GetArray()) {
        if (!element.IsObject()) continue;
        auto member = element.FindMember("name");
        if (member != element.MemberEnd() && member->value.IsString() &&
            name.compare(0, std::string::npos, member->value.GetString(),
                         member->value.GetStringLength()) == 0)
            return &element;
    }
    return nullptr;
}

bool HasParameterValue(const rapidjson::Value &element) {
    if (!element.IsObject()) return false;
    auto value = element.FindMember("value");
    return value != element.MemberEnd() && !value->value.IsNull();
}

bool IsStaleParameter(const rapidjson::Value &element) {
    if (!element.IsObject()) return false;
    auto stale = element.FindMember("is_stale");
    // Only the JSON literal true counts; a text "true" or a number 1 does not.
    return stale != element.MemberEnd() && stale->value.IsTrue();
}

static std::string StringOf(const rapidjson::Value &value) {
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength())
                            : std::string();
}

std::string GetValueFromJSON(const rapidjson::Value &element, const char *member) {
    rapidjson::Value::ConstMemberIterator found;
    // The kind check stands before the lookup because FindMember needs an object; found is
    // assigned only when that check passes.
    if (!element.IsObject() || (found = element.FindMember(member)) == element.MemberEnd()) {
        PrintError("GetValueFromJSON: Error - missing %s element", member);
        return std::string();
    }
    const rapidjson::Value &value = found->value;
    // The type describes "value" alone, so other members are read as plain strings.
    if (std::string(member) != "value") return StringOf(value);
    auto typeMember = element.FindMember("type");
    std::string type =
        typeMember != element.MemberEnd() ? StringOf(typeMember->value) : std::string();
    // A number with a fraction part or outside the 32-bit signed range gives an empty text, not a
    // rounded one.
    if (type == "integer") return value.IsInt() ? IntToString(value.GetInt()) : std::string();
    if (type == "float" || type == "percent")
        return value.IsNumber() ? FloatToString(static_cast<float>(value.GetDouble()))
                                : std::string();
    if (type == "temperature" || type == "temperature-diff") {
        if (!value.IsNumber()) return std::string();
        float x = static_cast<float>(value.GetDouble());
        // Every unit text except "C", even an empty one, selects Fahrenheit: a temperature of 20
        // becomes 68, a difference of 20 becomes 36.
        if (GetSettingValue("bas-temperature-units") != "C")
            x = type == "temperature" ? CelsiusToFahrenheit(x) : CelsiusDiffToFahrenheit(x);
        return FloatToString(x);
    }
    // Anything but true gives "0", null included, so a missing state cannot be told from off here;
    // HasParameterValue makes that distinction.
    if (type == "switch" || type == "valve" || type == "boolean") return value.IsTrue() ? "1" : "0";
    // With an absent or unlisted type only strings are read; a bare number gives an empty text.
    return StringOf(value);
}
