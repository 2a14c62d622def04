#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One value bound to a statement parameter (?1, ?2, ...). Every value that
// comes from a caller goes into a statement this way, never into its text, so
// quotes or other characters in paths and names cannot change a statement.
struct SqlValue {
    enum class Kind { Text, Integer, Blob, Null };

    SqlValue() : kind(Kind::Null) {}
    SqlValue(std::string value) : kind(Kind::Text), text(std::move(value)) {}
    SqlValue(const char* value) : kind(Kind::Text), text(value ? value : "") {}
    SqlValue(int value) : kind(Kind::Integer), integer(value) {}
    SqlValue(long value) : kind(Kind::Integer), integer(value) {}
    SqlValue(long long value) : kind(Kind::Integer), integer(value) {}
    // Unsigned 64-bit values (sizes) are stored as SQLite's signed integer;
    // every size below 2^63 keeps its value.
    SqlValue(unsigned long long value) : kind(Kind::Integer), integer(static_cast<std::int64_t>(value)) {}
    SqlValue(unsigned long value) : kind(Kind::Integer), integer(static_cast<std::int64_t>(value)) {}

    // The bytes of a blob column (for instance an enciphered password).
    static SqlValue Blob(std::vector<unsigned char> bytes) {
        SqlValue v;
        v.kind = Kind::Blob;
        v.blob = std::move(bytes);
        return v;
    }

    Kind kind;
    std::string text;
    std::int64_t integer = 0;
    std::vector<unsigned char> blob;
};
