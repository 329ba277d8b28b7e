/*
 * poll.cpp - the poll: fetch "/parameters", refresh every point's value
 * and reliability (computed points from several parameters), then compare
 * the settings.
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

// The parameter's value as text; *known becomes false when it was served
// without one, or with the last value of a source that no longer gives it.
static std::string ParameterValue(const rapidjson::Value &parameter, bool *known) {
    if (!HasParameterValue(parameter) || IsStaleParameter(parameter)) *known = false;
    return GetValueFromJSON(parameter, "value");
}

// The word packed from the discrete inputs first..last (register 10001 + n).
static std::string DiscreteInputWord(unsigned first, unsigned last, const rapidjson::Value &doc,
                                     bool *known) {
    uint32_t word = 0;
    for (unsigned n = first; n <= last; ++n) {
        std::string name =
            g_PointDatabase.GetNameByModbusRegister(static_cast<uint16_t>(10001 + n));
        if (name.empty()) continue;
        const rapidjson::Value *parameter = FindParameterByName(SourceParameter(name), doc);
        if (parameter != nullptr && StringToInt(ParameterValue(*parameter, known)) != 0)
            word |= 1u << (n - first);
    }
    return UnsignedToString(word);
}

// The leader's value plus every member's present value ("<member>1".."7").
template <typename Number, typename Parse>
static bool CascadeSum(const char *leader, const char *member, const rapidjson::Value &doc,
                       Parse parse, Number *sum, bool *known) {
    const rapidjson::Value *parameter = FindParameterByName(leader, doc);
    if (parameter == nullptr) return false;
    *sum = parse(ParameterValue(*parameter, known));
    for (int i = 1; i <= 7; ++i) {
        const rapidjson::Value *part = FindParameterByName(member + IntToString(i), doc);
        if (part != nullptr) *sum += parse(ParameterValue(*part, known));
    }
    return true;
}

// "coils" and "configuration" hold what the gateway itself keeps.
static bool KeptByGateway(const std::string &name) {
    return name == "coils" || name == "configuration";
}

std::string GetComputedPointValue(const std::string &name, const rapidjson::Value &doc,
                                  bool *known) {
    bool ignored = true;
    if (known == nullptr) known = &ignored;
    *known = true;
    if (name == "discrete-inputs-0-15") return DiscreteInputWord(0, 15, doc, known);
    if (name == "discrete-inputs-16-31") return DiscreteInputWord(16, 31, doc, known);
    if (name == "discrete-inputs-32-47") return DiscreteInputWord(32, 47, doc, known);
    if (name == "discrete-inputs-48-63") return DiscreteInputWord(48, 53, doc, known);
    if (KeptByGateway(name)) {
        const float *value = g_PointDatabase.FindValueByName(name);
        return value != nullptr ? FloatToString(*value) : std::string();
    }
    if (name == "cascade-total-power") {
        int32_t sum = 0;
        if (!CascadeSum("cascade-leader-capacity", "cascade-member-capacity-", doc, StringToInt,
                        &sum, known))
            return std::string();
        return IntToString(sum);
    }
    if (name == "cascade-current-power") {
        float sum = 0;
        if (!CascadeSum("cascade-leader-power", "cascade-slave-power-", doc, StringToFloat, &sum,
                        known))
            return std::string();
        return FloatToString(sum);
    }
    return std::string();
}

void PollForValues() {
    rapidjson::Document doc;
    bool fetched = GetJSONDocFromWeb(RestUrl("/parameters"), doc);
    if (!fetched) PrintError("PollForValues: error getting the parameters from the web");
    // Without the array (no answer, an error answer, a parse error) no
    // point gets a value: each keeps its last one, marked as not current.
    const bool values = fetched && doc.IsArray();
    for (const auto &entry : g_PointDatabase.Points()) {
        const std::string &name = entry.first;
        CDataPoint &point = *entry.second;
        if (!values) {
            if (!KeptByGateway(name)) point.reliability = kReliabilityCommunicationFailure;
            continue;
        }
        bool known = true;
        std::string text;
        if (point.computed) {
            text = GetComputedPointValue(name, doc, &known);
        } else {
            const rapidjson::Value *parameter = FindParameterByName(SourceParameter(name), doc);
            // A parameter the server does not list keeps the point's value,
            // unmarked.
            if (parameter == nullptr) {
                point.reliability = kReliabilityNoFaultDetected;
                continue;
            }
            text = ParameterValue(*parameter, &known);
        }
        PrintMessage(Debug, "Value for name=[%s], value=[%s]", name.c_str(), text.c_str());
        point.SetValueFromString(text);
        point.reliability = known ? kReliabilityNoFaultDetected : kReliabilityCommunicationFailure;
    }
    if (fetched) CheckForSettingsUpdate(doc);
}
