#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/testserver/JsonValue.h"

namespace tavlo::test {

// Parses the jsonParams texts as the client writes them. Beyond strict JSON
// it accepts what the client's request builders produce: object keys without
// quotes (`path:`), strings between apostrophes (`'...'`), the escape `\'`,
// runs of blanks and tabs between tokens, and raw bytes of 0x80 and above
// inside strings (passed through as bytes, and the whole text must be
// well-formed UTF-8).
//
// It stays strict about everything else, so a broken request text shows up
// as a violation instead of a guess: raw control characters inside strings,
// unknown escapes, numbers other than plain integers ("01", "1.5", "+1"),
// trailing commas, duplicate keys, bytes of 0x80 and above outside strings,
// anything after the document, and nesting deeper than maxDepth.
class LenientJsonParser {
public:
    static constexpr int kMaxDepth = 32;

    // True and `out` set when the whole text is one value; otherwise false
    // with error() describing the first fault and its byte offset.
    bool parse(std::string_view text, JsonValue& out);
    const std::string& error() const { return error_; }

private:
    bool parseValue(JsonValue& out, int depth);
    bool parseObject(JsonValue& out, int depth);
    bool parseArray(JsonValue& out, int depth);
    bool parseString(std::string& out);
    bool parseEscape(std::string& out);
    bool parseUnicodeEscape(std::string& out);
    bool parseNumber(JsonValue& out);
    bool parseKey(std::string& out);
    bool parseLiteral(JsonValue& out);
    void skipBlanks();
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    bool fail(const std::string& what);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace tavlo::test
