// CObjectPropertyProfile: loading once per type, the conditional rows under
// the server options, the default profile, lookups that create nothing and
// the setters' rules.
#include <gtest/gtest.h>

#include <vector>

#include "objects/objects.h"

namespace {

using namespace DVKBACnetAPI;

// The facade's option defaults.
const ServerOptionMap kFacadeDefaults = {
    {OptionSubscribeCOV, 1},
    {OptionSubscribeCOVProperty, 0},
    {OptionWhoHas, 1},
    {OptionIHave, 0},
    {OptionConfirmedCOVNotification, 0},
    {OptionUnconfirmedCOVNotification, 0},
    {OptionTimeSynchronization, 0},
    {OptionReadProperty, 1},
    {OptionReadPropertyMultiple, 1},
    {OptionWriteProperty, 1},
    {OptionWritePropertyMultiple, 0},
    {OptionWhoIs, 1},
    {OptionCOVAnalogInput, 1},
    {OptionCOVAnalogOutput, 0},
    {OptionCOVAnalogValue, 1},
    {OptionCOVBinaryInput, 1},
    {OptionCOVBinaryOutput, 0},
    {OptionCOVBinaryValue, 0},
    {OptionCOVMultiStateInput, 1},
    {OptionCOVMultiStateOutput, 0},
    {OptionCOVMultiStateValue, 0},
};

// Lists properties in the iteration order of the profile's map, which the tests expect to be
// ascending. A type that is not loaded gives an empty list, the same as a loaded type with nothing
// enabled.
std::vector<unsigned> Enabled(const CObjectPropertyProfile& profile, unsigned short type,
                              bool requiredOnly) {
    std::vector<unsigned> out;
    const CObjectPropertyProfile::PropertyMap* rows = profile.GetObjectPropertyProfile(type);
    if (rows == nullptr) return out;
    for (const auto& row : *rows)
        if (row.second.enabled && (!requiredOnly || row.second.required)) out.push_back(row.first);
    return out;
}

// Loads five types into one profile object, so it also shows that loading one type leaves the
// others' rows intact. Property 22 appears for types 0 and 2 because the default options turn on a
// COV service and the options of those two types.
TEST(PropertyProfile, EnabledPropertiesInAscendingOrder) {
    CObjectPropertyProfile profile;
    for (unsigned short type : {0, 1, 2, 8, 19})
        profile.LoadObjectPropertyProfile(type, kFacadeDefaults);
    EXPECT_EQ(Enabled(profile, 2, false),
              (std::vector<unsigned>{22, 36, 75, 77, 79, 81, 85, 103, 111, 117}));
    EXPECT_EQ(Enabled(profile, 0, false),
              (std::vector<unsigned>{22, 36, 75, 77, 79, 81, 85, 103, 111, 117}));
    // analog-output's COV option is off by default: cov-increment exists, disabled.
    EXPECT_EQ(Enabled(profile, 1, false),
              (std::vector<unsigned>{36, 75, 77, 79, 81, 85, 87, 103, 104, 111, 117}));
    // An option that is off clears the enabled field and does not remove the row, so the datatype
    // can still be read.
    ASSERT_NE(profile.GetPropertyProfile(1, 22), nullptr);
    EXPECT_EQ(profile.GetPropertyDatatype(1, 22), 4);
    EXPECT_EQ(Enabled(profile, 19, true), (std::vector<unsigned>{36, 74, 75, 77, 79, 81, 85, 111}));
    // Device: 20 required properties; 56, 57 off without TimeSynchronization,
    // 152 on with SubscribeCOV.
    const std::vector<unsigned> device = Enabled(profile, 8, false);
    // The 20 required properties plus 152, which the options enable without making it required,
    // give the 21 enabled ones.
    EXPECT_EQ(Enabled(profile, 8, true),
              (std::vector<unsigned>{11, 12, 30, 44, 62,  70,  73,  75,  76,  77,
                                     79, 96, 97, 98, 107, 112, 120, 121, 139, 155}));
    EXPECT_EQ(device.size(), 21u);
    EXPECT_TRUE(profile.GetPropertyEnabled(8, 152));
    EXPECT_FALSE(profile.GetPropertyEnabled(8, 56));
    EXPECT_FALSE(profile.GetPropertyEnabled(8, 57));
}

struct ConditionalCase {
    // Printed with each failure to tell which option set was loaded.
    const char* what;
    ServerOptionMap options;
    // The first three expect property 22 to be enabled for types 0, 1 and 2. The last two stand
    // for properties 152 and for 56 and 57 of type 8.
    bool ai, ao, av, device152, localDateTime;
};

// Property 22 needs a COV service and the option of its own type; 152 needs just a COV service; 56
// and 57 need time synchronization. The cases take these conditions apart, for example type
// options without a service, and the value 3 shows that anything but 0 counts as on.
TEST(PropertyProfile, ConditionalRowsFollowTheOptionsAtLoad) {
    const ConditionalCase cases[] = {
        {"no options", {}, false, false, false, false, false},
        {"router's empty map with zero values",
         {{0, 0}, {1, 0}, {6, 0}, {14, 1}},
         false,
         false,
         false,
         false,
         false},
        {"facade defaults", kFacadeDefaults, true, false, true, true, false},
        {"COV service without type options", {{0, 1}}, false, false, false, true, false},
        {"COV property service with each type",
         {{1, 3}, {14, 1}, {15, 1}, {16, 1}},
         true,
         true,
         true,
         true,
         false},
        {"type options without a COV service",
         {{14, 1}, {15, 1}, {16, 1}},
         false,
         false,
         false,
         false,
         false},
        {"time synchronization", {{6, 1}}, false, false, false, false, true},
    };
    for (const ConditionalCase& c : cases) {
        // A new object for each case, because a type already loaded would keep the rows made from
        // the previous case's options.
        CObjectPropertyProfile profile;
        for (unsigned short type : {0, 1, 2, 8}) profile.LoadObjectPropertyProfile(type, c.options);
        EXPECT_EQ(profile.GetPropertyEnabled(0, 22), c.ai) << c.what;
        EXPECT_EQ(profile.GetPropertyEnabled(1, 22), c.ao) << c.what;
        EXPECT_EQ(profile.GetPropertyEnabled(2, 22), c.av) << c.what;
        EXPECT_EQ(profile.GetPropertyEnabled(8, 152), c.device152) << c.what;
        EXPECT_EQ(profile.GetPropertyEnabled(8, 56), c.localDateTime) << c.what;
        EXPECT_EQ(profile.GetPropertyEnabled(8, 57), c.localDateTime) << c.what;
        // Options decide only whether these rows are enabled. The required, writable and datatype
        // fields have to be the same in each case, including those where the row is off.
        for (unsigned short type : {0, 1, 2}) {
            EXPECT_FALSE(profile.GetPropertyRequired(type, 22)) << c.what;
            EXPECT_FALSE(profile.GetPropertyWritable(type, 22)) << c.what;
            EXPECT_EQ(profile.GetPropertyDatatype(type, 22), 4) << c.what;
        }
        EXPECT_EQ(profile.GetPropertyDatatype(8, 56), 10) << c.what;
        EXPECT_EQ(profile.GetPropertyDatatype(8, 57), 11) << c.what;
        EXPECT_EQ(profile.GetPropertyDatatype(8, 152), 0) << c.what;
    }
}

// The first load fixes a type's rows. Options that change later have no effect on it until an
// initialiser is called by name.
TEST(PropertyProfile, TypeIsLoadedOnceAndOtherOptionsChangeNoRow) {
    CObjectPropertyProfile profile;
    EXPECT_FALSE(profile.IsObjectProfileLoaded(8));
    profile.LoadObjectPropertyProfile(8, {});
    EXPECT_TRUE(profile.IsObjectProfileLoaded(8));
    // A mark that differs from the table row. If the second load wrote the rows again, the mark
    // would be gone.
    profile.SetWritable(8, 77, true);
    // These options would enable 152 and 56 on a first load; both must stay off here.
    profile.LoadObjectPropertyProfile(8, {{0, 1}, {6, 1}});
    EXPECT_FALSE(profile.GetPropertyEnabled(8, 152));
    EXPECT_FALSE(profile.GetPropertyEnabled(8, 56));
    EXPECT_TRUE(profile.GetPropertyWritable(8, 77));
    // The named initialiser writes the rows again.
    profile.InitializeDeviceProfile({{6, 1}});
    EXPECT_TRUE(profile.GetPropertyEnabled(8, 56));
    // Writing the rows again also discards changes made through setters, so the mark is lost.
    EXPECT_FALSE(profile.GetPropertyWritable(8, 77));
}

TEST(PropertyProfile, EachInitialiserWritesItsType) {
    // The named initialisers share one signature, so a pointer to member can call each of them
    // from the same loop.
    typedef void (CObjectPropertyProfile::*Initialiser)(const ServerOptionMap&);
    // Serves as a property number that matches no row, so a case marked with it requires each row
    // to be read-only.
    constexpr unsigned kNone = 4194303;
    struct Case {
        Initialiser initialise;
        unsigned short type;
        // Counts disabled rows too, so the number does not depend on the options passed in.
        size_t rows;
        unsigned writable;  // the writable property, kNone for none
    };
    const Case cases[] = {
        {&CObjectPropertyProfile::InitializeAnalogInputProfile, 0, 27, kNone},
        {&CObjectPropertyProfile::InitializeAnalogOutputProfile, 1, 28, 85},
        {&CObjectPropertyProfile::InitializeAnalogValueProfile, 2, 24, kNone},
        {&CObjectPropertyProfile::InitializeBinaryInputProfile, 3, 26, kNone},
        {&CObjectPropertyProfile::InitializeBinaryOutputProfile, 4, 30, 85},
        {&CObjectPropertyProfile::InitializeBinaryValueProfile, 5, 29, 85},
        {&CObjectPropertyProfile::InitializeDeviceProfile, 8, 50, kNone},
        {&CObjectPropertyProfile::InitializeFileProfile, 10, 12, 13},
        {&CObjectPropertyProfile::InitializeMultiStateInputProfile, 13, 21, kNone},
        {&CObjectPropertyProfile::InitializeMultiStateOutputProfile, 14, 22, 85},
        {&CObjectPropertyProfile::InitializeMultiStateValueProfile, 19, 22, 85},
        {&CObjectPropertyProfile::InitializeAccumulatorProfile, 23, 31, kNone},
        {&CObjectPropertyProfile::InitializeBitstringValueProfile, 39, 22, kNone},
        {&CObjectPropertyProfile::InitializeCharacterstringValueProfile, 40, 21, kNone},
        {&CObjectPropertyProfile::InitializeIntegerValueProfile, 45, 25, kNone},
        {&CObjectPropertyProfile::InitializePositiveIntegerValueProfile, 48, 25, kNone},
    };
    for (const Case& c : cases) {
        CObjectPropertyProfile profile;
        (profile.*c.initialise)(kFacadeDefaults);
        // Calling an initialiser directly also marks its type as loaded, so a later
        // LoadObjectPropertyProfile for that type changes nothing.
        ASSERT_TRUE(profile.IsObjectProfileLoaded(c.type)) << c.type;
        EXPECT_EQ(profile.GetObjectPropertyProfile(c.type)->size(), c.rows) << c.type;
        // Checks both directions at once: the named property must be writable and each other row
        // must not be.
        for (const auto& row : *profile.GetObjectPropertyProfile(c.type))
            EXPECT_EQ(row.second.writable != 0, row.first == c.writable)
                << c.type << " " << row.first;
        // Loading through the type picks the same rows.
        CObjectPropertyProfile loaded;
        loaded.LoadObjectPropertyProfile(c.type, kFacadeDefaults);
        EXPECT_EQ(loaded.GetObjectPropertyProfile(c.type)->size(), c.rows) << c.type;
        // Looks at a type the initialiser should not have touched: type 1 when the case is type 0,
        // and type 0 otherwise.
        EXPECT_EQ(profile.IsObjectProfileLoaded(c.type == 0 ? 1 : 0), false);
    }
}

// The types lie below, between and above those with their own profile, for example 41 between 40
// and 45. Each must count as loaded, so the fallback is stored under the type asked for.
TEST(PropertyProfile, TypesWithoutProfileGetTheDefaultRows) {
    for (unsigned short type : {6, 7, 9, 17, 20, 30, 31, 41, 1023}) {
        CObjectPropertyProfile profile;
        profile.LoadObjectPropertyProfile(type, kFacadeDefaults);
        ASSERT_TRUE(profile.IsObjectProfileLoaded(type));
        EXPECT_EQ(Enabled(profile, type, true), (std::vector<unsigned>{75, 77, 79})) << type;
        EXPECT_EQ(profile.GetObjectPropertyProfile(type)->size(), 3u) << type;
        EXPECT_EQ(profile.GetPropertyDatatype(type, 75), 12);
        EXPECT_EQ(profile.GetPropertyDatatype(type, 77), 7);
        EXPECT_EQ(profile.GetPropertyDatatype(type, 79), 9);
        // Property 85 has no row in the default profile, and a missing row reads as disabled.
        EXPECT_FALSE(profile.GetPropertyEnabled(type, 85)) << type;
    }
    CObjectPropertyProfile profile;
    // Called by name, the default initialiser does not check whether the type has a profile of its
    // own: type 2 gets 3 rows here, where its own profile has 24.
    profile.InitializeDefaultProfile(2, {});
    EXPECT_EQ(profile.GetObjectPropertyProfile(2)->size(), 3u);
}

// Reading must not insert rows, since a type is taken as loaded once it has an entry and a stray
// one would block its real load.
TEST(PropertyProfile, LookupsCreateNothing) {
    CObjectPropertyProfile profile;
    profile.LoadObjectPropertyProfile(2, kFacadeDefaults);
    // Taken before the lookups so that the same number can be compared after them and again after
    // the setters.
    const size_t rows = profile.GetObjectPropertyProfile(2)->size();
    // A missing row of a loaded type and a type that is not loaded.
    for (unsigned type : {2u, 3u, 70000u}) {
        EXPECT_FALSE(profile.GetPropertyEnabled(type, 400));
        EXPECT_FALSE(profile.GetPropertyRequired(type, 400));
        EXPECT_FALSE(profile.GetPropertyWritable(type, 400));
        // 0 is also a real datatype, as for property 152 of type 8, so it does not prove that a
        // row is missing. The null from GetPropertyProfile does.
        EXPECT_EQ(profile.GetPropertyDatatype(type, 400), 0);
        EXPECT_EQ(profile.GetPropertyProfile(type, 400), nullptr);
    }
    EXPECT_EQ(profile.GetObjectPropertyProfile(2)->size(), rows);
    EXPECT_FALSE(profile.IsObjectProfileLoaded(3));
    EXPECT_EQ(profile.GetObjectPropertyProfile(3), nullptr);
    // Setters that may not add rows add none.
    profile.SetWritable(2, 400, true);
    profile.SetDatatype(2, 401, 7);
    EXPECT_EQ(profile.GetObjectPropertyProfile(2)->size(), rows);
}

// Setters work on loaded types only, so a caller has to load the type before adjusting it. Calls
// made too early are dropped and not applied at load time.
TEST(PropertyProfile, SettersOnLoadedTypesOnly) {
    CObjectPropertyProfile profile;
    profile.LoadObjectPropertyProfile(0, {});
    // Unloaded type: nothing, and the type stays unloaded.
    profile.SetEnabled(5, 28, true);
    profile.SetRequired(5, 28, true);
    profile.SetWritable(5, 28, true);
    profile.SetDatatype(5, 28, 254);
    EXPECT_FALSE(profile.IsObjectProfileLoaded(5));
    // A later load writes the table rows.
    profile.LoadObjectPropertyProfile(5, {});
    // The values come from the table and not from the earlier calls, which had asked for true and
    // datatype 254.
    EXPECT_FALSE(profile.GetPropertyEnabled(5, 28));
    EXPECT_FALSE(profile.GetPropertyRequired(5, 28));
    EXPECT_FALSE(profile.GetPropertyWritable(5, 28));
    EXPECT_EQ(profile.GetPropertyDatatype(5, 28), 7);

    // SetEnabled and SetRequired add a missing row with all fields 0.
    profile.SetEnabled(0, 500, true);
    const CPropertyProfile* added = profile.GetPropertyProfile(0, 500);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->enabled, 1);
    EXPECT_EQ(added->required, 0);
    EXPECT_EQ(added->writable, 0);
    EXPECT_EQ(added->datatype, 0);
    // Adds the row through the other setter. Required and enabled are independent, so the new row
    // is required but stays disabled.
    profile.SetRequired(0, 501, true);
    ASSERT_NE(profile.GetPropertyProfile(0, 501), nullptr);
    EXPECT_FALSE(profile.GetPropertyEnabled(0, 501));
    EXPECT_TRUE(profile.GetPropertyRequired(0, 501));

