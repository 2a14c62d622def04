// Feeds arbitrary bytes to the JSON reader, then walks the tree it built with
// every lookup the reply readers use. A crash, a leak or undefined behaviour
// is a finding; any result code is fine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "net/JsonReader.h"
#include "net/JsonTree.h"

namespace {

// Visits every node, touching each field a reader may look at.
void Walk(const JsonNode* node) {
    for (; node != nullptr; node = node->next()) {
        if (node->text() != nullptr && std::string(node->text()).size() != node->length()) __builtin_trap();
        if (node->child() != nullptr) {
            if (node->child()->parent() != node) __builtin_trap();
            Walk(node->child());
        }
    }
}

void Lookups(const JsonNode* root) {
    static const char* const kNames[] = {"errorCode", "errorMessage", "result", "name", "", "id", "total"};
    for (const char* name : kNames) {
        const JsonNode* label = JsonReader::findLabel(root, name);
        (void)JsonReader::isTrue(label);
        (void)JsonReader::text(label);
        (void)JsonReader::wideText(label);
        (void)JsonReader::toInt(label);
        (void)JsonReader::toLong(label);
        (void)JsonReader::toUnsigned(label);
        (void)JsonReader::toInt64(label);
    }
    (void)JsonReader::errorMessage(root);
}

// The subtree as text: each node's type, text and children.
std::string Dump(const JsonNode* node) {
    std::string out = std::to_string(node->type());
    if (node->text() != nullptr) out.append(node->text(), node->length());
    out += '(';
    for (const JsonNode* c = node->child(); c != nullptr; c = c->next()) out += Dump(c);
    return out + ')';
}

// The streamed parse gives the same result, and hands on exactly the
// elements of the array findLabel finds in the whole document.
void CompareStreamed(const std::string& text, int result, const JsonNode* root) {
    static const std::string kName = "a";
    std::vector<std::string> streamed;
    JsonTree rest;
    const int streamedResult = JsonReader::parseStreamed(
        text, kName, [&](const JsonNode* e) { streamed.push_back(Dump(e)); }, rest);
    if (streamedResult != result) __builtin_trap();
    if (result != JsonReader::kParseOk) return;
    std::vector<std::string> whole;
    const JsonNode* label = JsonReader::findLabel(root, kName);
    const JsonNode* array = label != nullptr ? label->child() : nullptr;
    if (array != nullptr && array->type() == kJsonArray) {
        for (const JsonNode* e = array->child(); e != nullptr; e = e->next()) whole.push_back(Dump(e));
    }
    if (streamed != whole) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = FuzzText(data, size);
    JsonNode* root = nullptr;
    const int result = JsonReader::parse(text, root);
    if (result == JsonReader::kParseOk) {
        if (root == nullptr || root->parent() != nullptr) __builtin_trap();
        Walk(root);
        Lookups(root);
        CompareStreamed(text, result, root);
        // Freeing a subtree first, then the rest, must free each node once.
        if (root->child() != nullptr && root->child()->child() != nullptr) {
            JsonNode* value = root->child()->child();
            JsonReader::freeTree(value);
            if (value != nullptr) __builtin_trap();
        }
        JsonReader::freeTree(root);
    } else if (root != nullptr) {
        __builtin_trap();  // a failure never hands out a tree
    } else {
        CompareStreamed(text, result, nullptr);
    }
    return 0;
}
