/*
 * encoders.cpp - batch-push encoders and cascade member size codes (see
 * encoders.h).
 *
 * Every encoder computes an integer, refuses it when it does not fit the
 * 16-bit word (or when the float it came from is not finite) and hands out
 * its low 16 bits. encode_push_table reads the code table that the
 * parameter's row hung on it. The size-code conversions walk two small
 * range tables, one per direction.
 */
#include "encoders.h"

#include <math.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

namespace {

// A word holds -32768 .. 65535: negatives travel as two's complement.
constexpr double kWordMin = -32768.0;
constexpr double kWordMax = 65535.0;

// Both ends are inclusive, and a NaN fails the comparisons and so is refused. Float callers
// truncate or round first, so the test sees the whole number that would be sent: encode_direct
// takes 65535.9 as 65535, while encode_round turns 65535.5 into 65536 and refuses it.
bool fits_word(double value) { return value >= kWordMin && value <= kWordMax; }

// Logs and hands back the error in one step, so callers can return the result directly. They leave
// *out untouched on this path, so the word means something only together with PARAM_ERR_NONE.
param_error_t out_of_range(const char *func, const param_t *param) {
    log_message(LOG_ERR, "%s: Value out of range for parameter '%s'", func, param->name);
    return PARAM_ERR_OUT_OF_RANGE;
}

param_error_t unsupported(const char *func, const param_t *param) {
    log_message(LOG_ERR, "%s: Unsupported parameter type for '%s': %s", func, param->name,
                param_get_type_name(param->type));
    return PARAM_ERR_WRONG_TYPE;
}

// Has to run before anything else in an encoder, because the later error paths read param->name
// for their log lines. True means the caller must stop.
bool null_args(const char *func, const param_t *param, const uint16_t *out) {
    if (param == NULL || out == NULL) {
        log_message(LOG_ERR, "%s: param is NULL", func);
        return true;
    }
    return false;
}

// Stores a whole number that has passed the range check.
param_error_t put_word(double whole, uint16_t *out) {
    *out = static_cast<uint16_t>(static_cast<int32_t>(whole) & 0xFFFF);
    return PARAM_ERR_NONE;
}

// One row serves both integer and float values. The integer path divides in double precision
// whatever the flag says; single_precision steers the float path alone.
struct scale_row {
    double divisor;
    bool single_precision;  // float quotient in single precision throughout
};

// ÷10 and ÷1000 divide in single precision; the fractional divisors divide
// in double precision and narrow the quotient to single precision.
const scale_row kScale10 = {10.0, true};
// A divisor below one enlarges the value: 2.5 over 0.1 becomes 25. The 16-bit limit is then
// reached early, at about 65.5 for the 0.001 row.
const scale_row kScale0_1 = {0.1, false};
const scale_row kScale0_01 = {0.01, false};
const scale_row kScale0_001 = {0.001, false};
const scale_row kScale1000 = {1000.0, true};

// Shared body of the encode_scale_* wrappers. The value type changes the result: with kScale10, 25
// gives 2 as an integer (truncated) but 3 as a float (rounded), and -25 gives 0 as an integer but
// -3 as a float. Log lines carry the name encode_scale, so the parameter name is what identifies
// the failing row.
param_error_t encode_scale(const param_t *param, param_value_t value, const scale_row &row,
                           uint16_t *out) {
    if (null_args(__func__, param, out)) {
        return PARAM_ERR_INVALID_ARG;
    }
    switch (param_get_value_type(param)) {
        case VALUE_TYPE_INTEGER: {
            // Unsigned reading: a negative quotient gives 0.
            double quotient = trunc(static_cast<double>(value.int_value) / row.divisor);
            // Comes before the range check, so even a quotient below -32768 is sent as 0 instead
            // of being refused.
            if (quotient < 0.0) {
                quotient = 0.0;
            }
            if (!fits_word(quotient)) {
                return out_of_range(__func__, param);
            }
            return put_word(quotient, out);
        }
        case VALUE_TYPE_FLOAT: {
            if (!isfinite(value.float_value)) {
                return out_of_range(__func__, param);
            }
            // The precision can decide on which side of a half the quotient lands, and with it the
            // word sent, so changing the flag of a row may shift results by one.
            float quotient =
                row.single_precision
                    ? value.float_value / static_cast<float>(row.divisor)
                    : static_cast<float>(static_cast<double>(value.float_value) / row.divisor);
            double whole = roundf(quotient);  // halves away from zero
            if (!fits_word(whole)) {
                return out_of_range(__func__, param);
            }
            // Negative floats are kept here: -25.0 over 10 is -2.5, rounds to -3 and goes out as
            // 0xFFFD, the same word as 65533. The receiver has to know which reading applies.
            return put_word(whole, out);
        }
        default:
            return unsupported(__func__, param);
    }
}

}  // namespace

/* ---- Encoders ------------------------------------------------------------ */

