#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::test {

// Writes the reply texts. Strings are strict JSON with non-ASCII bytes
// written raw (the client's reader keeps escapes as written, so "\u4e2d"
// would reach it as six characters); "/" is written as "\/" only in the
// escape-slashes mode (strings marked as paths), which exercises the
// client's undoing of that escape.
class JsonWriter {
public:
    explicit JsonWriter(bool escapeSlashes = false) : escapeSlashes_(escapeSlashes) {}

    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view text);
    // A string holding a path: "/" becomes "\/" in the escape-slashes mode.
    JsonWriter& path(std::string_view text);
    JsonWriter& number(std::int64_t value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();
    // An already written JSON value.
    JsonWriter& raw(std::string_view json);

    // key + value in one step.
    JsonWriter& field(std::string_view name, std::string_view text) { return key(name).string(text); }
    JsonWriter& field(std::string_view name, const char* text) { return key(name).string(text); }
    JsonWriter& field(std::string_view name, std::int64_t value) { return key(name).number(value); }
    JsonWriter& field(std::string_view name, int value) { return key(name).number(value); }
    JsonWriter& field(std::string_view name, bool value) { return key(name).boolean(value); }
    JsonWriter& pathField(std::string_view name, std::string_view text) { return key(name).path(text); }

    const std::string& text() const { return out_; }

    // Strict JSON string literal of `text`.
    static std::string quote(std::string_view text, bool escapeSlashes = false);

private:
    void separate();

    bool escapeSlashes_;
    std::string out_;
    std::vector<bool> first_;  // per open container: no member written yet
    bool afterKey_ = false;
};

}  // namespace tavlo::test
