// Feeds arbitrary bytes to the JSON reader, then walks the tree it built with
// every lookup the reply readers use. A crash, a leak or undefined behaviour
// is a finding; any result code is fine.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "net/JsonReader.h"

namespace {

// Visits every node, touching each field a reader may look at.
std::size_t Walk(const JsonNode* node, int depth) {
    std::size_t count = 0;
    for (; node != nullptr; node = node->next()) {
        ++count;
        if (node->text() != nullptr && std::string(node->text()).size() != node->length()) __builtin_trap();
        if (node->child() != nullptr) {
            if (node->child()->parent() != node) __builtin_trap();
            count += Walk(node->child(), depth + 1);
        }
    }
    return count;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = FuzzText(data, size);
    JsonNode* root = nullptr;
    const int result = JsonReader::parse(text, root);
    if (result == JsonReader::kParseOk) {
        if (root == nullptr || root->parent() != nullptr) __builtin_trap();
        (void)Walk(root, 0);
        Lookups(root);
        // Freeing a subtree first, then the rest, must free each node once.
        if (root->child() != nullptr && root->child()->child() != nullptr) {
            JsonNode* value = root->child()->child();
            JsonReader::freeTree(value);
            if (value != nullptr) __builtin_trap();
        }
        JsonReader::freeTree(root);
    } else if (root != nullptr) {
        __builtin_trap();  // a failure never hands out a tree
    }
    return 0;
}
