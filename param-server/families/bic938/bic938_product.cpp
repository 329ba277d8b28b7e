/*
 * bic938_product.cpp - lookups over the generated BIC 938 product tables,
 * the limit-rule check and the table checksum (see bic938_product.h).
 */
#include "bic938_product.h"

#include <kestutil.h>

#include <vector>

extern "C" {

// Linear search that returns the first row matching the model, or NULL when none does.
const char *bic938_sample_id(int model) {
    for (size_t i = 0; i < bic938_id_row_count; i++) {
        if (bic938_id_rows[i].model == model) return bic938_id_rows[i].sample;
    }
    return NULL;
}

const bic938_rule_table_t *bic938_rule_table(int slow_index) {
    for (size_t i = 0; i < bic938_rule_table_count; i++) {
        if (bic938_rule_tables[i].slow_index == slow_index) return &bic938_rule_tables[i];
    }
    return NULL;
}

// The offset counts from the table's first register; for table 5 the write code counts it from the
// start of slow range 4. NULL means no such table or an offset past its rules.
const bic938_range_check_t *bic938_rule_at(int slow_index, uint32_t offset) {
    const bic938_rule_table_t *table = bic938_rule_table(slow_index);
    if (table == NULL || offset >= table->count) return NULL;
    return &table->rules[offset];
}

// Returns 1 when broken, 0 when kept and -1 for an unknown type, so a plain non-zero test takes -1
// as broken too.
int bic938_rule_broken(const bic938_range_check_t *rule, uint16_t v, bic938_cell_fn cell,
                       void *context) {
    if (rule->type == 0) return 0;
    if (rule->type > 8) return -1;
    // Types 5 to 8 repeat forms 1 to 4 with signed comparison: type 7 gives (7 - 1) % 4 + 1 = 3,
    // signed.
    unsigned form = (rule->type - 1) % 4 + 1;
    bool is_signed = rule->type > 4;
    uint32_t low = 0, high = 0;
    switch (form) {
        case 1:
            // Both bounds are packed in a: 0x00500014 gives low 20 and high 80, both inclusive.
            low = rule->a & 0xFFFF;
            high = rule->a >> 16;
            break;
        case 2:
            low = cell(context, rule->a);
            high = rule->b & 0xFFFF;
            break;
        case 3:
            low = rule->a & 0xFFFF;
            high = cell(context, rule->b);
            break;
        default:
            low = cell(context, rule->a);
            high = cell(context, rule->b);
            break;
    }
    if (is_signed) {
        // Narrowing to 16 bits first restores the sign: 0xFFF6 compares as -10, not 65526.
        int32_t sv = static_cast<int16_t>(v), sl = static_cast<int16_t>(low),
                sh = static_cast<int16_t>(high);
        return (sv < sl || sv > sh) ? 1 : 0;
    }
    return (v < (low & 0xFFFF) || v > (high & 0xFFFF)) ? 1 : 0;
}

uint16_t bic938_table_crc(const uint16_t *registers, size_t count) {
    std::vector<uint8_t> bytes;
    bytes.reserve(count * 2);
    for (size_t i = 0; i < count; i++) {
        // Low byte first, so 0x1234 is fed as 0x34, 0x12; swapping them would change the CRC.
        bytes.push_back(static_cast<uint8_t>(registers[i] & 0xFF));
        bytes.push_back(static_cast<uint8_t>(registers[i] >> 8));
    }
    return kest_modbus_crc16(bytes.data(), bytes.size());
}

}  // extern "C"
