/*
 * Computes the digest in one call over data held in memory. ripemd128 feeds whole 64-byte blocks
 * to compress, then one or two padded blocks built in a local buffer, and writes the four state
 * words out as bytes. compress updates that state in place, so blocks must go in message order.
 * Each block runs through two parallel lines of 64 steps that are mixed only at the end.
 */
#include "dict_reader/ripemd128.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace mdict {

namespace {

// n must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined; the shift tables
// hold 5 to 15.
constexpr uint32_t rol(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

constexpr uint32_t f1(uint32_t x, uint32_t y, uint32_t z)
{
    return x ^ y ^ z;
}
constexpr uint32_t f2(uint32_t x, uint32_t y, uint32_t z)
{
    return (x & y) | (~x & z);
}
constexpr uint32_t f3(uint32_t x, uint32_t y, uint32_t z)
{
    return (x | ~y) ^ z;
}
constexpr uint32_t f4(uint32_t x, uint32_t y, uint32_t z)
{
    return (x & z) | (y & ~z);
}

// Index of the message word read at each step, one row of 16 per round, each row using every word
// once: step 16 reads word 7 on the left line and word 6 on the right.
constexpr std::array<uint8_t, 64> kLeftWord = {0, 1,  2,  3,  4,  5,  6,  7, 8,  9, 10, 11, 12, 13, 14, 15,
                                               7, 4,  13, 1,  10, 6,  15, 3, 12, 0, 9,  5,  2,  14, 11, 8,
                                               3, 10, 14, 4,  9,  15, 8,  1, 2,  7, 0,  6,  13, 11, 5,  12,
                                               1, 9,  11, 10, 0,  8,  12, 4, 13, 3, 7,  15, 14, 5,  6,  2};
constexpr std::array<uint8_t, 64> kRightWord = {5,  14, 7, 0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                                                6,  11, 3, 7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                                                15, 5,  1, 3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                                                8,  6,  4, 1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
constexpr std::array<uint8_t, 64> kLeftShift = {
    11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6, 7,  9,  8, 7,  6,  8,  13, 11, 9,
    7,  15, 7,  12, 15, 9,  11, 7,  13, 12, 11, 13, 6, 7,  14, 9, 13, 15, 14, 8,  13, 6,
    5,  12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9, 14, 5,  6, 8,  6,  5,  12};
constexpr std::array<uint8_t, 64> kRightShift = {
    8,  9,  9, 11, 13, 15, 15, 5,  7,  7,  8, 11, 14, 14, 12, 6, 9,  13, 15, 7,  12, 8,
    9,  11, 7, 7,  12, 7,  6,  15, 13, 11, 9, 7,  15, 11, 8,  6, 6,  14, 12, 13, 5,  14,
    13, 13, 7, 5,  15, 5,  8,  11, 14, 14, 6, 14, 6,  9,  12, 9, 12, 5,  15, 8};
constexpr std::array<uint32_t, 4> kLeftConst = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
constexpr std::array<uint32_t, 4> kRightConst = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

uint32_t roundFunction(int round, uint32_t x, uint32_t y, uint32_t z)
{
    switch (round) {
    case 0:
        return f1(x, y, z);
    case 1:
        return f2(x, y, z);
    case 2:
        return f3(x, y, z);
    default:
        return f4(x, y, z);
    }
}

void compress(std::array<uint32_t, 4> &h, const uint8_t *block)
{
    uint32_t x[16];
    // Words are assembled byte by byte as little-endian, so the result does not depend on the
    // machine's byte order.
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
               uint32_t(block[4 * i + 3]) << 24;

    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    uint32_t ar = h[0], br = h[1], cr = h[2], dr = h[3];
    for (int j = 0; j < 64; ++j) {
        const int round = j / 16;
        uint32_t t =
            rol(a + roundFunction(round, b, c, d) + x[kLeftWord[j]] + kLeftConst[round], kLeftShift[j]);
        // The values move along one place per step. The order matters, as each assignment
        // overwrites what the one before it has just read.
        a = d;
        d = c;
        c = b;
        b = t;
        // The parallel line runs the round functions in reverse order.
        t = rol(ar + roundFunction(3 - round, br, cr, dr) + x[kRightWord[j]] + kRightConst[round],
                kRightShift[j]);
        ar = dr;
        dr = cr;
        cr = br;
        br = t;
    }
    // Each new state word adds one word from each line to an old state word. h[0] is stored last
    // because h[3] still needs its old value; t keeps the sum made from the old h[1].
    const uint32_t t = h[1] + c + dr;
    h[1] = h[2] + d + ar;
    h[2] = h[3] + a + br;
    h[3] = h[0] + b + cr;
    h[0] = t;
}

} // namespace

QByteArray ripemd128(QByteArrayView data)
{
    std::array<uint32_t, 4> h = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    const qsizetype size = data.size();
    qsizetype pos = 0;
    for (; size - pos >= 64; pos += 64)
        compress(h, bytes + pos);

    // Padding: 0x80, zeros, then the bit length as a little-endian 64-bit number.
    uint8_t tail[128] = {};
    const qsizetype rest = size - pos;
    std::memcpy(tail, bytes + pos, size_t(rest));
    tail[rest] = 0x80;
    // The 0x80 byte and the 8 length bytes need 9 free bytes: 55 left over fill one block exactly,
    // 56 spill into a second.
    const qsizetype tailLength = rest < 56 ? 64 : 128;
    const uint64_t bits = uint64_t(size) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tailLength - 8 + i] = uint8_t(bits >> (8 * i));
    compress(h, tail);
    if (tailLength == 128)
        compress(h, tail + 64);

    QByteArray digest(16, Qt::Uninitialized);
    // A state word 0x67452301 would come out as the bytes 01 23 45 67.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            digest[4 * i + k] = char(uint8_t(h[i] >> (8 * k)));
    return digest;
}

} // namespace mdict
