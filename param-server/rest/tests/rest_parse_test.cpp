// Tests of the REST body and header parsers: register numbers, header
// attributes and the bodies each parser refuses.
#include "rest_parse.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// value is compared only when status is REGISTER_TEXT_OK; the 0 in the other rows is a filler.
struct RegisterText {
    const char *text;
    register_text_status_t status;
    uint32_t value;
};

// Fixes the line between the two refusals: text that is no number is malformed, while a proper
// number below 0 or above 65535 is out of range. It also holds 65535 and 65536 against each other
// in both notations, and shows that "017" is decimal 17, not octal 15.
TEST(RestParse, RegisterNumbersAreSignedWholeDecimalOrHex) {
    const RegisterText cases[] = {
        {"16", REGISTER_TEXT_OK, 16},
        {"0x10", REGISTER_TEXT_OK, 16},
        {"0X1f", REGISTER_TEXT_OK, 31},
        {"017", REGISTER_TEXT_OK, 17},
        {"0", REGISTER_TEXT_OK, 0},
        {"65535", REGISTER_TEXT_OK, 65535},
        {"0xFFFF", REGISTER_TEXT_OK, 65535},
        {"65536", REGISTER_TEXT_OUT_OF_RANGE, 0},
        {"0x10000", REGISTER_TEXT_OUT_OF_RANGE, 0},
        {"99999999999999999999999", REGISTER_TEXT_OUT_OF_RANGE, 0},
        {"", REGISTER_TEXT_MALFORMED, 0},
        {"abc", REGISTER_TEXT_MALFORMED, 0},
        {"12abc", REGISTER_TEXT_MALFORMED, 0},
        {"0x", REGISTER_TEXT_MALFORMED, 0},
        {"0x1g", REGISTER_TEXT_MALFORMED, 0},
        // A sign makes a number as strtol reads it; below zero it is out of range.
        {"-5", REGISTER_TEXT_OUT_OF_RANGE, 0},
        {"-0x10", REGISTER_TEXT_OUT_OF_RANGE, 0},
        {"-0", REGISTER_TEXT_OK, 0},
        {"+5", REGISTER_TEXT_OK, 5},
        {"-", REGISTER_TEXT_MALFORMED, 0},
        {"--5", REGISTER_TEXT_MALFORMED, 0},
        {"+-5", REGISTER_TEXT_MALFORMED, 0},
        {"- 5", REGISTER_TEXT_MALFORMED, 0},
        {" 5", REGISTER_TEXT_MALFORMED, 0},
        {"5 ", REGISTER_TEXT_MALFORMED, 0},
        {"1e3", REGISTER_TEXT_MALFORMED, 0},
    };
    for (const RegisterText &c : cases) {
        // Preset to a number that is in no row, so a parser that returned OK without storing its
        // result would fail the comparison.
        uint32_t value = 12345;
        EXPECT_EQ(c.status, parse_register_number(c.text, &value)) << "'" << c.text << "'";
        if (c.status == REGISTER_TEXT_OK) {
            EXPECT_EQ(c.value, value) << c.text;
        }
    }
}

// Covers whole-name matching (a longer name ending in the wanted one is absent), case, quoting
// with escapes, and the difference between an attribute with an empty value, which gives "", and
// one without '=', which gives nullptr.
TEST(RestParse, HeaderAttributes) {
    const struct {
        const char *header;
        const char *value;  // nullptr: absent
    } cases[] = {
        {"prop-push-version=2", "2"},
        {"a=1, prop-push-version=2", "2"},
        {"a=1 prop-push-version=\"2\"", "2"},
        {"prop-push-version=\"2 \\\"x\\\"\",b=3", "2 \"x\""},
        {"prop-push-version=20", "20"},
        {"xprop-push-version=2", nullptr},
        {"prop-push-version", nullptr},
        {"a=prop-push-version=2", nullptr},
        {"PROP-PUSH-VERSION=2", nullptr},
        {"prop-push-version=", ""},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        char *value = http_header_attribute(c.header, "prop-push-version");
        if (c.value == nullptr) {
            EXPECT_EQ(nullptr, value) << c.header;
        } else {
            // EXPECT_STREQ accepts a null pointer and reports a mismatch, so a missing attribute
            // fails the row without a crash.
            EXPECT_STREQ(c.value, value) << c.header;
        }
        // Each found value is a fresh heap text; free takes the nullptr of the absent rows as
        // well.
        free(value);
    }
    EXPECT_EQ(nullptr, http_header_attribute(nullptr, "prop-push-version"));
}

