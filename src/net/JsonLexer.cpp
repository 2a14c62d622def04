// The lexer of JsonReader. It checks the JSON grammar of strings, numbers and
// literals but keeps their characters exactly as written: escape sequences
// are validated, never decoded.
#include <array>
#include <cstdint>
#include <cstring>

#include "net/JsonParseState.h"

namespace {

// Bytes that may stand in a string without a closer look: everything from 32
// up (bytes of 128 and above included) except the double quote and the
// backslash.
constexpr std::array<bool, 256> makePlainTable() {
    std::array<bool, 256> table{};
    for (int c = 32; c < 256; ++c) table[c] = true;
    table['"'] = false;
    table['\\'] = false;
    return table;
}
constexpr std::array<bool, 256> kPlain = makePlainTable();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the input: the position stays on the terminating NUL.
int endOfInput(JsonParseState& s, const char* p) {
    s.position = p;
    return kTokEnd;
}

void keepText(JsonParseState& s, const char* start, const char* end) {
    s.tokenText = start;
    s.tokenLength = static_cast<std::size_t>(end - start);
}

// Whether any of the eight bytes needs a closer look: a double quote, a
// backslash or a byte below 32 (the terminating NUL included).
bool anySpecial(std::uint64_t bytes) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    auto zeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    const std::uint64_t below32 = (bytes - kOnes * 32) & ~bytes & kHigh;
    return (below32 | zeroByte(bytes ^ (kOnes * '"')) | zeroByte(bytes ^ (kOnes * '\\'))) != 0;
}

// After the opening quote.
int readString(JsonParseState& s, const char* p) {
    const char* start = p;
    for (;;) {
        // Eight plain bytes at a time while the text surely goes on, then
        // byte by byte.
        while (s.end - p >= 8) {
            std::uint64_t bytes;
            std::memcpy(&bytes, p, sizeof bytes);
            if (anySpecial(bytes)) break;
            p += 8;
        }
        while (kPlain[static_cast<unsigned char>(*p)]) ++p;
        const char c = *p;
        if (c == '"') {
            keepText(s, start, p);
            s.position = p + 1;
            return kTokString;
        }
        if (c == '\0') return endOfInput(s, p);
        if (c != '\\') return kTokIllegal;  // a control character 1 to 31
        const char escaped = *++p;
        if (escaped == '\0') return endOfInput(s, p);
        switch (escaped) {
        case '"':
        case '/':
        case '\\':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': ++p; break;
        case 'u':
            ++p;
            for (int i = 0; i < 4; ++i, ++p) {
                if (*p == '\0') return endOfInput(s, p);
                if (!isHex(*p)) return kTokIllegal;
            }
            break;
        default: return kTokIllegal;
        }
    }
}

// One or more digits; the first must be there.
bool readDigits(const char*& p) {
    if (!isDigit(*p)) return false;
    while (isDigit(*++p)) {}
    return true;
}

// At the first character of the number ("-" or a digit). A number ends only
// at white space (consumed) or at ",", "]" or "}" (left for the next token).
int readNumber(JsonParseState& s, const char* p) {
    const char* start = p;
    if (*p == '-') {
        ++p;
        if (*p == '\0') return endOfInput(s, p);
    }
    if (*p == '0') {
        ++p;
        if (isDigit(*p)) return kTokIllegal;  // no leading zeros
    } else if (!readDigits(p)) {
        return kTokIllegal;
    }
    if (*p == '.') {
        ++p;
        if (*p == '\0') return endOfInput(s, p);
        if (!readDigits(p)) return kTokIllegal;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (*p == '\0') return endOfInput(s, p);
        if (!readDigits(p)) return kTokIllegal;
    }
    const char c = *p;
    if (c == '\0') return endOfInput(s, p);  // the number is lost
    if (!isBlank(c) && c != ',' && c != ']' && c != '}') return kTokIllegal;
    keepText(s, start, p);
    s.position = isBlank(c) ? p + 1 : p;
    return kTokNumber;
}

// After the first letter of true, false or null; nothing after the last
// letter is looked at.
int readLiteral(JsonParseState& s, const char* p, const char* rest, int token) {
    for (; *rest; ++rest, ++p) {
        if (*p == '\0') return endOfInput(s, p);
        if (*p != *rest) return kTokIllegal;
    }
    s.position = p;
    return token;
}

}  // namespace

int JsonReader::nextToken(JsonParseState& s) {
    const char* p = s.position;
    while (isBlank(*p)) ++p;
    const char c = *p;
    switch (c) {
    case '\0': return endOfInput(s, p);
    case '{': s.position = p + 1; return kTokOpenObject;
    case '}': s.position = p + 1; return kTokCloseObject;
    case '[': s.position = p + 1; return kTokOpenArray;
    case ']': s.position = p + 1; return kTokCloseArray;
    case ':': s.position = p + 1; return kTokColon;
    case ',': s.position = p + 1; return kTokComma;
    case '"': return readString(s, p + 1);
    case 't': return readLiteral(s, p + 1, "rue", kTokTrue);
    case 'f': return readLiteral(s, p + 1, "alse", kTokFalse);
    case 'n': return readLiteral(s, p + 1, "ull", kTokNull);
    default:
        if (c == '-' || isDigit(c)) return readNumber(s, p);
        return kTokIllegal;
    }
}