    // Existing rows: each setter changes its field only.
    profile.SetEnabled(0, 28, true);
    profile.SetWritable(0, 28, true);
    profile.SetDatatype(0, 28, 254);
    profile.SetRequired(0, 117, false);
    EXPECT_TRUE(profile.GetPropertyEnabled(0, 28));
    EXPECT_TRUE(profile.GetPropertyWritable(0, 28));
    EXPECT_EQ(profile.GetPropertyDatatype(0, 28), 254);
    // SetRequired was called for 117 and not for 28, so this shows that the other three setters
    // left the required field alone.
    EXPECT_FALSE(profile.GetPropertyRequired(0, 28));
    EXPECT_TRUE(profile.GetPropertyEnabled(0, 117));
    EXPECT_FALSE(profile.GetPropertyRequired(0, 117));
    // Disabling does not clear the required field, so a row can be required and disabled at once.
    // The Enabled helper therefore tests both when asked for required properties.
    profile.SetEnabled(0, 85, false);
    EXPECT_FALSE(profile.GetPropertyEnabled(0, 85));
    EXPECT_TRUE(profile.GetPropertyRequired(0, 85));
}

TEST(PropertyProfile, RowSetTakesRequiredDatatypeEnabledWritable) {
    CPropertyProfile row;
    // A new row starts with its fields at 0, the same state that rows added by SetEnabled and
    // SetRequired show apart from the field being set.
    EXPECT_EQ(row.enabled + row.required + row.writable + row.datatype, 0);
    // The arguments are required, datatype, enabled, writable, which is not the order of the
    // setters above. The last two are neighbouring flags that are easy to swap, so they get
    // different values here.
    row.Set(true, 9, false, true);
    EXPECT_EQ(row.required, 1);
    EXPECT_EQ(row.datatype, 9);
    EXPECT_EQ(row.enabled, 0);
    EXPECT_EQ(row.writable, 1);
}

}  // namespace
