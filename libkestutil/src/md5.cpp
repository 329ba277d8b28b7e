/*
 * md5.cpp - the MD5 message digest of RFC 1321 for libkestutil.
 *
 * The byte count is kept in two words: lo holds its low 29 bits and hi the
 * rest, so that the bit count (bytes x 8) of the final padding is hi:lo<<3
 * without overflow. Input is buffered up to one 64-byte block; whole blocks
 * are processed straight from the caller's data.
 */
#include <string.h>

#include "kestutil_private.h"

namespace {

constexpr uint32_t kCountMask = 0x1fffffff;  // low 29 bits of the byte count
constexpr size_t kBlockSize = 64;

// T[i] = floor(2^32 * |sin(i + 1)|), RFC 1321 section 3.4.
const uint32_t kSine[64] = {
    0xd76aa478u, 0xe8c7b756u, 0x242070dbu, 0xc1bdceeeu, 0xf57c0fafu, 0x4787c62au, 0xa8304613u,
    0xfd469501u, 0x698098d8u, 0x8b44f7afu, 0xffff5bb1u, 0x895cd7beu, 0x6b901122u, 0xfd987193u,
    0xa679438eu, 0x49b40821u, 0xf61e2562u, 0xc040b340u, 0x265e5a51u, 0xe9b6c7aau, 0xd62f105du,
    0x02441453u, 0xd8a1e681u, 0xe7d3fbc8u, 0x21e1cde6u, 0xc33707d6u, 0xf4d50d87u, 0x455a14edu,
    0xa9e3e905u, 0xfcefa3f8u, 0x676f02d9u, 0x8d2a4c8au, 0xfffa3942u, 0x8771f681u, 0x6d9d6122u,
    0xfde5380cu, 0xa4beea44u, 0x4bdecfa9u, 0xf6bb4b60u, 0xbebfbc70u, 0x289b7ec6u, 0xeaa127fau,
    0xd4ef3085u, 0x04881d05u, 0xd9d4d039u, 0xe6db99e5u, 0x1fa27cf8u, 0xc4ac5665u, 0xf4292244u,
    0x432aff97u, 0xab9423a7u, 0xfc93a039u, 0x655b59c3u, 0x8f0ccc92u, 0xffeff47du, 0x85845dd1u,
    0x6fa87e4fu, 0xfe2ce6e0u, 0xa3014314u, 0x4e0811a1u, 0xf7537e82u, 0xbd3af235u, 0x2ad7d2bbu,
    0xeb86d391u,
};

// Per-round left rotations, four per round (RFC 1321 section 3.4).
const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie in 1..31, since a shift by 32 is undefined; the entries of kShift run from 4 to 23.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Assembling the word byte by byte makes the result independent of host byte order and lets p have
// any alignment, so blocks can be read straight from the caller's data. Each byte is widened first
// so that the shift by 24 happens in unsigned arithmetic.
uint32_t load_le32(const unsigned char *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void store_le32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Processes whole 64-byte blocks; returns the first byte not consumed.
const unsigned char *process_blocks(KEST_MD5_CTX *ctx, const unsigned char *data, size_t size) {
    uint32_t a = ctx->a, b = ctx->b, c = ctx->c, d = ctx->d;
    for (; size >= kBlockSize; data += kBlockSize, size -= kBlockSize) {
        for (int i = 0; i < 16; ++i) ctx->block[i] = load_le32(data + 4 * i);
        // The state before this block is kept because it is added back after the 64 steps, which
        // chains each block to the ones before it.
        const uint32_t sa = a, sb = b, sc = c, sd = d;
        for (int i = 0; i < 64; ++i) {
            const int round = i / 16;
            uint32_t f;
            int word;
            switch (round) {
                case 0:
                    f = (b & c) | (~b & d);
                    word = i;
                    break;
                case 1:
                    f = (b & d) | (c & ~d);
                    // Each round visits all 16 words once in its own order: here i = 16, 17, 18
                    // picks words 1, 6, 11.
                    word = (5 * i + 1) % 16;
                    break;
                case 2:
                    f = b ^ c ^ d;
                    word = (3 * i + 5) % 16;
                    break;
                default:
                    f = c ^ (b | ~d);
                    word = (7 * i) % 16;
                    break;
            }
            // The unsigned additions wrap modulo 2^32, as the algorithm requires. next is computed
            // before the variables shift along, because it needs the old values of all four.
            const uint32_t next =
                b + rotl(a + f + kSine[i] + ctx->block[word], kShift[round][i % 4]);
            a = d;
            d = c;
            c = b;
            b = next;
        }
        a += sa;
        b += sb;
        c += sc;
        d += sd;
    }
    ctx->a = a;
    ctx->b = b;
    ctx->c = c;
    ctx->d = d;
    return data;
}

}  // namespace

// Must run before the first KEST_MD5_Update, and again before a context is reused after
// KEST_MD5_Final, which zeroes it.
extern "C" void KEST_MD5_Init(KEST_MD5_CTX *ctx) {
    ctx->a = 0x67452301u;
    ctx->b = 0xefcdab89u;
    ctx->c = 0x98badcfeu;
    ctx->d = 0x10325476u;
    ctx->lo = 0;
    ctx->hi = 0;
}

extern "C" void KEST_MD5_Update(KEST_MD5_CTX *ctx, const void *data, unsigned long size) {
    const unsigned char *in = static_cast<const unsigned char *>(data);
    const uint32_t saved_lo = ctx->lo;
    ctx->lo = (saved_lo + static_cast<uint32_t>(size)) & kCountMask;
    // A masked sum below the old value means the 29-bit count wrapped: 0x1ffffff0 plus 0x20 gives
    // 0x10, so one carries into hi. Size bits from 29 up are added separately below.
    if (ctx->lo < saved_lo) ctx->hi++;
    ctx->hi += static_cast<uint32_t>(size >> 29);

    // The low six bits of the earlier count tell how many bytes wait in the buffer, so no separate
    // fill level is stored.
    const size_t used = saved_lo & (kBlockSize - 1);
    if (used != 0) {
        const size_t free_bytes = kBlockSize - used;
        // Strictly less: input that exactly fills the block is processed at once, so fewer than 64
        // bytes are ever left waiting between calls.
        if (size < free_bytes) {
            memcpy(ctx->buffer + used, in, size);
            return;
        }
        memcpy(ctx->buffer + used, in, free_bytes);
        in += free_bytes;
        size -= free_bytes;
        process_blocks(ctx, ctx->buffer, kBlockSize);
    }
    if (size >= kBlockSize) {
        in = process_blocks(ctx, in, size & ~static_cast<unsigned long>(kBlockSize - 1));
        size &= kBlockSize - 1;
    }
    // Here the buffer holds nothing pending, so the remaining 0 to 63 bytes go to its front.
    memcpy(ctx->buffer, in, size);
}

extern "C" void KEST_MD5_Final(unsigned char *result, KEST_MD5_CTX *ctx) {
    size_t used = ctx->lo & (kBlockSize - 1);
    ctx->buffer[used++] = 0x80;
    // The last 8 bytes of the final block hold the bit count. With 55 bytes pending, the marker
    // makes 56 and the count just fits; with 56, only 7 bytes remain, so this block is zero-filled
    // and processed, and the count goes into another.
    if (kBlockSize - used < 8) {
        memset(ctx->buffer + used, 0, kBlockSize - used);
        process_blocks(ctx, ctx->buffer, kBlockSize);
        used = 0;
    }
    memset(ctx->buffer + used, 0, kBlockSize - 8 - used);
    // Bit count, 64-bit little-endian: low word lo * 8, high word hi.
    store_le32(ctx->buffer + 56, ctx->lo << 3);
    // hi counts units of 2^29 bytes, which are 2^32 bits, so it serves unshifted as the high word.
    store_le32(ctx->buffer + 60, ctx->hi);
    process_blocks(ctx, ctx->buffer, kBlockSize);

    // result must have room for 16 bytes.
    store_le32(result, ctx->a);
    store_le32(result + 4, ctx->b);
    store_le32(result + 8, ctx->c);
    store_le32(result + 12, ctx->d);
    memset(ctx, 0, sizeof *ctx);
}

extern "C" void md5hash(const void *data, unsigned long size, unsigned char *result) {
    KEST_MD5_CTX ctx;
    KEST_MD5_Init(&ctx);
    KEST_MD5_Update(&ctx, data, size);
    KEST_MD5_Final(result, &ctx);
}
