// Lookups over the enumeration name tables (see enum_table.h).
#include "codec/enum_table.h"

#include <cstring>

#include "codec/text_writer.h"

namespace DVKBACnetAPI {
namespace enumtab {

// Turns numbers into names and names into numbers by walking constant row arrays up to the row
// whose name is null. The three writers find their row through FindRowByValue and differ in what
// they write when there is none: a fixed text, a text with the number, or, for object types, a
// prefix that depends on the range. The two name lookups walk the rows themselves, one accepting a
// name inside longer text, the other only an equal one. No state is kept between calls, so they
// need no order.
const char kUnknownValueText[] = "Not an ASHRAE defined value";
const char kUnknownValueNumberText[] = "Not an ASHRAE defined value (%d)";
const char kUnknownBitText[] = "unknown";
const char kReservedObjectTypeText[] = "ashrae_reserved_object_type";
const char kProprietaryObjectTypeText[] = "proprietary_object_type";

namespace {

// ANSI/ASHRAE 135 reserves the object types below this one for the standard.
const unsigned int kFirstProprietaryObjectType = 128;

}  // namespace

// The rows need not be sorted by value. If a value appears twice, the earlier row supplies the
// name. A table without its null-name row would be read past its end.
const EnumRow* FindRowByValue(const EnumRow* rows, unsigned int value) {
    for (const EnumRow* row = rows; row->name != nullptr; ++row)
        if (row->value == value) return row;
    return nullptr;
}

unsigned WriteValueName(const EnumRow* rows, unsigned int value, char* buffer, unsigned int size,
                        bool withNumber) {
    if (buffer == nullptr || size == 0) return 0;
    TextWriter out(buffer, size);
    const EnumRow* row = FindRowByValue(rows, value);
    if (row != nullptr)
        out.Printf("%s", row->name);
    else if (withNumber)
        out.Printf(kUnknownValueNumberText, static_cast<int>(value));
    else
        out.Printf("%s", kUnknownValueText);
    return out.Result();
}

// The row name is searched for in the text, not the other way round, so row order matters: a row
// "open" placed before "open_wait" also wins for the text "open_wait".
unsigned int FindValueBySubstring(const EnumRow* rows, const char* text, unsigned int fallback) {
    if (text == nullptr) return fallback;
    for (const EnumRow* row = rows; row->name != nullptr; ++row)
        if (std::strstr(text, row->name) != nullptr) return row->value;
    return fallback;
}

// The target is written only on a match, so a caller can preset a default and keep it when the
// result is false.
bool FindValueExact(const EnumRow* rows, const char* text, unsigned int* value) {
    if (text == nullptr) return false;
    for (const EnumRow* row = rows; row->name != nullptr; ++row) {
        if (std::strcmp(text, row->name) == 0) {
            *value = row->value;
            return true;
        }
    }
    return false;
}

unsigned WriteBitName(const EnumRow* rows, unsigned int bit, char* buffer, unsigned int size) {
    if (buffer == nullptr || size == 0) return 0;
    TextWriter out(buffer, size);
    const EnumRow* row = FindRowByValue(rows, bit);
    if (row == nullptr) return out.Printf("%s", kUnknownBitText).Result();
    unsigned n = out.Printf("%s", row->name).Result();
    // Adding 1 counts the NUL, but a name that did not fit must stay 0. A six-letter name returns
    // 7, the same as "unknown" does, so the length does not tell whether the bit had a row.
    return n > 0 ? n + 1 : 0;
}

unsigned WriteObjectTypeName(unsigned int value, char* buffer, unsigned int size) {
    if (buffer == nullptr || size == 0) return 0;
    // A row takes precedence over the ranges; the split at 128 applies only to types without one.
    // Unnamed 127 gets the reserved prefix and "_127", unnamed 128 the proprietary prefix and
    // "_128".
    if (FindRowByValue(kObjectTypeRows, value) != nullptr)
        return WriteValueName(kObjectTypeRows, value, buffer, size, false);
    TextWriter out(buffer, size);
    const char* form =
        value < kFirstProprietaryObjectType ? kReservedObjectTypeText : kProprietaryObjectTypeText;
    return out.Printf("%s_%d", form, static_cast<int>(value)).Result();
}

unsigned int RowCount(const EnumRow* rows) {
    unsigned int n = 0;
    while (rows[n].name != nullptr) ++n;
    // The closing row is not counted, so the result is also the index of that row.
    return n;
}

}  // namespace enumtab
}  // namespace DVKBACnetAPI
