/*
 * Builds a reply text by appending tokens to one string. Every key and value call first runs
 * separate(), which puts a comma before each entry after the first in the innermost open
 * container. Right after a key, separate() writes nothing, so the value follows the colon
 * directly. Each begin call pushes a fresh "nothing written yet" flag, and each end call pops it,
 * so begins and ends must pair up and each key must be followed by exactly one value.
 */
#include "support/testserver/JsonWriter.h"

#include <cstdio>

namespace tavlo::test {

std::string JsonWriter::quote(std::string_view text, bool escapeSlashes) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '/': out += escapeSlashes ? "\\/" : "/"; break;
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
    return out;
}

void JsonWriter::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        // At the top level the stack is empty and no comma is written. Inside a container, the
        // first entry only clears the flag and each later one gets a comma, so writing 1 then 2 in
        // an array gives [1,2].
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

JsonWriter& JsonWriter::beginObject() {
    separate();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    // No separate() call here, because the brace closes right after the last entry. Popping an
    // empty stack is undefined, so each end call must follow a matching begin call.
    out_ += '}';
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    separate();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    out_ += ']';
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    out_ += quote(name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    separate();
    out_ += quote(text);
    return *this;
}

JsonWriter& JsonWriter::path(std::string_view text) {
    separate();
    out_ += quote(text, escapeSlashes_);
    return *this;
}

JsonWriter& JsonWriter::number(std::int64_t value) {
    separate();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
    separate();
    out_ += json;
    return *this;
}

}  // namespace tavlo::test
