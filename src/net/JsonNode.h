#pragma once

#include <cstdint>

// Kinds of JsonNode::type.
enum JsonNodeType : int {
    kJsonString = 0,  // a string value, or the label of an object member
    kJsonNumber = 1,
    kJsonObject = 2,
    kJsonArray = 3,
    kJsonTrue = 4,
    kJsonFalse = 5,
    kJsonNull = 6,
};

// One node of a parsed reply. An object's children are its member labels in
// document order; each label is a string node whose one child is the
// member's value. An array's children are its elements in order.
//
// The text of strings and numbers is kept exactly as written in the reply:
// escape sequences are not decoded (a slash written as backslash-slash keeps
// both characters). Nodes belong to the document they were parsed into and
// are released with it (a JsonTree, or JsonReader::freeTree of the root);
// only a document's root has no parent.
struct JsonNode {
    int type = kJsonNull;
    // Byte length of text (0 when there is none).
    std::uint32_t length = 0;
    // NUL-terminated text of a label, string or number; null for the other
    // kinds.
    const char* text = nullptr;
    JsonNode* next = nullptr;
    JsonNode* previous = nullptr;
    JsonNode* parent = nullptr;
    JsonNode* child = nullptr;
    JsonNode* lastChild = nullptr;
};
