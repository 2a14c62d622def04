/*
 * Holds a JSON value of one kind: null, bool, number, string, array or object. The make functions
 * fix the kind. Numbers keep their source text, so dump() writes them unchanged and the integer
 * readers parse them only on request. at() walks arrays and objects along a dotted path. dump()
 * writes compact JSON with no whitespace.
 */
#include "support/testserver/JsonValue.h"

#include <charconv>
#include <cstdio>

namespace tavlo::test {

JsonValue JsonValue::makeNull() { return JsonValue(); }

JsonValue JsonValue::makeBool(bool value) {
    JsonValue v;
    v.kind_ = Kind::Bool;
    v.bool_ = value;
    return v;
}

JsonValue JsonValue::makeNumber(std::string text) {
    JsonValue v;
    v.kind_ = Kind::Number;
    v.text_ = std::move(text);
    return v;
}

JsonValue JsonValue::makeString(std::string text) {
    JsonValue v;
    v.kind_ = Kind::String;
    v.text_ = std::move(text);
    return v;
}

JsonValue JsonValue::makeArray() {
    JsonValue v;
    v.kind_ = Kind::Array;
    return v;
}

JsonValue JsonValue::makeObject() {
    JsonValue v;
    v.kind_ = Kind::Object;
    return v;
}

// Accepts a Number, or a String, whose whole text is a decimal integer in range. "42" gives 42,
// while "4.2", "1e3" or an empty text give nothing.
std::optional<std::int64_t> JsonValue::asInt64() const {
    if (kind_ != Kind::Number && kind_ != Kind::String) return std::nullopt;
    std::int64_t value = 0;
    const char* end = text_.data() + text_.size();
    auto [ptr, ec] = std::from_chars(text_.data(), end, value);
    if (text_.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// As asInt64 but unsigned, so "-1" gives nothing.
std::optional<std::uint64_t> JsonValue::asUInt64() const {
    if (kind_ != Kind::Number && kind_ != Kind::String) return std::nullopt;
    std::uint64_t value = 0;
    const char* end = text_.data() + text_.size();
    auto [ptr, ec] = std::from_chars(text_.data(), end, value);
    if (text_.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// A linear search that returns the first member with the key.
const JsonValue* JsonValue::find(const std::string& key) const {
    for (const auto& [name, value] : members_)
        if (name == key) return &value;
    return nullptr;
}

// Each dot-separated part indexes an array by decimal position or looks up an object member. "a.1"
// takes member "a", then its item 1. An index out of range or a missing key gives null.
const JsonValue* JsonValue::at(const std::string& dottedPath) const {
    const JsonValue* node = this;
    std::size_t start = 0;
    while (node && start <= dottedPath.size()) {
        std::size_t dot = dottedPath.find('.', start);
        std::string part = dottedPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (node->isArray()) {
            std::size_t index = 0;
            auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), index);
            if (part.empty() || ec != std::errc() || ptr != part.data() + part.size() || index >= node->items_.size())
                return nullptr;
            node = &node->items_[index];
        } else {
            node = node->find(part);
        }
        // Only a path with no dot left ends the walk, so "a." looks up an empty key as its last
        // part.
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return node;
}

namespace {

void dumpString(const std::string& text, std::string& out) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// Objects are written in member order and arrays in item order, with commas only between entries.
void dumpValue(const JsonValue& value, std::string& out) {
    switch (value.kind()) {
    case JsonValue::Kind::Null: out += "null"; break;
    case JsonValue::Kind::Bool: out += value.boolValue() ? "true" : "false"; break;
    case JsonValue::Kind::Number: out += value.text(); break;
    case JsonValue::Kind::String: dumpString(value.text(), out); break;
    case JsonValue::Kind::Array: {
        out += '[';
        bool first = true;
        for (const auto& item : value.items()) {
            if (!first) out += ',';
            first = false;
            dumpValue(item, out);
        }
        out += ']';
        break;
    }
    case JsonValue::Kind::Object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.members()) {
            if (!first) out += ',';
            first = false;
            dumpString(key, out);
            out += ':';
            dumpValue(member, out);
        }
        out += '}';
        break;
    }
    }
}

}  // namespace

std::string JsonValue::dump() const {
    std::string out;
    dumpValue(*this, out);
    return out;
}

}  // namespace tavlo::test
