#pragma once

// Parser internals of JsonReader, shared by its source files and reachable
// from tests; callers use JsonReader.h.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "net/JsonNode.h"
#include "net/JsonReader.h"

// Tokens of JsonReader::nextToken.
enum JsonToken : int {
    kTokEnd = 0,
    kTokIllegal = 1,
    kTokTrue = 2,
    kTokFalse = 3,
    kTokNull = 4,
    kTokOpenObject = 5,
    kTokCloseObject = 6,
    kTokOpenArray = 7,
    kTokCloseArray = 8,
    kTokColon = 9,
    kTokComma = 10,
    kTokString = 11,
    kTokNumber = 12,
    kTokNoMemory = 14,
};

// Parser states of JsonReader::parseText.
enum JsonParserState : int {
    kStateStart = 0,
    kStateOpenObject = 1,
    kStateObjectStart = 2,  // after "{"
    kStateAfterMember = 3,  // after a member's value
    kStateAfterComma = 4,   // after "," in an object
    kStateAfterLabel = 5,
    kStateAfterColon = 6,
    kStateOpenArray = 7,
    kStateArrayElement = 8,  // after "[" or after "," in an array
    kStateAfterElement = 9,
    kStateClosed = 99,  // the root was closed
};

// Sets the fields of nodes while a document is built.
struct JsonNodeBuilder {
    static void set(JsonNode& node, std::uint32_t first, std::uint32_t second, int type, std::uint32_t parentDistance) {
        node.first_ = first;
        node.second_ = second;
        node.bits_ = static_cast<std::uint32_t>(type) | (parentDistance << JsonNode::kParentShift);
    }
    static void close(JsonNode& node, std::uint32_t subtreeNodes, std::uint32_t lastChildDistance) {
        node.first_ = subtreeNodes;
        node.second_ = lastChildDistance;
    }
    static void cut(JsonNode& node) { node.bits_ |= JsonNode::kCut; }
    static bool isCut(const JsonNode& node) { return node.isCut(); }
    // The node after the subtree of an object's member (a label and its value).
    static const JsonNode* afterMember(const JsonNode* label) {
        const JsonNode* value = label + 1;
        return value->isContainer() ? value + value->first_ : value + 1;
    }
    // The node after an object's or an array's subtree.
    static const JsonNode* afterContainer(const JsonNode* node) { return node + node->first_; }
    static bool isDocumentRoot(const JsonNode& node) { return node.parentDistance() == 0 && !node.isCut(); }
    // Nodes back to the parent fit in the bits above the type and the flag.
    static constexpr std::uint32_t kMaxParentDistance = (std::uint32_t(1) << (32 - JsonNode::kParentShift)) - 1;
};

// The state of one parse: made for every document, released when it ends.
// The whole text is in memory, so a token is always read whole in one call of
// the lexer and no lexer state needs to outlive a call.
//
// The document's block: its size, then room for the texts (a document's
// texts, each with a NUL, never take more bytes than the text they came
// from), then the distance back to the block's start, then the nodes in
// document order.
struct JsonParseState {
    // `bound` is at least the length of the text.
    JsonParseState(const char* text, std::size_t bound);
    ~JsonParseState();
    JsonParseState(const JsonParseState&) = delete;
    JsonParseState& operator=(const JsonParseState&) = delete;

    int state = kStateStart;
    const char* position;  // the next character; at the NUL when the text ended
    const char* end;       // one past the last byte that may be read (the NUL at the bound)
    // The characters of the last string (between its quotes) or number
    // token, in the text itself; the node made from the token copies them.
    const char* tokenText = nullptr;
    std::size_t tokenLength = 0;

    // The document's block; nullptr when it could not be made.
    char* block = nullptr;
    std::size_t blockBytes = 0;
    std::size_t textEnd = 0;    // where the next text goes
    std::size_t textLimit = 0;  // end of the room for texts
    std::size_t nodeStart = 0;  // where node 0 lies
    std::uint32_t nodeCount = 0;
    std::uint32_t nodeCapacity = 0;

    // The objects and arrays open around the current position, outermost
    // first, each with its last child so far (0: none yet).
    struct Open {
        std::uint32_t node;
        std::uint32_t lastChild;
    };
    Open open[JsonReader::kMaxDepth + 1];
    int depth = 0;  // objects and arrays open
    // The label whose value comes next.
    std::uint32_t label = 0;

    // Labels seen, by a hash of their text, so that the many labels of a
    // listing share one copy of each text.
    static constexpr int kInternBits = 9;
    struct Interned {
        std::uint32_t offset;  // of the text in the block; 0: none
        std::uint32_t length;
    };
    Interned interned[1 << kInternBits] = {};

    // Streaming (JsonReader::parseStreamed): the elements of one array are
    // handed to onElement one by one and dropped from the document.
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    const std::string* streamName = nullptr;  // the label of the array; null: nothing streamed
    const std::function<void(const JsonNode* element)>* onElement = nullptr;
    bool streamLabelSeen = false;       // the label findLabel would find was seen
    std::uint32_t streamLabel = kNone;  // that label, while its value is read
    std::uint32_t streamArray = kNone;  // the array whose elements are handed on
    std::size_t streamTextEnd = 0;      // the texts' end before each element
    int openArrays = 0;                 // arrays among the open containers

    // A text the parse may give back as it goes (JsonReader::parseStreamed
    // of a text handed over): the pages before this mark are given back.
    // Null: the text is the caller's.
    const char* releasedUpTo = nullptr;

    JsonNode* node(std::uint32_t index) { return reinterpret_cast<JsonNode*>(block + nodeStart) + index; }
};

namespace JsonReader {

// The lexer: reads the next token at state.position; a string's or number's
// characters are left in state.tokenText and state.tokenLength.
int nextToken(JsonParseState& state);
// The parser: runs the states over the whole text; returns a result code of parse.
int parseText(JsonParseState& state);

}  // namespace JsonReader
