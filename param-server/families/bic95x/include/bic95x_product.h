/*
 * bic95x_product.h - product data of the 95x controller family: the command
 * words the controller requires in its lockout-reset registers and the pump
 * demand patterns of its two nine-register pump blocks.
 *
 * The tables are generated from data/bic95x_product.tsv into
 * bic95x_product_gen.cpp (library kest_family_bic95x). The simulated
 * controller keeps its own word and patterns (fixtures/bic-sim/data/), so
 * a wrong row here fails the family's tests. Constant data; any thread.
 */
#ifndef KEST_FAMILIES_BIC95X_PRODUCT_H
#define KEST_FAMILIES_BIC95X_PRODUCT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BIC95X_PUMP_WORDS 9
#define BIC95X_BOILER_PUMP_PATTERN_COUNT 3
#define BIC95X_SYSTEM_PUMP_PATTERN_COUNT 6

typedef enum { BIC95X_WORD_LOCKOUT_RESET } bic95x_word_role_t;

/* A command word: the value the controller requires in reg for role. */
typedef struct {
    bic95x_word_role_t role;
    uint16_t reg;
    uint16_t value;
} bic95x_word_t;

/* A pump pattern: the mode it reads as and its nine words, first register
 * first. */
typedef struct {
    int mode;
    uint16_t words[BIC95X_PUMP_WORDS];
} bic95x_pump_pattern_t;

extern const bic95x_word_t bic95x_words[];
extern const size_t bic95x_word_count;

/* Off, On No Changes 1, On No Changes 2 (registers 5698-5706). */
extern const bic95x_pump_pattern_t
    bic95x_boiler_pump_mode_patterns[BIC95X_BOILER_PUMP_PATTERN_COUNT];
/* Always Off, On Demand, On Demand - HW Zone On, On Demand - HW Zone Off,
 * Always On, Always On - HW Zone Off (registers 5707-5715). */
extern const bic95x_pump_pattern_t
    bic95x_system_pump_mode_patterns[BIC95X_SYSTEM_PUMP_PATTERN_COUNT];

/* The value the controller requires at reg for role; 0 when no row has it. */
uint16_t bic95x_word_value(bic95x_word_role_t role, uint16_t reg);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FAMILIES_BIC95X_PRODUCT_H */
