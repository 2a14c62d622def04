#pragma once

#include <string>

namespace platform {

// INI settings files:
// - section and key names are compared without regard to ASCII case, after
//   trimming blanks; the first matching section and key win;
// - a value is the text after the first "=", trimmed; one pair of matching
//   surrounding quotes (" or ') is removed on reading;
// - lines starting with ";" are comments; lines without "=" inside a section
//   are ignored; a missing file reads as empty;
// - a write replaces the value in place and keeps every other line as it
//   was, makes the file and the section on first write (a new key goes after
//   the section's last key), and replaces the file atomically (temporary file
//   then rename), so a crash never leaves half a file.
// Files are UTF-8; a leading byte-order mark is skipped and kept. Calls are
// serialised within the process.

// The value, or `def` when the section or key is missing. The result holds
// at most bufferChars - 1 characters (Unicode code points, never a cut
// character), the room a caller's buffer of `bufferChars` has.
std::string GetProfileString(const std::string& section, const std::string& key, const std::string& def,
                             const std::string& file, std::size_t bufferChars = 260);

// The value read as a decimal integer: leading blanks skipped, then an
// optional sign and the digits up to the first other character ("12ab" is
// 12, "abc" is 0). A missing key gives `def`.
int GetProfileInt(const std::string& section, const std::string& key, int def, const std::string& file);

// Writes key=value into the section. False when the file cannot be written.
bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& file);

// Removes one key. True when the file
// is as asked afterwards (a missing key or file is no failure).
bool DeleteProfileKey(const std::string& section, const std::string& key, const std::string& file);

// Removes a whole section with its keys.
bool DeleteProfileSection(const std::string& section, const std::string& file);

}  // namespace platform
