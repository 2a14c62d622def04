/*
 * Implements the DES block cipher on single 8-byte blocks in several bit orders. MakeKeySchedule
 * must run first: it fills a DesKeySchedule with 16 subkeys and the DesForm, and DesEncryptBlock
 * reads both. Bytes are spread into arrays of one bit per element, so every step is a lookup by
 * position. DesForm chooses the bit order within a byte, the bit order of each S-box output, and
 * whether the halves swap after the last round.
 */
#include "store/DesCipher.h"

#include <cstddef>
#include <utility>

namespace {

// The tables of FIPS 46, positions counted from 1.
constexpr std::uint8_t kInitialPermutation[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                                  62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                                  57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                                  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::uint8_t kFinalPermutation[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                                38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                                36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                                34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

// Its 48 entries are drawn from 32 positions, so some input bits appear twice in the expanded
// half.
constexpr std::uint8_t kExpansion[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                         12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                         22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr std::uint8_t kPermutationP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1, 58, 50, 42, 34, 26, 18, 10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22, 14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4};

constexpr std::uint8_t kPermutedChoice2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                               26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                               51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// These left rotations add up to 28, so C and D are back where they started after the sixteenth
// round.
constexpr std::uint8_t kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box holds 4 rows of 16 entries, which RoundFunction indexes as row*16+column.
constexpr std::uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8, 14, 6,  11, 3,  4, 9, 7, 2,  13, 12, 0, 5, 10, 3,  13, 4,  7, 15, 2,  8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0,  14, 7, 11, 10, 4,  13, 1, 5, 8, 12, 6,  9,  3, 2, 15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0, 8, 13, 3,  12, 9, 7, 5, 10, 6, 1, 13, 0,  11, 7, 4, 9, 1,  10, 14, 3, 5, 12, 2,  15, 8, 6,
     1, 4,  11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5,  9, 2, 6,  11, 13, 8, 1, 4, 10, 7,  9,  5, 0, 15, 14, 2,  3, 12},
    {13, 2, 8, 4, 6,  15, 11, 1, 10, 9,  3,  14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7,  4,  12, 5, 6, 11, 0, 14, 9, 2, 7,
     11, 4, 1, 9, 12, 14, 2,  0, 6,  10, 13, 15, 3, 5, 8,  2, 1, 14, 7,  4, 10, 8, 13, 15, 12, 9, 0, 3,  5, 6,  11}};

using Bits64 = std::array<std::uint8_t, 64>;
using Bits48 = std::array<std::uint8_t, 48>;
using Bits32 = std::array<std::uint8_t, 32>;

// With lsbFirst, bit 0 of each byte is the first of its eight positions; otherwise the most
// significant bit comes first. For example, byte 0x01 gives positions 1,0,0,0,0,0,0,0 with
// lsbFirst and 0,0,0,0,0,0,0,1 without.
Bits64 BytesToBits(const unsigned char bytes[8], bool lsbFirst) {
    Bits64 bits{};
    for (std::size_t i = 0; i < 64; ++i) {
        unsigned shift = lsbFirst ? i % 8 : 7 - i % 8;
        bits[i] = (bytes[i / 8] >> shift) & 1u;
    }
    return bits;
}

void BitsToBytes(const Bits64& bits, unsigned char bytes[8], bool lsbFirst) {
    // The output is cleared first because the loop below only ORs bits in.
    for (std::size_t b = 0; b < 8; ++b) bytes[b] = 0;
    for (std::size_t i = 0; i < 64; ++i) {
        unsigned shift = lsbFirst ? i % 8 : 7 - i % 8;
        bytes[i / 8] = static_cast<unsigned char>(bytes[i / 8] | (bits[i] << shift));
    }
}

// out[i] = in[table[i] - 1] for every position of the table.
template <std::size_t N, std::size_t M>
std::array<std::uint8_t, N> Permute(const std::array<std::uint8_t, M>& in, const std::uint8_t (&table)[N]) {
    std::array<std::uint8_t, N> out{};
    // Each table entry must lie in 1..M. The result's size N comes from the table, so the same
    // template shrinks (PC-1, PC-2), keeps (IP, P) or widens (expansion) the bit count.
    for (std::size_t i = 0; i < N; ++i) out[i] = in[table[i] - 1u];
    return out;
}

// The round function f(R, K): expansion, key mixing, S-boxes, permutation P.
Bits32 RoundFunction(const Bits32& right, const Bits48& subkey, bool sboxLsbFirst) {
    Bits48 mixed = Permute(right, kExpansion);
    for (std::size_t i = 0; i < 48; ++i) mixed[i] ^= subkey[i];
    Bits32 sboxOut{};
    for (std::size_t box = 0; box < 8; ++box) {
        const std::uint8_t* b = &mixed[box * 6];
        // The outer two bits of each 6-bit group pick the row (0..3) and the inner four the column
        // (0..15). For example, bits 1,0,1,1,0,1 give row 3 and column 6, which is entry 3*16+6 =
        // 54.
        unsigned row = (b[0] << 1) | b[5];
        unsigned column = (b[1] << 3) | (b[2] << 2) | (b[3] << 1) | b[4];
        unsigned value = kSBoxes[box][row * 16 + column];
        // With sboxLsbFirst the 4-bit value is written least significant bit first. Value 5 then
        // becomes 1,0,1,0 instead of 0,1,0,1.
        for (unsigned k = 0; k < 4; ++k) {
            unsigned shift = sboxLsbFirst ? k : 3 - k;
            sboxOut[box * 4 + k] = static_cast<std::uint8_t>((value >> shift) & 1u);
        }
    }
    return Permute(sboxOut, kPermutationP);
}

void XorInto(Bits32& target, const Bits32& other) {
    for (std::size_t i = 0; i < 32; ++i) target[i] ^= other[i];
}

}  // namespace

