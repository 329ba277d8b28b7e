/*
 * poll.cpp - the poll: fetch "/parameters", refresh every point's value
 * (computed points from several parameters), then compare the settings.
 */
#include "dvk_app.h"
#include "dvk_points.h"
#include "dvk_transport.h"

static const char kControlPrefix[] = "bas-control-";
static const size_t kControlPrefixLength = sizeof kControlPrefix - 1;

// Command points show the parameter named by the rest after "bas-control-".
static std::string SourceParameter(const std::string &name) {
    if (name.compare(0, kControlPrefixLength, kControlPrefix) == 0)
        return name.substr(kControlPrefixLength);
    return name;
}

// The word packed from the discrete inputs first..last (register 10001 + n).
static std::string DiscreteInputWord(unsigned first, unsigned last, const rapidjson::Value &doc) {
    uint32_t word = 0;
    for (unsigned n = first; n <= last; ++n) {
        std::string name =
            g_PointDatabase.GetNameByModbusRegister(static_cast<uint16_t>(10001 + n));
        if (name.empty()) continue;
        const rapidjson::Value *parameter = FindParameterByName(SourceParameter(name), doc);
        if (parameter != nullptr && StringToInt(GetValueFromJSON(*parameter, "value")) != 0)
            word |= 1u << (n - first);
    }
    return UnsignedToString(word);
}

// The leader's value plus every member's present value ("<member>1".."7").
template <typename Number, typename Parse>
static bool CascadeSum(const char *leader, const char *member, const rapidjson::Value &doc,
                       Parse parse, Number *sum) {
    const rapidjson::Value *parameter = FindParameterByName(leader, doc);
    if (parameter == nullptr) return false;
    *sum = parse(GetValueFromJSON(*parameter, "value"));
    for (int i = 1; i <= 7; ++i) {
        const rapidjson::Value *part = FindParameterByName(member + IntToString(i), doc);
        if (part != nullptr) *sum += parse(GetValueFromJSON(*part, "value"));
    }
    return true;
}

std::string GetComputedPointValue(const std::string &name, const rapidjson::Value &doc) {
    if (name == "discrete-inputs-0-15") return DiscreteInputWord(0, 15, doc);
    if (name == "discrete-inputs-16-31") return DiscreteInputWord(16, 31, doc);
    if (name == "discrete-inputs-32-47") return DiscreteInputWord(32, 47, doc);
    if (name == "discrete-inputs-48-63") return DiscreteInputWord(48, 53, doc);
    if (name == "coils" || name == "configuration") {
        const float *value = g_PointDatabase.FindValueByName(name);
        return value != nullptr ? FloatToString(*value) : std::string();
    }
    if (name == "cascade-total-power") {
        int32_t sum = 0;
        if (!CascadeSum("cascade-leader-capacity", "cascade-member-capacity-", doc, StringToInt,
                        &sum))
            return std::string();
        return IntToString(sum);
    }
    if (name == "cascade-current-power") {
        float sum = 0;
        if (!CascadeSum("cascade-leader-power", "cascade-slave-power-", doc, StringToFloat, &sum))
            return std::string();
        return FloatToString(sum);
    }
    return std::string();
}

void PollForValues() {
    rapidjson::Document doc;
    if (!GetJSONDocFromWeb(RestUrl("/parameters"), doc)) {
        PrintError("PollForValues: error getting the parameters from the web");
        return;
    }
    // A document that is not an array (a parse error) refreshes nothing.
    for (const auto &entry : g_PointDatabase.Points()) {
        if (!doc.IsArray()) break;
        const std::string &name = entry.first;
        CDataPoint &point = *entry.second;
        std::string text;
        if (point.computed) {
            text = GetComputedPointValue(name, doc);
        } else {
            const rapidjson::Value *parameter = FindParameterByName(SourceParameter(name), doc);
            if (parameter == nullptr) continue;
            text = GetValueFromJSON(*parameter, "value");
        }
        PrintMessage(Debug, "Value for name=[%s], value=[%s]", name.c_str(), text.c_str());
        point.SetValueFromString(text);
    }
    CheckForSettingsUpdate(doc);
}
