// The generated profile and datatype tables against the generator's input:
// every row of tools/profilegen/profiles.txt is found by its names through
// the codec's enumeration tables, has the fields the file gives, and names
// back to the same object type and property (name -> row -> name); the
// datatype table holds exactly what datatypes.txt and the profiles say.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codec/enums/enumerations.h"
#include "objects/objects.h"

namespace {

using namespace DVKBACnetAPI;

// Splits a data file into rows of words separated by white space, dropping blank lines and text
// after '#'. A file that cannot be opened fails the expectation and gives no rows, so a caller
// that loops over the result would otherwise check nothing.
std::vector<std::vector<std::string>> ReadRows(const std::string& name) {
    std::ifstream in(std::string(PROFILEGEN_DIR) + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#' in the line, find returns npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;) row.push_back(w);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

// Compared without case: the name tables spell a few names with capitals.
std::string Lower(std::string s) {
    // tolower is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast through unsigned char.
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The data files write names with hyphens and the codec's tables with underscores; both lookups
// convert the name before searching.
std::string Underscored(std::string name) {
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

// Name to value through the codec's own names (lower-cased), read back from
// every value's text.
template <typename Name>
std::map<std::string, unsigned> NamesOf(unsigned limit, Name name) {
    std::map<std::string, unsigned> values;
    // emplace keeps the entry already present, so if two values shared a text the lower value
    // would win.
    for (unsigned v = 0; v < limit; ++v) values.emplace(Lower(name(v)), v);
    return values;
}

unsigned TypeValue(const std::string& name);
uint32_t PropertyValue(const std::string& name);

// A value without text fails the expectation. TypeValue builds its map by calling this for 0 to
// 1023, so each of those values has to yield some text.
std::string TypeName(unsigned value) {
    char text[128];
    EXPECT_GT(BACnetObjectType::ToString(value, text, sizeof text), 0u);
    return text;
}

// The cast keeps the low 16 bits, so callers should pass values below 65536. The not-found value
// 4194303 would be named as 65535.
std::string PropertyName(unsigned value) {
    char text[128];
    EXPECT_GT(BACnetPropertyIdentifier::ToString(static_cast<uint16_t>(value), text, sizeof text),
              0u);
    return text;
}

unsigned TypeValue(const std::string& name) {
    // Built on the first call and kept, since filling it takes 1024 conversions; the property map
    // below takes 65536.
    static const auto values = NamesOf(1024, TypeName);
    auto it = values.find(Underscored(name));
    // 1024 is one past the largest type the map covers, so callers can detect an unknown name with
    // a plain comparison.
    return it == values.end() ? 1024 : it->second;
}

uint32_t PropertyValue(const std::string& name) {
    static const auto values = NamesOf(65536, PropertyName);
    auto it = values.find(Underscored(name));
    return it == values.end() ? 4194303 : it->second;
}

// Restates the enabling rules independently of the profile code, so the test compares two separate
// derivations. The kind is the third column of a row in profiles.txt.
bool ExpectedEnabled(const std::string& kind, const ServerOptionMap& options) {
    // A missing option and an option set to 0 are both off; any other value, such as the 2 in one
    // option set, is on.
    auto on = [&](uint32_t key) {
        auto it = options.find(key);
        return it != options.end() && it->second != 0;
    };
    const bool cov = on(OptionSubscribeCOV) || on(OptionSubscribeCOVProperty);
    if (kind == "required" || kind == "optional") return true;
    if (kind == "disabled") return false;
    if (kind == "cov-service") return cov;
    if (kind == "time-sync") return on(OptionTimeSynchronization);
    const std::string prefix = "cov-option-";
    EXPECT_EQ(kind.compare(0, prefix.size(), prefix), 0) << kind;
    // The text after the prefix is the option's numeric key: "cov-option-14" gives 14. Such a row
    // needs both a COV service and its own option.
    return cov && on(static_cast<uint32_t>(std::stoul(kind.substr(prefix.size()))));
}

// Types without a profile of their own, which get the "default" rows.
const unsigned kUnprofiledTypes[] = {6, 7, 9, 11, 12, 15, 16, 17, 18, 20, 30, 38, 50, 128, 1023};

TEST(ProfileTables, EveryDataRowRoundTripsThroughNamesAndProfile) {
    // The sets cover no options at all, the first COV service with two type options, and the
    // property COV service with a third type option and time synchronization.
    const std::vector<ServerOptionMap> optionSets = {
        {},
        {{OptionSubscribeCOV, 1}, {OptionCOVAnalogInput, 1}, {OptionCOVAnalogValue, 1}},
        {{OptionSubscribeCOVProperty, 1},
         {OptionCOVAnalogOutput, 2},
         {OptionTimeSynchronization, 1}},
    };
    const auto rows = ReadRows("profiles.txt");
    // Guards against an empty or truncated file, with which the loops below would pass without
    // testing anything.
    ASSERT_GT(rows.size(), 400u);
    for (const ServerOptionMap& options : optionSets) {
        // A loaded type keeps its rows when loaded again with other options, so each option set
        // needs a new profile object.
        CObjectPropertyProfile profile;
        std::map<unsigned, size_t> rowsPerType;
        for (const auto& row : rows) {
            // The columns are type, property, enabling kind, datatype and writable flag.
            ASSERT_EQ(row.size(), 5u);
            std::vector<unsigned> types;
            if (row[0] == "default") {
                types.assign(std::begin(kUnprofiledTypes), std::end(kUnprofiledTypes));
            } else {
                const unsigned type = TypeValue(row[0]);
                ASSERT_LT(type, 1024u) << row[0];
                EXPECT_EQ(Lower(TypeName(type)), Underscored(row[0]));
                types.push_back(type);
            }
            const uint32_t property = PropertyValue(row[1]);
            ASSERT_LT(property, 4194303u) << row[1];
            EXPECT_EQ(Lower(PropertyName(property)), Underscored(row[1]));
            for (unsigned type : types) {
                // Runs for each row of the file, but only the first call for a type fills it in;
                // later ones leave the rows alone.
                profile.LoadObjectPropertyProfile(type, options);
                const CPropertyProfile* found = profile.GetPropertyProfile(type, property);
                ASSERT_NE(found, nullptr) << row[0] << " " << row[1];
                EXPECT_EQ(found->enabled != 0, ExpectedEnabled(row[2], options))
                    << row[0] << " " << row[1];
                EXPECT_EQ(found->required != 0, row[2] == "required") << row[0] << " " << row[1];
                EXPECT_EQ(unsigned(found->datatype), std::stoul(row[3])) << row[0] << " " << row[1];
                EXPECT_EQ(unsigned(found->writable), std::stoul(row[4])) << row[0] << " " << row[1];
                // Counts the file's rows for each type. The size comparison after the loop then
                // shows that the profile has no extra rows, and also that the file does not list a
                // property twice for one type.
                ++rowsPerType[type];
            }
        }
        // Nothing beyond the file's rows.
        for (const auto& entry : rowsPerType)
            EXPECT_EQ(
                profile.GetObjectPropertyProfile(static_cast<unsigned short>(entry.first))->size(),
                entry.second)
                << TypeName(entry.first);
    }
}

// Rebuilds the expected table in layers, where a later layer overwrites an earlier one: 255
// throughout, then the "*" rows of datatypes.txt, then the profiles, and last the rows that name
// types. Changing this order would let a profile undo a named override.
TEST(ProfileTables, DatatypeTableHoldsTheDataFilesAndNothingElse) {
    constexpr unsigned kTypes = 31, kProperties = 512;
    std::vector<std::array<unsigned, kProperties>> expected(kTypes);
    for (auto& t : expected) t.fill(255);
    auto datatypeOf = [](const std::string& text) {
        return text == "absent" ? 255u : unsigned(std::stoul(text));
    };
    const auto overrides = ReadRows("datatypes.txt");
    for (const auto& row : overrides) {
        ASSERT_EQ(row.size(), 3u);
        if (row[0] == "*")
            for (auto& t : expected) t[PropertyValue(row[1])] = datatypeOf(row[2]);
    }
    for (const auto& row : ReadRows("profiles.txt")) {
        // The default rows belong to no single type and add nothing to the table.
        if (row[0] == "default") continue;
        const unsigned type = TypeValue(row[0]);
        // Profiles of types above 30, such as 39 or 48, have no place in the table and are
        // skipped.
        if (type < kTypes) expected[type][PropertyValue(row[1])] = unsigned(std::stoul(row[3]));
    }
    for (const auto& row : overrides) {
        if (row[0] == "*") continue;
        // The first column may hold several type names joined by commas, and the row then applies
        // to each of them.
        std::istringstream names(row[0]);
        for (std::string name; std::getline(names, name, ',');) {
            const unsigned type = TypeValue(name);
            ASSERT_LT(type, kTypes) << name;
            const uint32_t property = PropertyValue(row[1]);
            ASSERT_LT(property, kProperties) << row[1];
            expected[type][property] = datatypeOf(row[2]);
        }
    }
    // Compares 31 * 512 = 15872 cells. ASSERT stops at the first mismatch, so one shifted row does
    // not produce thousands of messages.
    for (unsigned type = 0; type < kTypes; ++type)
        for (unsigned property = 0; property < kProperties; ++property)
            ASSERT_EQ(unsigned(BACnetObjectBase::GetPropertyDataType(
                          static_cast<unsigned short>(type), property)),
                      expected[type][property])
                << TypeName(type) << " " << PropertyName(property);
}

}  // namespace