extern "C" param_error_t encode_direct(const param_t *param, param_value_t value, uint16_t *out) {
    if (null_args(__func__, param, out)) {
        return PARAM_ERR_INVALID_ARG;
    }
    switch (param_get_value_type(param)) {
        case VALUE_TYPE_INTEGER:
            if (!fits_word(value.int_value)) {
                return out_of_range(__func__, param);
            }
            return put_word(value.int_value, out);
        case VALUE_TYPE_FLOAT: {
            if (!isfinite(value.float_value)) {
                return out_of_range(__func__, param);
            }
            // Drops the fraction instead of rounding: 2.9 is sent as 2, and -2.9 as -2, which is
            // 0xFFFE.
            double whole = trunc(static_cast<double>(value.float_value));
            if (!fits_word(whole)) {
                return out_of_range(__func__, param);
            }
            return put_word(whole, out);
        }
        case VALUE_TYPE_BOOLEAN:
            *out = value.bool_value ? 1 : 0;
            return PARAM_ERR_NONE;
        default:
            return unsupported(__func__, param);
    }
}

// Chooses by param->type, not by value type, and then reads float_value, so both temperature types
// must carry a float.
extern "C" param_error_t encode_temp_F(const param_t *param, param_value_t value, uint16_t *out) {
    if (null_args(__func__, param, out)) {
        return PARAM_ERR_INVALID_ARG;
    }
    double offset;
    if (param->type == PARAM_TYPE_TEMPERATURE) {
        // An absolute Celsius reading needs the 32 degree shift, a difference only the 9/5 factor:
        // 20 becomes 68 as a temperature but 36 as a difference.
        offset = 32.0;
    } else if (param->type == PARAM_TYPE_TEMPERATURE_DIFF) {
        offset = 0.0;
    } else {
        return unsupported(__func__, param);
    }
    if (!isfinite(value.float_value)) {
        return out_of_range(__func__, param);
    }
    double whole = round(static_cast<double>(value.float_value) * 9.0 / 5.0 + offset);
    if (!fits_word(whole)) {
        return out_of_range(__func__, param);
    }
    return put_word(whole, out);
}

extern "C" param_error_t encode_scale_10(const param_t *param, param_value_t value, uint16_t *out) {
    return encode_scale(param, value, kScale10, out);
}

extern "C" param_error_t encode_scale_0_1(const param_t *param, param_value_t value,
                                          uint16_t *out) {
    return encode_scale(param, value, kScale0_1, out);
}

extern "C" param_error_t encode_scale_0_01(const param_t *param, param_value_t value,
                                           uint16_t *out) {
    return encode_scale(param, value, kScale0_01, out);
}

extern "C" param_error_t encode_scale_0_001(const param_t *param, param_value_t value,
                                            uint16_t *out) {
    return encode_scale(param, value, kScale0_001, out);
}

extern "C" param_error_t encode_scale_1000(const param_t *param, param_value_t value,
                                           uint16_t *out) {
    return encode_scale(param, value, kScale1000, out);
}

extern "C" param_error_t encode_round(const param_t *param, param_value_t value, uint16_t *out) {
    if (null_args(__func__, param, out)) {
        return PARAM_ERR_INVALID_ARG;
    }
    if (param_get_value_type(param) != VALUE_TYPE_FLOAT) {
        return PARAM_ERR_WRONG_TYPE;
    }
    if (!isfinite(value.float_value)) {
        return out_of_range(__func__, param);
    }
    double whole = roundf(value.float_value);
    // Tested ahead of the range check, so -40000.0 is sent as 0 and not refused; only values that
    // round above 65535 fail.
    if (whole < 0.0) {
        whole = 0.0;  // unsigned reading
    }
    if (!fits_word(whole)) {
        return out_of_range(__func__, param);
    }
    return put_word(whole, out);
}

// Finds the text in the table without regard to case; the first matching row wins, so order
// matters if texts repeat. A missing table, a null text or zero rows all end like an unknown text.
extern "C" param_error_t encode_custom_string_lookup(const param_t *param, param_value_t value,
                                                     const string_lookup_t *table, size_t row_count,
                                                     uint16_t *out) {
    if (null_args(__func__, param, out)) {
        return PARAM_ERR_INVALID_ARG;
    }
    if (param->type != PARAM_TYPE_TEXT) {
        log_message(LOG_ERR, "%s: parameter '%s' is not a string lookup param", __func__,
                    param->name);
        return PARAM_ERR_WRONG_TYPE;
    }
    const char *text = value.string_value;
    for (size_t i = 0; table != NULL && text != NULL && i < row_count; i++) {
        if (table[i].text != NULL && strcasecmp(table[i].text, text) == 0) {
            *out = table[i].code;
            return PARAM_ERR_NONE;
        }
    }
    // An unknown text still counts as success: the caller gets PARAM_ERR_NONE and the word 0xFFFF,
    // and only the log tells it from a row whose code is 0xFFFF.
    log_message(LOG_WARNING, "%s: Invalid lookup value for parameter '%s': '%s'.  Using 0xFFFF.",
                __func__, param->name, text != NULL ? text : "(null)");
    *out = 0xFFFF;
    return PARAM_ERR_NONE;
}

