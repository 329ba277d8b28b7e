/*
 * bic_dump.cpp - bic-dump: opens the controller link on a serial port, loads
 * the given register ranges at background priority and prints every register
 * as "0x%04X %5u 0x%04X" (address, value decimal, value hex).
 *
 *   bic-dump -b <tty> [-s slave] [-r baud] [-P N|E|O] [-t timeout_ms] FIRST-LAST ...
 *
 * FIRST and LAST are decimal or 0x-prefixed hex. Exits 1 with the error text
 * on any failure, 2 on a usage error.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bic.h"

namespace {

void usage() {
    fprintf(stderr,
            "usage: bic-dump -b <tty> [-s slave] [-r baud] [-P N|E|O] [-t timeout_ms] FIRST-LAST "
            "...\n");
}

// Base 0 lets strtoul read the 0x prefix. Empty text and trailing characters, as in "12x", are
// refused, and *out is then left unchanged.
bool parse_number(const char *text, unsigned long *out) {
    char *end = nullptr;
    unsigned long value = strtoul(text, &end, 0);
    if (end == text || *end != '\0') return false;
    *out = value;
    return true;
}

// Splits at the first dash: "0x10-0x1F" gives n = 4, head "0x10", then a = 16 and b = 31. The
// outputs are set only on success.
bool parse_range(const char *text, uint32_t *first, uint32_t *last) {
    const char *dash = strchr(text, '-');
    if (dash == nullptr) return false;
    char head[32];
    size_t n = static_cast<size_t>(dash - text);
    // An empty FIRST is refused, and so is one of 32 or more characters, since head must also hold
    // the terminating zero.
    if (n == 0 || n >= sizeof head) return false;
    memcpy(head, text, n);
    head[n] = '\0';
    unsigned long a = 0, b = 0;
    // With a <= b, the single check on b keeps both ends within 16 bits.
    if (!parse_number(head, &a) || !parse_number(dash + 1, &b) || a > b || b > 0xFFFF) return false;
    *first = static_cast<uint32_t>(a);
    *last = static_cast<uint32_t>(b);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const char *tty = nullptr;
    unsigned long slave = 1, baud = 9600, timeout_ms = 500;
    char parity = 'N';
    int opt;
    while ((opt = getopt(argc, argv, "b:s:r:P:t:h")) != -1) {
        switch (opt) {
            case 'b':
                tty = optarg;
                break;
            case 's':
                if (!parse_number(optarg, &slave) || slave > 247) return usage(), 2;
                break;
            case 'r':
                if (!parse_number(optarg, &baud) || baud == 0) return usage(), 2;
                break;
            case 'P':
                // The length test must come first: strchr also finds the terminating zero, so an
                // empty argument would otherwise pass as a parity.
                if (strlen(optarg) != 1 || strchr("NEO", optarg[0]) == nullptr) return usage(), 2;
                parity = optarg[0];
                break;
            case 't':
                if (!parse_number(optarg, &timeout_ms)) return usage(), 2;
                break;
            default:
                return usage(), 2;
        }
    }
    if (tty == nullptr || optind >= argc) return usage(), 2;
    // Every range is checked before the port is opened, so a mistyped last argument causes no bus
    // traffic.
    for (int i = optind; i < argc; i++) {
        uint32_t first, last;
        if (!parse_range(argv[i], &first, &last)) {
            fprintf(stderr, "bic-dump: bad range '%s'\n", argv[i]);
            return 2;
        }
    }

    bic_t *bic = nullptr;
    if (bic_init(tty, static_cast<int>(slave), static_cast<int>(baud), parity, 8, 1,
                 static_cast<int>(timeout_ms), &bic) != BIC_OK) {
        fprintf(stderr, "bic-dump: cannot open %s: %s\n", tty, bic_last_init_error_string());
        return 1;
    }
    int status = 0;
    for (int i = optind; i < argc && status == 0; i++) {
        uint32_t first, last;
        // The result can be ignored because the loop above has already accepted the same text.
        parse_range(argv[i], &first, &last);
        uint16_t *values = nullptr;
        // The load fills the cache and the read copies from it, so the order matters. One load
        // takes at most 125 registers; a wider range ends in the error branch.
        bic_error_t rc = bic_load_range_priority(bic, first, last, BIC_PRIORITY_LOW);
        if (rc == BIC_OK) rc = bic_read_range(bic, first, last - first + 1, &values);
        if (rc != BIC_OK) {
            fprintf(stderr, "bic-dump: range 0x%04X-0x%04X failed (%d): %s\n", first, last, rc,
                    rc == BIC_ERR_MODBUS ? bic_get_error_string(bic) : "link error");
            status = 1;
            break;
        }
        // Both ends are inclusive, so FIRST equal to LAST prints one line.
        for (uint32_t k = 0; k <= last - first; k++)
            printf("0x%04X %5u 0x%04X\n", first + k, values[k], values[k]);
        free(values);
    }
    // Also reached after a failed range, because the break leaves only the loop.
    bic_close(bic);
    return status;
}