TEST(RestParse, SetListItemsKeepTypeAndExactBodyLength) {
    // Only the given length counts: the trailing text is not part of it.
    const std::string body = R"([{"name":"a","value":true},{"name":"b","value":-7},)"
                             R"({"name":"c","value":2.5},{"name":"d","value":"x\u00e9"},)"
                             R"({"name":"e","value":3000000000,"extra":[1]}]garbage)";
    // The 7 characters taken off are "garbage", leaving a body that ends at the closing bracket.
    param_value_model_t **list = parse_set_parameters(body.data(), body.size() - 7);
    // An ASSERT, not an EXPECT, because the lines below dereference the list.
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(VALUE_TYPE_BOOLEAN, list[0]->value_type);
    EXPECT_TRUE(list[0]->value.bool_value);
    EXPECT_EQ(VALUE_TYPE_INTEGER, list[1]->value_type);
    EXPECT_EQ(-7, list[1]->value.int_value);
    EXPECT_EQ(VALUE_TYPE_FLOAT, list[2]->value_type);
    // 2.5 has an exact binary form, so comparing floats for equality is sound here.
    EXPECT_EQ(2.5f, list[2]->value.float_value);
    EXPECT_EQ(VALUE_TYPE_STRING, list[3]->value_type);
    EXPECT_STREQ("x\xc3\xa9", list[3]->value.string_value);
    // 3000000000 is above 2147483647, the largest 32-bit signed integer, and is expected as a
    // float. 3e9 is exactly representable as a float, so the next comparison can be exact. The
    // extra member of this item is ignored.
    EXPECT_EQ(VALUE_TYPE_FLOAT, list[4]->value_type);
    EXPECT_EQ(3e9f, list[4]->value.float_value);
    EXPECT_EQ(nullptr, list[5]);
    set_list_free(list);
    // The same text at its full length now includes the trailing letters and is refused as a
    // whole.
    EXPECT_EQ(nullptr, parse_set_parameters(body.data(), body.size()));
    // The body is 28 characters long. 1e300 fits a double but is beyond the float range of about
    // 3.4e38, so the stored value is infinite and the item is not refused.
    param_value_model_t **huge = parse_set_parameters(R"([{"name":"f","value":1e300}])", 28);
    ASSERT_NE(nullptr, huge);
    EXPECT_TRUE(isinf(huge[0]->value.float_value));
    set_list_free(huge);
}

TEST(RestParse, RefusedBodies) {
    // Each body breaks one rule: empty or cut-off text, no items, a root that is no array, an
    // element that is no object, a missing member, or a name or value of the wrong type. The row
    // with a good item followed by 2 shows that one bad element refuses the entire list.
    const char *set_lists[] = {
        "",
        "[]",
        "{}",
        "[1]",
        "[{\"name\":\"a\"}]",
        "[{\"value\":1}]",
        "[{\"name\":1,\"value\":1}]",
        "[{\"name\":\"a\",\"value\":null}]",
        "[{\"name\":\"a\",\"value\":[1]}]",
        "[{\"name\":\"a\",\"value\":{}}]",
        "[{\"name\":\"a\",\"value\":1},2]",
        "[{\"name\":\"a\",\"value\":1}",
        "nul",
    };
    for (const char *body : set_lists) {
        EXPECT_EQ(nullptr, parse_set_parameters(body, strlen(body))) << body;
    }
    // The register must be a text and the value a whole number, so 16 as a number, 1.5 and "1" are
    // refused.
    const char *register_lists[] = {
        "[]",
        "[{\"register\":16,\"value\":1}]",
        "[{\"register\":\"16\",\"value\":1.5}]",
        "[{\"register\":\"16\",\"value\":\"1\"}]",
        "[{\"register\":\"16\"}]",
        "{}",
    };
    for (const char *body : register_lists) {
        EXPECT_EQ(nullptr, parse_set_registers(body, strlen(body))) << body;
    }
    // A wrong root, a missing timestamp, a text that is a number, and an object without its
    // closing brace.
    const char *notes[] = {
        "[]",
        "{\"user\":\"u\",\"text\":\"t\"}",
        "{\"user\":\"u\",\"text\":1,\"timestamp\":\"x\"}",
        "\"u\"",
        "{\"user\":\"u\",\"text\":\"t\",\"timestamp\":\"x\"",
    };
    for (const char *body : notes) {
        EXPECT_EQ(nullptr, parse_service_note(body, strlen(body))) << body;
    }
    // A value above 65535 passes the parser, as the range is checked only when the item is
    // written. The register text comes back as sent, not turned into 16.
    const char *good = R"([{"register":"0x10","value":70000}])";
    register_value_model_t **items = parse_set_registers(good, strlen(good));
    ASSERT_NE(nullptr, items);
    EXPECT_STREQ("0x10", items[0]->reg);
    EXPECT_EQ(70000, items[0]->value);
    register_list_free(items);
}

}  // namespace
