// Root classes, the error container's first-wins rule and the failure
// records' messages.
#include "codec/base.h"

#include <gtest/gtest.h>

#include "codec/application_datatypes.h"
#include "codec/bytes.h"
#include "codec/constructed/constructed.h"
#include "codec/enums/bit_names.h"
#include "codec/enums/enumerations.h"
#include "codec/error_container.h"
#include "codec/exceptions.h"
#include "codec/kpqutilities.h"
#include "codec/primitives/primitives.h"
#include "codec/tag.h"
#include "codec/xml.h"
#include "test_support.h"

using namespace DVKBACnetAPI;
using namespace codec_test;

namespace {

// Counts Reset calls (outside the object, which assignment copies), to
// show that assignment resets the target virtually.
int g_probeResets = 0;

// Minimal concrete type for testing the base class alone. The text and codec overrides are stubs
// returning 0, there only so that the class can be instantiated; Reset is the one override with
// behaviour.
class Probe : public BACnetDataTypesBase {
  public:
    // Counts first and then hands on to the base, which does the real work: without that call the
    // cleared flag, number and class checked at the end of the test would not come about.
    void Reset() override {
        ++g_probeResets;
        BACnetDataTypesBase::Reset();
    }
    unsigned GetXMLTagName(char*, unsigned) const override { return 0; }
    unsigned ToXML(char*, unsigned, const char*) const override { return 0; }
    unsigned short Decode(const unsigned char*, unsigned short) override { return 0; }
    unsigned short Encode(unsigned char*, unsigned short) override { return 0; }
};

TEST(CodecBase, CopyAndAssignment) {
    Probe a;
    EXPECT_FALSE(a.isValid());
    EXPECT_EQ(a.tagClass, BACnetAPDUTagClass::application);
    a.valid = true;
    a.tagNumber = 7;
    a.tagClass = BACnetAPDUTagClass::context;

    // The copy constructor has to carry over the valid flag as well as the tag, so three
    // non-default values were put into the source first.
    Probe copy(a);
    EXPECT_TRUE(copy.isValid());
    EXPECT_EQ(copy.tagNumber, 7);
    EXPECT_EQ(copy.tagClass, BACnetAPDUTagClass::context);

    Probe target;
    // Zeroed after the objects are built, so that the count covers the assignment alone.
    g_probeResets = 0;
    target = a;
    // One call shows that assignment went through the overridden Reset. The source's values are in
    // the target afterwards, so the reset comes before the copying; the other way round the flag
    // would read false.
    EXPECT_EQ(g_probeResets, 1);
    EXPECT_TRUE(target.isValid());
    EXPECT_EQ(target.tagNumber, 7);

    target.Reset();
    EXPECT_FALSE(target.isValid());
    EXPECT_EQ(target.tagNumber, 0);
    EXPECT_EQ(target.tagClass, BACnetAPDUTagClass::application);
}

class ErrorContainerTest : public CodecTest {};

// The setters return 1 when their record is stored and 0 when one is already held. Reject 4
// therefore survives the Abort, the second Reject and the Error that follow, whatever their kind,
// until Clear empties the container.
TEST_F(ErrorContainerTest, FirstRecordWinsUntilClear) {
    EXPECT_EQ(Held(), kNothing);
    EXPECT_EQ(g_GlobalErrorContainer.SetReject(4), 1);
    EXPECT_EQ(g_GlobalErrorContainer.SetAbort(0), 0);
    EXPECT_EQ(g_GlobalErrorContainer.SetReject(1), 0);
    EXPECT_EQ(g_GlobalErrorContainer.SetError(2, 40), 0);
    EXPECT_EQ(Held(), Reject(4));

    g_GlobalErrorContainer.Clear();
    EXPECT_EQ(Held(), kNothing);
    EXPECT_EQ(g_GlobalErrorContainer.SetAbort(4), 1);
    EXPECT_EQ(Held(), Abort(4));

    g_GlobalErrorContainer.Clear();
    EXPECT_EQ(g_GlobalErrorContainer.SetError(2, 40), 1);
    EXPECT_EQ(g_GlobalErrorContainer.kind, GlobalErrorContainer::kError);
    // The container holds its record through a base pointer, so the class and code are reached by
    // a cast. The null check is an ASSERT because the next lines dereference the result.
    auto* error = dynamic_cast<ExceptionBACnetError*>(g_GlobalErrorContainer.item);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->errorClass, 2u);
    EXPECT_EQ(error->errorCode, 40u);
}

TEST(FailureRecords, Messages) {
    EXPECT_EQ(ExceptionBACnetAbort(4).GetMessage(), "BACnetAbort: segmentation_not_supported");
    EXPECT_EQ(ExceptionBACnetReject(1).GetMessage(), "BACnetReject: buffer_overflow");
    EXPECT_EQ(ExceptionBACnetError(2, 40).GetMessage(),
              "Error Class: property, Error Code: write_access_denied");
    // A class without a name still yields its unknown-value text.
    const std::string unknown = ExceptionBACnetError(77, 40).GetMessage();
    // rfind with position 0 matches only at the start of the text, so this is a prefix test that
    // leaves the wording for the unknown class open.
    EXPECT_EQ(unknown.rfind("Error Class: ", 0), 0u);
    EXPECT_NE(unknown.find("Error Code: write_access_denied"), std::string::npos);
    // Reasons and error codes without a name print with their number.
    EXPECT_EQ(ExceptionBACnetAbort(77).GetMessage(),
              "BACnetAbort: Not an ASHRAE defined value (77)");
    EXPECT_EQ(ExceptionBACnetReject(77).GetMessage(),
              "BACnetReject: Not an ASHRAE defined value (77)");
    EXPECT_EQ(ExceptionBACnetError(2, 9999).GetMessage(),
              "Error Class: property, Error Code: Not an ASHRAE defined value (9999)");
}

}  // namespace
