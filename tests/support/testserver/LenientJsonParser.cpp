/*
 * A recursive-descent parser over a string_view. parse resets the position and the error, requires
 * the whole text to be UTF-8, reads one value and then allows only blanks. parseValue looks at the
 * first character and hands off to the object, array, string, number or literal reader. Each
 * reader advances pos_ and reports a fault through fail(), which keeps the first message with its
 * byte offset. Depth grows by one for each object or array and is checked when either is entered.
 * Keys, strings and number texts are copied into new strings, so the viewed text only needs to
 * live during the call.
 */
#include "support/testserver/LenientJsonParser.h"

#include "platform/TextCodec.h"

namespace tavlo::test {

namespace {

// Bare keys and the literal words start with a letter, '_' or '$'; digits may follow but may not
// come first.
bool isKeyStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }

bool isKeyChar(char c) { return isKeyStart(c) || (c >= '0' && c <= '9'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes a code point as 1 to 4 UTF-8 bytes; for example 0x4E2D is below 0x10000 and gives E4 B8
// AD. Its only caller has already rejected zero and unpaired surrogates.
void appendUtf8(unsigned code, std::string& out) {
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

}  // namespace

bool LenientJsonParser::parse(std::string_view text, JsonValue& out) {
    text_ = text;
    pos_ = 0;
    error_.clear();
    // The text as a whole is UTF-8: a name in another encoding would reach
    // the server as bytes no reader agrees on.
    if (!IsValidUtf8(text)) return fail("the text is not UTF-8");
    JsonValue value;
    skipBlanks();
    // The parse starts at depth 0, so the outermost object or array is at depth 1. Up to kMaxDepth
    // containers may nest, and one more fails.
    if (!parseValue(value, 0)) return false;
    skipBlanks();
    // This catches a second document or any token left over. For `{"a":1}{"b":2}` the first value
    // ends at byte 7, and the parse fails there.
    if (!atEnd()) return fail("text after the end of the document");
    out = std::move(value);
    return true;
}

bool LenientJsonParser::fail(const std::string& what) {
    // Only the first message is kept, with pos_ at that moment as its offset. Where the offset
    // should point at the start of a fault (an unknown escape or an unknown word), the caller
    // moves pos_ back before calling.
    if (error_.empty()) error_ = what + " at byte " + std::to_string(pos_);
    return false;
}

// Blanks between tokens: space, tab, CR and LF (the client writes runs of
// tabs and stray spaces).
void LenientJsonParser::skipBlanks() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')) ++pos_;
}

bool LenientJsonParser::parseValue(JsonValue& out, int depth) {
    if (atEnd()) return fail("unexpected end of text");
    char c = peek();
    // Depth is raised here and checked when the container is entered, so the 33rd nested bracket
    // fails.
    if (c == '{') return parseObject(out, depth + 1);
    if (c == '[') return parseArray(out, depth + 1);
    if (c == '"' || c == '\'') {
        std::string text;
        if (!parseString(text)) return false;
        out = JsonValue::makeString(std::move(text));
        return true;
    }
    if (c == '-' || isDigit(c)) return parseNumber(out);
    if (isKeyStart(c)) return parseLiteral(out);
    return fail(std::string("unexpected character '") + c + "'");
}

bool LenientJsonParser::parseObject(JsonValue& out, int depth) {
    if (depth > kMaxDepth) return fail("nesting deeper than " + std::to_string(kMaxDepth));
    ++pos_;  // '{'
    out = JsonValue::makeObject();
    skipBlanks();
    // peek() gives '\0' at the end of the text, so an unclosed '{' goes on to parseKey, which
    // reports the end of text.
    if (peek() == '}') {
        ++pos_;
        return true;
    }
    for (;;) {
        std::string key;
        if (!parseKey(key)) return false;
        // A repeated key is searched for among the members read so far, and the parse fails before
        // the repeated key's value is read.
        if (out.has(key)) return fail("duplicate key '" + key + "'");
        skipBlanks();
        if (peek() != ':') return fail("':' expected after key '" + key + "'");
        ++pos_;
        skipBlanks();
        JsonValue value;
        if (!parseValue(value, depth)) return false;
        out.addMember(std::move(key), std::move(value));
        skipBlanks();
        if (peek() == ',') {
            ++pos_;
            skipBlanks();
            // After a comma another member must follow, so `{"a":1,}` fails here with a clear
            // message instead of inside parseKey.
            if (peek() == '}') return fail("trailing comma in object");
            continue;
        }
        if (peek() == '}') {
            ++pos_;
            return true;
        }
        return fail("',' or '}' expected in object");
    }
}

bool LenientJsonParser::parseArray(JsonValue& out, int depth) {
    if (depth > kMaxDepth) return fail("nesting deeper than " + std::to_string(kMaxDepth));
    ++pos_;  // '['
    out = JsonValue::makeArray();
    skipBlanks();
    if (peek() == ']') {
        ++pos_;
        return true;
    }
    for (;;) {
        JsonValue value;
        if (!parseValue(value, depth)) return false;
        out.append(std::move(value));
        skipBlanks();
        if (peek() == ',') {
            ++pos_;
            skipBlanks();
            // The same rule as for objects: `[1,]` fails at the ']' after the comma.
            if (peek() == ']') return fail("trailing comma in array");
            continue;
        }
        if (peek() == ']') {
            ++pos_;
            return true;
        }
        return fail("',' or ']' expected in array");
    }
}

// A key: a string in either quote style, or a bare identifier.
bool LenientJsonParser::parseKey(std::string& out) {
    if (atEnd()) return fail("unexpected end of text in object");
    if (peek() == '"' || peek() == '\'') return parseString(out);
    if (!isKeyStart(peek())) return fail("key expected");
    std::size_t start = pos_;
    while (!atEnd() && isKeyChar(peek())) ++pos_;
    out.assign(text_.substr(start, pos_ - start));
    return true;
}

bool LenientJsonParser::parseString(std::string& out) {
    // The opening quote character is remembered. A string opened with an apostrophe ends only at
    // an apostrophe and may hold raw '"' bytes, and a double-quoted string may hold raw
    // apostrophes.
    const char quote = text_[pos_++];
    out.clear();
    for (;;) {
        if (atEnd()) return fail("unterminated string");
        const unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == static_cast<unsigned char>(quote)) {
            ++pos_;
            return true;
        }
        // Bytes of 0x80 and above are copied unchanged; parse has already checked the whole text
        // as UTF-8.
        if (c < 0x20) return fail("raw control character " + std::to_string(c) + " in string");
        if (c == '\\') {
            ++pos_;
            if (!parseEscape(out)) return false;
            continue;
        }
        out += static_cast<char>(c);
        ++pos_;
    }
}

bool LenientJsonParser::parseEscape(std::string& out) {
    if (atEnd()) return fail("unterminated escape");
    const char c = text_[pos_++];
    switch (c) {
    case '"': out += '"'; return true;
    case '\'': out += '\''; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': return parseUnicodeEscape(out);
    // pos_ moves back to the escape letter, so for `\q` the reported offset points at q.
    default: --pos_; return fail(std::string("unknown escape '\\") + c + "'");
    }
}

// \uXXXX, with surrogate pairs joined; a lone surrogate is an error.
bool LenientJsonParser::parseUnicodeEscape(std::string& out) {
    auto readHex4 = [this](unsigned& code) {
        if (pos_ + 4 > text_.size()) return fail("short \\u escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hexValue(text_[pos_ + static_cast<std::size_t>(i)]);
            if (digit < 0) return fail("bad hex digit in \\u escape");
            code = code * 16 + static_cast<unsigned>(digit);
        }
        pos_ += 4;
        return true;
    };
    unsigned code = 0;
    if (!readHex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone low surrogate");
    if (code >= 0xD800 && code <= 0xDBFF) {
        if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
            return fail("high surrogate without its pair");
        pos_ += 2;
        unsigned low = 0;
        if (!readHex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail("high surrogate without its pair");
        // Joins the pair. D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    // NUL is refused even when escaped, so decoded strings never contain a zero byte.
    if (code == 0) return fail("\\u0000 in string");
    appendUtf8(code, out);
    return true;
}

// Plain integers only: the client writes sizes, offsets and counts.
bool LenientJsonParser::parseNumber(JsonValue& out) {
    std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (!isDigit(peek())) return fail("digit expected");
    // A lone 0 or -0 is accepted, but 0 followed by another digit is not. '+1' never reaches this
    // function, because parseValue does not start a value on '+'.
    if (peek() == '0' && pos_ + 1 < text_.size() && isDigit(text_[pos_ + 1])) return fail("number with a leading zero");
    while (!atEnd() && isDigit(peek())) ++pos_;
    if (!atEnd() && (peek() == '.' || peek() == 'e' || peek() == 'E')) return fail("only whole numbers are expected");
    if (!atEnd() && isKeyChar(peek())) return fail("letter after a number");
    // The digits are kept as written, so -1 and 20-digit values are not range-checked here.
    out = JsonValue::makeNumber(std::string(text_.substr(start, pos_ - start)));
    return true;
}

bool LenientJsonParser::parseLiteral(JsonValue& out) {
    std::size_t start = pos_;
    while (!atEnd() && isKeyChar(peek())) ++pos_;
    std::string_view word = text_.substr(start, pos_ - start);
    if (word == "true") out = JsonValue::makeBool(true);
    else if (word == "false") out = JsonValue::makeBool(false);
    else if (word == "null") out = JsonValue::makeNull();
    else {
        // pos_ moves back so the offset points at the first letter of the word.
        pos_ = start;
        return fail("unknown word '" + std::string(word) + "'");
    }
    return true;
}

}  // namespace tavlo::test