void MakeKeySchedule(const unsigned char key[8], DesKeySchedule& schedule, DesForm form) {
    // The form is kept with the subkeys, so DesEncryptBlock reads its block in the same bit order
    // the key was read in.
    schedule.form = form;
    // PC-1 keeps 56 of the 64 key bits; bits 0..27 become C and bits 28..55 become D.
    std::array<std::uint8_t, 56> cd = Permute(BytesToBits(key, form.lsbFirstBits), kPermutedChoice1);
    for (std::size_t round = 0; round < 16; ++round) {
        for (unsigned r = 0; r < kRotations[round]; ++r) {
            // C is bits 0..27, D is bits 28..55; each rotates left by one.
            std::uint8_t c0 = cd[0];
            std::uint8_t d0 = cd[28];
            for (std::size_t i = 0; i < 27; ++i) {
                cd[i] = cd[i + 1];
                cd[28 + i] = cd[29 + i];
            }
            cd[27] = c0;
            cd[55] = d0;
        }
        // PC-2 selects 48 bits and leaves cd unchanged, so the rotations carry on into the next
        // round.
        schedule.subkeys[round] = Permute(cd, kPermutedChoice2);
    }
}

void DesEncryptBlock(const DesKeySchedule& schedule, const unsigned char in[8], unsigned char out[8], bool decrypt) {
    const DesForm& form = schedule.form;
    Bits64 block = Permute(BytesToBits(in, form.lsbFirstBits), kInitialPermutation);
    Bits32 left{};
    Bits32 right{};
    for (std::size_t i = 0; i < 32; ++i) {
        left[i] = block[i];
        right[i] = block[32 + i];
    }
    if (!decrypt) {
        // Round i: L' = R, R' = L xor f(R, K_i).
        for (std::size_t round = 0; round < 16; ++round) {
            // next takes L xor f(R, K) before left is overwritten with R.
            Bits32 next = left;
            XorInto(next, RoundFunction(right, schedule.subkeys[round], form.sboxLsbFirst));
            left = right;
            right = next;
        }
        // Standard DES outputs R16 L16; noFinalSwap leaves the halves as L16 R16.
        if (!form.noFinalSwap) std::swap(left, right);
    } else {
        // The exact inverse: bring the halves back to (L16, R16), then undo
        // the rounds from the last: R = L', L = R' xor f(L', K_i). Merely
        // running the encryption with the subkeys reversed would not invert
        // the form whose halves are not swapped after round 16.
        if (!form.noFinalSwap) std::swap(left, right);
        // The test comes before the decrement, so rounds 15 down to 0 run and the unsigned counter
        // never wraps before the check.
        for (std::size_t round = 16; round-- > 0;) {
            Bits32 previousLeft = right;
            // After an encryption round L' is the old R, so f(L', K_i) recomputes exactly the
            // value that was xored into R', and the xor removes it.
            XorInto(previousLeft, RoundFunction(left, schedule.subkeys[round], form.sboxLsbFirst));
            right = left;
            left = previousLeft;
        }
    }
    // For a block this form encrypted, decryption ends with L0 R0, the halves straight after the
    // initial permutation, so the final permutation (its inverse) restores the original bytes.
    for (std::size_t i = 0; i < 32; ++i) {
        block[i] = left[i];
        block[32 + i] = right[i];
    }
    // The result is written back with the same byte bit order the input was read in.
    BitsToBytes(Permute(block, kFinalPermutation), out, form.lsbFirstBits);
}
