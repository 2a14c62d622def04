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
//
// A node takes 12 bytes: the nodes of a document lie in one block in
// document order (a node's descendants follow it), so a first child is the
// next node and every link is a distance from the node itself; the texts lie
// before the nodes in the same block. Links are found, not stored, which
// costs a step or two per call; previous() walks the parent's children.
class JsonNode {
public:
    int type() const { return static_cast<int>(bits_ & kTypeMask); }
    // Byte length of text (0 when there is none).
    std::uint32_t length() const { return hasText() ? second_ : 0; }
    // NUL-terminated text of a label, string or number; null for the other
    // kinds.
    const char* text() const { return hasText() ? reinterpret_cast<const char*>(this) - first_ : nullptr; }

    JsonNode* parent() const;
    JsonNode* child() const;
    JsonNode* lastChild() const;
    JsonNode* next() const;
    JsonNode* previous() const;

private:
    friend struct JsonNodeBuilder;

    static constexpr std::uint32_t kTypeMask = 7;
    static constexpr std::uint32_t kCut = 8;  // cut out of its tree by JsonReader::freeTree
    static constexpr int kParentShift = 4;

    bool hasText() const { return type() <= kJsonNumber; }
    bool isContainer() const { return type() == kJsonObject || type() == kJsonArray; }
    bool isCut() const { return (bits_ & kCut) != 0; }
    std::uint32_t parentDistance() const { return bits_ >> kParentShift; }
    JsonNode* self() const { return const_cast<JsonNode*>(this); }
    // The node after this node's subtree.
    JsonNode* subtreeEnd() const;
    // The first node from `node` on, among the children of this node, that
    // was not cut out; null when there is none before end.
    JsonNode* firstKept(JsonNode* node) const;

    // A string or a number: bytes back to the text. An object or an array:
    // the nodes of its subtree, itself included.
    std::uint32_t first_ = 0;
    // A string or a number: the text's length. An object or an array: nodes
    // from it to its last child (0 when it has none).
    std::uint32_t second_ = 0;
    // The type, the cut flag, and the nodes back to the parent (0: none).
    std::uint32_t bits_ = kJsonNull;
};

inline JsonNode* JsonNode::parent() const {
    if (isCut() || parentDistance() == 0) return nullptr;
    return self() - parentDistance();
}

inline JsonNode* JsonNode::subtreeEnd() const {
    if (isContainer()) return self() + first_;
    // A label's value follows it; other strings and numbers have no child.
    const JsonNode* up = self() - parentDistance();
    if (type() == kJsonString && parentDistance() != 0 && up->type() == kJsonObject) return (self() + 1)->subtreeEnd();
    return self() + 1;
}

inline JsonNode* JsonNode::firstKept(JsonNode* node) const {
    JsonNode* end = subtreeEnd();
    for (; node < end; node = node->subtreeEnd()) {
        if (!node->isCut()) return node;
    }
    return nullptr;
}

inline JsonNode* JsonNode::child() const {
    if (type() == kJsonString) {
        // Only a label has a child: its value.
        if (parentDistance() == 0 || (self() - parentDistance())->type() != kJsonObject) return nullptr;
        JsonNode* value = self() + 1;
        return value->isCut() ? nullptr : value;
    }
    if (!isContainer()) return nullptr;
    return firstKept(self() + 1);
}

inline JsonNode* JsonNode::next() const {
    const JsonNode* up = parent();
    if (!up) return nullptr;
    return up->firstKept(subtreeEnd());
}

inline JsonNode* JsonNode::lastChild() const {
    if (!isContainer()) return child();
    if (second_ == 0) return nullptr;
    JsonNode* last = self() + second_;
    if (!last->isCut()) return last;
    JsonNode* kept = nullptr;
    for (JsonNode* node = child(); node; node = node->next()) kept = node;
    return kept;
}

inline JsonNode* JsonNode::previous() const {
    const JsonNode* up = parent();
    if (!up) return nullptr;
    JsonNode* before = nullptr;
    for (JsonNode* node = up->child(); node && node != this; node = node->next()) before = node;
    return before;
}
