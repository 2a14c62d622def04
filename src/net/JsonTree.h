#pragma once

#include <memory>

#include "net/JsonNode.h"

// Releases a whole parsed document. Only a document's root holds its
// memory: a node with a parent is left alone, so a subtree is never freed as
// a root.
struct JsonTreeDeleter {
    void operator()(JsonNode* root) const;
};

// A parsed document, owned: its memory goes when the JsonTree goes. Only
// JsonReader::parse makes one.
using JsonTree = std::unique_ptr<JsonNode, JsonTreeDeleter>;
