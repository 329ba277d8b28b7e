/*
 * get_settings.cpp - the initial settings: the device type from GET
 * "/device" and the "bas-" settings from GET "/parameters", each with its
 * default when the parameter server lacks it.
 */
#include "dvk_app.h"
#include "dvk_transport.h"

// One setting read at start: key, log line, default (nullptr: none).
struct InitialSetting {
    const char *key;
    // Must hold exactly one %s, as the setting's text is the only argument passed with it.
    const char *line;
    // With nullptr a missing parameter leaves the stored text as it was.
    const char *fallback;
};

static const InitialSetting kInitialSettings[] = {
    {"bas-protocol", "\tBAS Protocol: %s", nullptr},
    {"bas-address", "\tBAS Address: %s", nullptr},
    {"bas-bacnet-instance-base", "\tBAS Instance Base: %s", nullptr},
    {"bas-baud-rate", "\tBAS Baud Rate: %s", nullptr},
    {"bas-parity", "\tBAS Parity: %s", nullptr},
    {"bas-name", "\tBAS Device Name: %s", "DVK Kestova Gateway"},
    {"bas-temperature-units", "\tBAS Temperature Units: %s", "C"},
    {"bas-port", "\tBAS Port: %s", ""},  // default by protocol, below
    {"bas-network", "\tBAS Network: %s", "0"},
};

// Reads the stored protocol, so "bas-protocol" has to be filled before "bas-port" is reached; the
// table's order ensures this.
static std::string DefaultPort() {
    const std::string &protocol = GetSettingValue("bas-protocol");
    if (protocol == "bacnet" || protocol == "none") return "47808";
    if (protocol == "modbus") return "502";
    return "0";
}

// Stores the flag's text (default "1") and gives whether it is exactly "1".
static bool ReadEnableFlag(const rapidjson::Value &doc, const char *key, const char *line) {
    const rapidjson::Value *parameter = FindParameterByName(key, doc);
    std::string &stored = GetSettingValue(key);
    // A missing parameter means enabled. One that is present but reads as anything other than "1",
    // such as an empty text, means disabled.
    stored = parameter != nullptr ? GetValueFromJSON(*parameter, "value") : "1";
    PrintMessage(Verbose, line, stored.c_str());
    return stored == "1";
}

// Stops at the first failure without undoing earlier steps: if the parameters cannot be fetched,
// the device type is already stored.
bool GetSettings() {
    rapidjson::Document device;
    if (!GetJSONDocFromWeb(RestUrl("/device"), device)) {
        PrintError("GetSettings: Error getting json data for device");
        return false;
    }
    // IsObject has to come first, since RapidJSON's asserts are off and HasMember needs an object.
    // It also catches a body that did not parse, which arrives here as null.
    if (!device.IsObject() || !device.HasMember("device_family") ||
        !device.HasMember("model_name")) {
        PrintError("GetSettings: Error - missing either device information, either %s or %s.",
                   "device_family", "model_name");
        return false;
    }
    std::string family = GetValueFromJSON(device, "device_family");
    std::string model = GetValueFromJSON(device, "model_name");
    uint16_t type = GetDeviceType(family, model);
    if (type == DeviceTypeUnknown) {
        PrintError(
            "GetSettings: Error - unknown Kestova device type with deviceFamily=[%s] and "
            "modelName=[%s]",
            family.c_str(), model.c_str());
        return false;
    }
    PrintMessage(Verbose, "\tDevice Type: %s (%u) - DeviceFamily=[%s], ModelName=[%s]",
                 GetDeviceTypeName(type).c_str(), type, family.c_str(), model.c_str());
    // Stored as the numeric code, not the display name.
    GetSettingValue("kestova-device-type") = UnsignedToString(type);

    rapidjson::Document parameters;
    if (!GetJSONDocFromWeb(RestUrl("/parameters"), parameters)) {
        PrintError("GetSettings: Error getting json data for parameters");
        return false;
    }
    for (const InitialSetting &setting : kInitialSettings) {
        const rapidjson::Value *parameter = FindParameterByName(setting.key, parameters);
        if (parameter != nullptr)
            GetSettingValue(setting.key) = GetValueFromJSON(*parameter, "value");
        else if (std::string(setting.key) == "bas-port")
            GetSettingValue(setting.key) = DefaultPort();
        else if (setting.fallback != nullptr)
            GetSettingValue(setting.key) = setting.fallback;
        // Looking the setting up also inserts an absent key with an empty text, so after the loop
        // each key of the table exists in the store.
        PrintMessage(Verbose, setting.line, GetSettingValue(setting.key).c_str());
    }

    const rapidjson::Value *table = FindParameterByName("bas-table-version", parameters);
    // A server without the parameter gets MTR, but a parameter with an unrecognised text, even an
    // empty one, fails the start.
    uint16_t version = MTR;
    if (table != nullptr) {
        std::string text = GetValueFromJSON(*table, "value");
        version = GetTableVersion(text);
        if (version == TableVersionUnknown) {
            PrintError("GetSettings: Error - unknown parameter table version: %s", text.c_str());
            return false;
        }
    }
    // The store holds the version's number, not the server's word: "field-server" is kept as "1".
    // A later comparison has to convert the server's text first.
    GetSettingValue("bas-table-version") = UnsignedToString(version);
    PrintMessage(Verbose, "\tBAS Table Version: %s", GetTableVersionName(version).c_str());

    // Both flags are set only after the checks above have passed; a failed start leaves them
    // unchanged.
    g_BACnetIPEnabled =
        ReadEnableFlag(parameters, "bas-enabled-bacnet-ip", "\tBAS BACnet IP Enabled: %s");
    g_MSTPEnabled =
        ReadEnableFlag(parameters, "bas-enabled-bacnet-mstp", "\tBAS BACnet MSTP Enabled: %s");
    return true;
}
