#pragma once

// Parser internals of JsonReader, shared by its source files and reachable
// from tests; callers use JsonReader.h.

#include <cstddef>

#include "net/JsonArena.h"
#include "net/JsonNode.h"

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

// The state of one parse: made for every document, released when it ends.
// The whole text is in memory, so a token is always read whole in one call of
// the lexer and no lexer state needs to outlive a call.
struct JsonParseState {
    explicit JsonParseState(const char* text);
    ~JsonParseState();
    JsonParseState(const JsonParseState&) = delete;
    JsonParseState& operator=(const JsonParseState&) = delete;

    int state = kStateStart;
    const char* position;  // the next character; at the NUL when the text ended
    // The characters of the last string (between its quotes) or number
    // token, in the text itself; the node made from the token copies them.
    const char* tokenText = nullptr;
    std::size_t tokenLength = 0;
    JsonNode* current = nullptr;
    JsonNode* root = nullptr;
    int depth = 0;     // objects and arrays open around current
    JsonArena* arena;  // memory of the document; nullptr when it could not be made
};

namespace JsonReader {

// The lexer: reads the next token at state.position; a string's or number's
// characters are left in state.tokenText and state.tokenLength.
int nextToken(JsonParseState& state);
// The parser: runs the states over the whole text; returns a result code of parse.
int parseText(JsonParseState& state);
// A fresh node of the type in the document's memory; nullptr when it runs
// out. The first node made is the document's root.
JsonNode* newNode(JsonParseState& state, int type);
// The memory of the document whose root this is.
JsonArena*& documentArena(JsonNode* root);
// Appends child to parent's children when the tree allows it: 1, else 8.
int attachChild(JsonNode* parent, JsonNode* child);

}  // namespace JsonReader