extern "C" param_error_t encode_push_table(const param_t *param, param_value_t value,
                                           uint16_t *out) {
    // The null tests only protect the reads of param made here; the callee then rejects a null
    // param and logs under its own name.
    return encode_custom_string_lookup(param, value, param != NULL ? param->push_table : NULL,
                                       param != NULL ? param->push_table_rows : 0, out);
}

/* ---- Cascade size codes ------------------------------------------------------ */

namespace {

// Size n (whole thousands) in first..last maps to (n - base) / step + code;
// step 0 means the row's code alone.
struct size_row {
    // Bounds are inclusive and compared with the size after its fraction is dropped, so one row
    // may end at 395 and the next start at 396 without a gap.
    int first;
    int last;
    int base;
    int step;
    int code;
};

// Covers every whole number from 55 to 5000 with codes 1 to 127. The short step 0 rows split the
// sizes between two step widths: 396 and 397 fall back to 69, the code of 395, while 398 and 399
// go up to 70, the code of 400.
const size_row kFirstSeries[] = {
    {55, 395, 50, 5, 0},         {396, 397, 0, 0, 69},   {398, 399, 0, 0, 70},
    {400, 950, 400, 50, 70},     {951, 969, 0, 0, 81},   {970, 989, 0, 0, 82},
    {990, 1440, 990, 50, 82},    {1441, 1469, 0, 0, 91}, {1470, 1499, 0, 0, 92},
    {1500, 5000, 1500, 100, 92},
};

// Starts at 50 and yields codes 128 to 255, so the two series never share a code and a code alone
// tells its series.
const size_row kSecondSeries[] = {
    {50, 395, 50, 5, 128},        {396, 397, 0, 0, 197},   {398, 399, 0, 0, 198},
    {400, 1450, 400, 50, 198},    {1451, 1474, 0, 0, 219}, {1475, 1499, 0, 0, 220},
    {1500, 5000, 1500, 100, 220},
};

// These limits must agree with the first and last rows of the tables, since a clamped size has to
// find a row.
constexpr float kFirstSeriesMin = 55.0f;
constexpr float kSecondSeriesMin = 50.0f;
constexpr float kSeriesMax = 5000.0f;

// Code c in first..last has the size (factor * c + offset) thousand.
struct code_row {
    int first;
    int last;
    int factor;
    int offset;
};

// Inverse of the two size tables, with contiguous rows over 0 to 255. Change them together: 2300
// encodes as (2300 - 1500) / 100 + 92 = 100, and code 100 decodes as 100 * 100 - 7700 = 2300.
const code_row kCodeSizes[] = {
    {0, 0, 0, 0},          {1, 69, 5, 50},      {70, 81, 50, -3100},   {82, 91, 50, -3110},
    {92, 127, 100, -7700}, {128, 197, 5, -590}, {198, 219, 50, -9500}, {220, 255, 100, -20500},
};

template <size_t N>
const size_row *find_size_row(const size_row (&rows)[N], int n) {
    for (const size_row &row : rows) {
        if (n >= row.first && n <= row.last) {
            return &row;
        }
    }
    return NULL;
}

}  // namespace

// Takes the size in thousands; a series other than 1 uses the second table. Sizes beyond the
// limits get the nearest end code, so infinity gives 127 or 255. A result of 0 means no code.
extern "C" uint8_t get_byte_for_size(float size, int series) {
    const bool first_series = series == 1;
    const float min = first_series ? kFirstSeriesMin : kSecondSeriesMin;
    // NaN would pass through both clamp comparisons unchanged, and converting it to int is
    // undefined.
    if (isnan(size)) {
        log_message(LOG_WARNING, "%s: Unexpected member size value %f.", __func__, (double)size);
        return 0;
    }
    // Clamped before the conversion, so the integer always holds the size.
    float clamped = size < min ? min : (size > kSeriesMax ? kSeriesMax : size);
    int n = static_cast<int>(clamped);
    const size_row *row =
        first_series ? find_size_row(kFirstSeries, n) : find_size_row(kSecondSeries, n);
    if (row == NULL) {
        log_message(LOG_WARNING, "%s: Unexpected member size value %f.", __func__, (double)size);
        return 0;
    }
    // Float division keeps the fraction for roundf to pick the nearer step: 58 gives 8 / 5 = 1.6
    // and code 2, where integer division would give 1. The input's own fraction is already gone,
    // so 57.9 counts as 57, gives 1.4 and gets code 1.
    float code = row->step == 0
                     ? static_cast<float>(row->code)
                     : static_cast<float>(n - row->base) / static_cast<float>(row->step) +
                           static_cast<float>(row->code);
    return static_cast<uint8_t>(static_cast<int>(roundf(code)) & 0xFF);
}

// Returns full units, not the thousands that get_byte_for_size takes. Sizes between steps do not
// survive the round trip: 62 encodes as 2, which comes back as 60000.
extern "C" int32_t get_size_for_byte(uint8_t code) {
    for (const code_row &row : kCodeSizes) {
        if (code >= row.first && code <= row.last) {
            return (row.factor * code + row.offset) * 1000;
        }
    }
    return 0;
}

// Zero is the one code without a size; 1 to 255 each decode to a nonzero size.
extern "C" int size_byte_is_valid(uint8_t code) { return code != 0 ? 1 : 0; }
