// Lookups and typed values of JsonReader.
#include <cstring>
#include <limits>

#include "net/JsonParseState.h"
#include "net/JsonReader.h"

namespace {

// The members of an object lie one after the other in the document's
// block: a label, then its value's subtree. Members cut out by freeTree are
// passed over.
const JsonNode* findIn(const JsonNode* object, const char* name, std::size_t length) {
    const JsonNode* end = JsonNodeBuilder::afterContainer(object);
    for (const JsonNode* label = object + 1; label < end; label = JsonNodeBuilder::afterMember(label)) {
        if (JsonNodeBuilder::isCut(*label)) continue;
        const char* text = label->text();
        // A label matches when its text begins with the whole of name. With name "error", a label
        // "errorMessage" matches. An empty name matches the first member not cut out. The
        // first-byte test lets most labels fail before memcmp.
        if (label->length() >= length &&
            (length == 0 || (text[0] == name[0] && std::memcmp(text, name, length) == 0))) {
            return label;
        }
        // The value node follows its label directly. Only object values are searched, so a label
        // inside an array is never found, and a hit deep in an earlier member wins over a later
        // label of this object.
        const JsonNode* value = label + 1;
        if (value->type() == kJsonObject && !JsonNodeBuilder::isCut(*value)) {
            if (const JsonNode* hit = findIn(value, name, length)) return hit;
        }
    }
    return nullptr;
}

// The value's text, or nullptr when it has none.
const JsonNode* textValue(const JsonNode* label) {
    if (!label) return nullptr;
    const JsonNode* value = label->child();
    if (!value || !value->text()) return nullptr;
    return value;
}

// Reads a decimal integer the way an input string stream does: white space
// skipped, an optional sign, then the digits up to the first other
// character. The magnitude saturates at the largest value of 64 bits.
struct Decimal {
    // Stays false for a lone sign or no digits, so the typed readers then give 0.
    bool ok = false;  // at least one digit
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool overflow = false;  // the magnitude exceeded 64 bits
};

Decimal readDecimal(const JsonNode* label) {
    Decimal d;
    const JsonNode* value = textValue(label);
    if (!value) return d;
    const char* p = value->text();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '+' || *p == '-') d.negative = *p++ == '-';
    for (; *p >= '0' && *p <= '9'; ++p) {
        d.ok = true;
        const unsigned digit = static_cast<unsigned>(*p - '0');
        // Tests before multiplying whether magnitude * 10 + digit still fits. Magnitude
        // 1844674407370955161 with digit 5 gives exactly 2^64 - 1 and fits; with digit 6 it
        // overflows.
        if (d.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            d.overflow = true;
            d.magnitude = std::numeric_limits<std::uint64_t>::max();
        } else if (!d.overflow) {
            d.magnitude = d.magnitude * 10 + digit;
        }
    }
    return d;
}

template <typename T>
T toSigned(const JsonNode* label) {
    const Decimal d = readDecimal(label);
    if (!d.ok) return 0;
    using Limits = std::numeric_limits<T>;
    const auto max = static_cast<std::uint64_t>(Limits::max());
    if (d.negative) {
        // For int32, "-2147483648" has magnitude 2147483648, above max, and so yields min, which
        // is its exact value. Any larger negative magnitude saturates to min as well.
        if (d.magnitude > max) return Limits::min();
        // The magnitude is at most max here, so the cast to T comes first and the negation stays
        // within T.
        return static_cast<T>(-static_cast<T>(d.magnitude));
    }
    return d.magnitude > max ? Limits::max() : static_cast<T>(d.magnitude);
}

}  // namespace

const JsonNode* JsonReader::findLabel(const JsonNode* object, const std::string& name) {
    // A null or non-object node gives nullptr. Lookups can therefore chain: text, toInt and the
    // others turn a nullptr label into an empty or zero result.
    if (!object || object->type() != kJsonObject) return nullptr;
    return findIn(object, name.data(), name.size());
}

bool JsonReader::isTrue(const JsonNode* label) {
    const JsonNode* value = label ? label->child() : nullptr;
    return value && value->type() == kJsonTrue;
}

std::string JsonReader::text(const JsonNode* label) {
    const JsonNode* value = textValue(label);
    return value ? std::string(value->text(), value->length()) : std::string();
}

std::string JsonReader::wideText(const JsonNode* label) { return text(label); }

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits after "\u" at `at`; -1 when they are not there.
long ReadHex4(const std::string& text, std::size_t at) {
    if (at + 4 > text.size()) return -1;
    long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = HexValue(text[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The largest code built from a surrogate pair is 0x10FFFF, which takes the four-byte branch.
// U+00E9, for example, becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// JSON's escapes undone; false on an escape JSON does not know or a
// surrogate that is not one half of a pair.
bool DecodeEscapes(const std::string& text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i >= text.size()) return false;
        switch (text[i]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            long code = ReadHex4(text, i + 1);
            if (code < 0) return false;
            i += 4;
            // A low surrogate without a high one before it cannot be decoded.
            if (code >= 0xDC00 && code <= 0xDFFF) return false;
            if (code >= 0xD800 && code <= 0xDBFF) {
                if (i + 2 >= text.size() || text[i + 1] != '\\' || text[i + 2] != 'u') return false;
                const long low = ReadHex4(text, i + 3);
                if (low < 0xDC00 || low > 0xDFFF) return false;
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
            AppendUtf8(out, static_cast<unsigned long>(code));
            break;
        }
        default: return false;
        }
    }
    return true;
}

}  // namespace

std::string JsonReader::decodedText(const JsonNode* label) {
    const JsonNode* value = textValue(label);
    if (!value) return {};
    std::string raw(value->text(), value->length());
    // Numbers, and strings without a backslash, are returned exactly as written.
    if (value->type() != kJsonString || raw.find('\\') == std::string::npos) return raw;
    std::string decoded;
    // When decoding fails, the raw text comes back with its backslashes.
    return DecodeEscapes(raw, decoded) ? decoded : raw;
}

int JsonReader::toInt(const JsonNode* label) { return toSigned<int>(label); }

std::int32_t JsonReader::toLong(const JsonNode* label) { return toSigned<std::int32_t>(label); }

std::int64_t JsonReader::toInt64(const JsonNode* label) { return toSigned<std::int64_t>(label); }

std::uint32_t JsonReader::toUnsigned(const JsonNode* label) {
    const Decimal d = readDecimal(label);
    if (!d.ok) return 0;
    // Magnitudes above 2^32 - 1 saturate to the maximum even when negative, so "-5000000000" gives
    // 4294967295.
    if (d.magnitude > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    const auto value = static_cast<std::uint32_t>(d.magnitude);
    // A negative value wraps modulo 2^32: "-1" gives 4294967295.
    return d.negative ? static_cast<std::uint32_t>(0u - value) : value;
}

// This uses the same prefix match as findLabel, so a longer label such as "errorMessageCode" that
// comes first in document order, nested objects included, would be read instead.
std::string JsonReader::errorMessage(const JsonNode* root) { return text(findLabel(root, "errorMessage")); }
