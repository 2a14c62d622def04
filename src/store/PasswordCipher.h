#pragma once

#include <cstddef>
#include <string>

#include "store/DesCipher.h"

// The cipher of saved passwords: two-key triple DES (encrypt with key 1,
// decrypt with key 2, encrypt with key 1) in the stored DES form.
//
// The 16-byte key (key 1 = bytes 0..7, key 2 = bytes 8..15) is a setting of
// the installation, not a constant of the program: it is made from a secure
// random source at first use and kept in config/password.key in the data
// folder (32 hex digits, mode 0600, written atomically). Blobs saved under
// another key cannot be read back.

// The longest password (in bytes) that can be saved.
inline constexpr std::size_t kMaxSavedPasswordBytes = 259;

// Both key schedules of the password key.
struct PasswordKeys {
    DesKeySchedule key1;
    DesKeySchedule key2;
};

// The key file: GetProgramPath("config/password.key").
std::string PasswordKeyPath();

// Reads the key file, making it first when it is missing, and builds both
// key schedules. False when the key cannot be made or the file is damaged (a
// damaged file is never replaced: it may be the key of the saved passwords).
bool SetupPasswordKeys(PasswordKeys& keys);

// Triple DES on one 8-byte block, in place.
void EncipherPasswordBlock(const PasswordKeys& keys, unsigned char block[8]);
void DecipherPasswordBlock(const PasswordKeys& keys, unsigned char block[8]);

// The saved form of a password: max(8, length) bytes. A password of at most
// 8 bytes is padded with zero bytes to one block and enciphered. A longer
// one is enciphered whole, block after block chained (CBC from a zero
// block), its last partial block by ciphertext stealing, so no byte of it is
// stored in clear and the blob keeps the password's length. False (blob
// untouched) when the password is longer than kMaxSavedPasswordBytes.
bool EncipherPassword(const PasswordKeys& keys, const std::string& password, std::string& blob);

// The inverse of EncipherPassword: the deciphered bytes up to the first zero
// byte. A damaged blob deciphers to other bytes; nothing detects it.
std::string DecipherPassword(const PasswordKeys& keys, const std::string& blob);
