#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The text of the deny file ".sync.deny": one server path per line, lines
// ending with CR LF, no header, comment or other syntax; empty lines are
// skipped. Reading is bounded: a damaged file never cuts a line into a
// shorter path (which could deny a parent folder) and never stops the lines
// after a bad one from loading.

// Whether a line can stand in the file as it is: not empty, at most
// maxBytes bytes, and free of control characters (a CR, LF or NUL inside a
// path would read back as a different path).
bool IsStorableDenyLine(const std::string& line, std::size_t maxBytes);

// The file's text for these entries, in order; entries that cannot be
// stored (IsStorableDenyLine) are left out.
std::string FormatDenyFile(const std::vector<std::string>& entries, std::size_t maxBytes);

// The entries of the file, in file order. One CR before each line end is
// dropped; lines that are not storable (too long, control characters) are
// skipped whole, and reading goes on. False when the file cannot be opened
// (then `entries` is left as it was).
bool ReadDenyFile(const std::string& path, std::size_t maxBytes, std::vector<std::string>& entries);
