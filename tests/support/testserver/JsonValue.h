#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavlo::test {

// One value of a parsed request text (see LenientJsonParser). Numbers keep
// their decimal text as written, so 64-bit sizes and the odd values the
// client writes ("-1", 18446744073709551615) survive unchanged; strings hold
// their decoded bytes; object members keep their order.
class JsonValue {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    JsonValue() = default;
    static JsonValue makeNull();
    static JsonValue makeBool(bool value);
    static JsonValue makeNumber(std::string text);
    static JsonValue makeString(std::string text);
    static JsonValue makeArray();
    static JsonValue makeObject();

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    bool isBool() const { return kind_ == Kind::Bool; }
    bool isNumber() const { return kind_ == Kind::Number; }
    bool isString() const { return kind_ == Kind::String; }
    bool isArray() const { return kind_ == Kind::Array; }
    bool isObject() const { return kind_ == Kind::Object; }

    bool boolValue() const { return bool_; }
    // The string's bytes, or a number's decimal text; empty for other kinds.
    const std::string& text() const { return text_; }
    // A number (or a string of decimal digits) as a signed or unsigned
    // 64-bit value; empty when the text is not such a number.
    std::optional<std::int64_t> asInt64() const;
    std::optional<std::uint64_t> asUInt64() const;

    const std::vector<JsonValue>& items() const { return items_; }
    const std::vector<std::pair<std::string, JsonValue>>& members() const { return members_; }
    void append(JsonValue value) { items_.push_back(std::move(value)); }
    void addMember(std::string key, JsonValue value) { members_.emplace_back(std::move(key), std::move(value)); }

    // The member with exactly this key, or null when absent (objects only).
    const JsonValue* find(const std::string& key) const;
    bool has(const std::string& key) const { return find(key) != nullptr; }
    // A member reached by a dotted path ("params.filePath.path"); array
    // elements by index ("params.pathList.0.path"). Null when absent.
    const JsonValue* at(const std::string& dottedPath) const;

    // A compact strict-JSON rendering, for messages and test output.
    std::string dump() const;

private:
    Kind kind_ = Kind::Null;
    bool bool_ = false;
    std::string text_;
    std::vector<JsonValue> items_;
    std::vector<std::pair<std::string, JsonValue>> members_;
};

}  // namespace tavlo::test
