/*
 * encoders.h - batch-push encoders and cascade member size codes.
 *
 * An encoder (param_encode_fn_t) turns a parameter's current value into the
 * one 16-bit word that the batch-push report carries for it; the family list
 * builders attach one next to each batch-push id. The encoders here need
 * nothing but the value and the parameter's type; the two that read a kind's
 * own table live with the kinds (param_kinds.h). A value that does not fit
 * the word (-32768 .. 65535, signed or unsigned reading), or a float that is
 * not finite, is refused with PARAM_ERR_OUT_OF_RANGE before any conversion.
 *
 * The size codes are the one-byte cascade member sizes that the 938, 939 and
 * 95x controllers keep: codes 1..127 form the first series, 128..255 the
 * second (condensing members), 0 means no member. Sizes are in thousands of
 * BTU per hour.
 *
 * Stateless; callable from any thread.
 */
#ifndef KEST_ENCODERS_H
#define KEST_ENCODERS_H

#include <stddef.h>
#include <stdint.h>

#include "param.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Encoders ------------------------------------------------------------ */

/* integer: the value; float: truncated toward zero; boolean: 0 or 1. */
param_error_t encode_direct(const param_t *param, param_value_t value, uint16_t *out);
/* temperature: C * 9 / 5 + 32; temperature-diff: C * 9 / 5; halves away from zero. */
param_error_t encode_temp_F(const param_t *param, param_value_t value, uint16_t *out);
/* value / divisor: integers truncated and taken unsigned (negative gives 0),
 * floats rounded halves away from zero and taken signed (two's complement). */
param_error_t encode_scale_10(const param_t *param, param_value_t value, uint16_t *out);
param_error_t encode_scale_0_1(const param_t *param, param_value_t value, uint16_t *out);
param_error_t encode_scale_0_01(const param_t *param, param_value_t value, uint16_t *out);
param_error_t encode_scale_0_001(const param_t *param, param_value_t value, uint16_t *out);
param_error_t encode_scale_1000(const param_t *param, param_value_t value, uint16_t *out);
/* float only: rounded halves away from zero, unsigned (negative gives 0). */
param_error_t encode_round(const param_t *param, param_value_t value, uint16_t *out);
/* Code of the row whose text equals the value ignoring case; no match gives
 * 0xFFFF and success. */
param_error_t encode_custom_string_lookup(const param_t *param, param_value_t value,
                                          const string_lookup_t *table, size_t row_count,
                                          uint16_t *out);
/* encode_custom_string_lookup over the parameter's own push_table (the
 * batch-push codes its row gave it, which differ from the register codes). */
param_error_t encode_push_table(const param_t *param, param_value_t value, uint16_t *out);
/* encode_string_lookup and encode_bit_string read the tables of particular
 * kinds, so they are declared with the kinds in param_kinds.h. */

/* ---- Cascade size codes ------------------------------------------------------ */

/* Size code of a size in thousands; series 1 selects the first series, any
 * other value the second. A size that is not a number gives 0. */
uint8_t get_byte_for_size(float size, int series);
/* The size of a code times 1000; 0 for code 0. */
int32_t get_size_for_byte(uint8_t code);
/* 1 when the code names a member (not 0). */
int size_byte_is_valid(uint8_t code);

#ifdef __cplusplus
}
#endif

#endif /* KEST_ENCODERS_H */
