#pragma once

#include <array>
#include <cstdint>

// The DES block operation of the saved-password cipher.
//
// The saved passwords use DES (FIPS 46: initial and final permutations,
// expansion, S-boxes, permutation P, key permutations PC-1 and PC-2, the
// rotation schedule, 16 rounds) in a form that differs from the standard in
// three places. Stored blobs depend on every one of them, so they are
// switches of one core here; the standard form exists so the core can be
// checked against a reference DES.
struct DesForm {
    // Bit i of a block or key (from 0) is bit i mod 8 of byte i div 8,
    // counted from the least significant bit (standard: from the most).
    bool lsbFirstBits = true;
    // Each S-box's 4-bit result enters the round output least significant
    // bit first (standard: most significant bit first).
    bool sboxLsbFirst = true;
    // After round 16 the halves are not swapped: the final permutation gets
    // the left half followed by the right half (standard: right, then left).
    bool noFinalSwap = true;
};

// The form the saved passwords use.
inline constexpr DesForm kStoredDesForm{true, true, true};
// Standard DES as FIPS 46 gives it.
inline constexpr DesForm kFips46DesForm{false, false, false};

// The 16 round subkeys of 48 bits of one DES key (one bit per element), with
// the form they were made for.
struct DesKeySchedule {
    std::array<std::array<std::uint8_t, 48>, 16> subkeys{};
    DesForm form = kStoredDesForm;
};

// Makes the 16 subkeys of an 8-byte key.
void MakeKeySchedule(const unsigned char key[8], DesKeySchedule& schedule, DesForm form = kStoredDesForm);

// One DES operation on an 8-byte block: encryption, or with `decrypt` its
// exact inverse (the rounds undone from the last to the first). `in` and
// `out` may be the same buffer.
void DesEncryptBlock(const DesKeySchedule& schedule, const unsigned char in[8], unsigned char out[8], bool decrypt);
