// The parser of JsonReader: a state machine over the lexer's tokens that
// builds the tree of JsonNodes.
#include "net/JsonReader.h"

#include <cstddef>
#include <cstdio>
#include <limits>
#include <new>

#include "net/JsonParseState.h"

JsonParseState::JsonParseState(const char* text) : position(text), arena(new (std::nothrow) JsonArena) {}

JsonParseState::~JsonParseState() { delete arena; }

namespace {

using namespace JsonReader;

// A token the current state does not expect.
int defaulted(int state) {
    std::printf("state %d: defaulted\n", state);
    std::fflush(stdout);
    return kParseMalformed;
}

bool isScalarToken(int token) {
    return token == kTokString || token == kTokNumber || token == kTokTrue || token == kTokFalse || token == kTokNull;
}

// A new node for a string, number or literal token; strings and numbers take
// the lexer's text.
JsonNode* scalarNode(JsonParseState& s, int token) {
    int type = kJsonNull;
    switch (token) {
    case kTokString: type = kJsonString; break;
    case kTokNumber: type = kJsonNumber; break;
    case kTokTrue: type = kJsonTrue; break;
    case kTokFalse: type = kJsonFalse; break;
    default: break;
    }
    JsonNode* node = newNode(s, type);
    if (!node || (type != kJsonString && type != kJsonNumber)) return node;
    if (s.tokenLength > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    const char* text = s.arena->copyText(s.tokenText, s.tokenLength);
    if (!text) return nullptr;
    node->text = text;
    node->length = static_cast<std::uint32_t>(s.tokenLength);
    return node;
}

// Opens an object or an array: the root when there is none yet, else a
// child of the current node.
int openContainer(JsonParseState& s, int type, int nextState) {
    if (++s.depth > kMaxDepth) return kParseNoMemory;
    JsonNode* node = newNode(s, type);
    if (!node) return kParseNoMemory;
    if (s.current && attachChild(s.current, node) != 1) {
        return kParseAttachRefused;
    }
    s.current = node;
    s.state = nextState;
    return 0;
}

// Attaches a scalar value to the current node (a label or an array).
int attachValue(JsonParseState& s, int token) {
    JsonNode* node = scalarNode(s, token);
    if (!node) return kParseNoMemory;
    if (attachChild(s.current, node) != 1) return kParseAttachRefused;
    return 0;
}

// A member label attached to the current object; the label becomes current.
int addLabel(JsonParseState& s) {
    JsonNode* label = scalarNode(s, kTokString);
    if (!label) return kParseNoMemory;
    if (attachChild(s.current, label) != 1) return kParseAttachRefused;
    s.current = label;
    s.state = kStateAfterLabel;
    return 0;
}

// After "}" or "]": back to the node that holds the closed one.
int goUp(JsonParseState& s) {
    --s.depth;
    JsonNode* parent = s.current->parent;
    if (!parent) {
        s.state = kStateClosed;
    } else if (parent->type == kJsonString) {
        s.current = parent->parent;
        if (!s.current || s.current->type != kJsonObject) return kParseBadClose;
        s.state = kStateAfterMember;
    } else if (parent->type == kJsonArray) {
        s.current = parent;
        s.state = kStateAfterElement;
    } else {
        return kParseBadClose;
    }
    return 0;
}

int stepStart(JsonParseState& s) {
    const int token = nextToken(s);
    if (token == kTokOpenObject) s.state = kStateOpenObject;
    else if (token == kTokOpenArray) s.state = kStateOpenArray;
    else if (token == kTokIllegal) return kParseMalformed;
    else return defaulted(s.state);
    return 0;
}

int stepObjectStart(JsonParseState& s) {
    const int token = nextToken(s);
    if (token == kTokString) return addLabel(s);
    if (token == kTokCloseObject) return goUp(s);
    if (token == kTokEnd) return kParseIncomplete;
    return defaulted(s.state);
}

int stepAfterMember(JsonParseState& s) {
    const int token = nextToken(s);
    if (token == kTokComma) s.state = kStateAfterComma;
    else if (token == kTokCloseObject) return goUp(s);
    else if (token == kTokEnd) return kParseIncomplete;
    else return defaulted(s.state);
    return 0;
}

int stepAfterComma(JsonParseState& s) {
    const int token = nextToken(s);
    if (token == kTokString) return addLabel(s);
    if (token == kTokIllegal) return kParseIllegalChar;
    if (token == kTokEnd) return kParseIncomplete;
    return defaulted(s.state);
}

int stepAfterLabel(JsonParseState& s) {
    const int token = nextToken(s);
    if (token == kTokColon) s.state = kStateAfterColon;
    else if (token == kTokEnd) return kParseIncomplete;
    else return defaulted(s.state);
    return 0;
}

int stepAfterColon(JsonParseState& s) {
    const int token = nextToken(s);
    if (token == kTokOpenObject) s.state = kStateOpenObject;
    else if (token == kTokOpenArray) s.state = kStateOpenArray;
    else if (isScalarToken(token)) {
        if (int failed = attachValue(s, token)) return failed;
        s.current = s.current->parent;
        s.state = kStateAfterMember;
    } else if (token == kTokIllegal) return kParseIllegalChar;
    else if (token == kTokNoMemory) return kParseNoMemory;
    else if (token == kTokEnd) return kParseIncomplete;
    else return defaulted(s.state);
    return 0;
}

int stepArrayElement(JsonParseState& s) {
    const int token = nextToken(s);
    if (token == kTokOpenObject) s.state = kStateOpenObject;
    else if (token == kTokOpenArray) s.state = kStateOpenArray;
    else if (isScalarToken(token)) {
        if (int failed = attachValue(s, token)) return failed;
        s.state = kStateAfterElement;
    } else if (token == kTokCloseArray) return goUp(s);
    else if (token == kTokIllegal) return kParseIllegalChar;
    else if (token == kTokEnd) return kParseIncomplete;
    else return defaulted(s.state);
    return 0;
}

int stepAfterElement(JsonParseState& s) {
    const int token = nextToken(s);
    if (token == kTokComma) s.state = kStateArrayElement;
    else if (token == kTokCloseArray) return goUp(s);
    else if (token == kTokEnd) return kParseIncomplete;
    else return defaulted(s.state);
    return 0;
}

// After the root was closed only white space may follow.
int stepClosed(JsonParseState& s) {
    const int token = nextToken(s);
    if (token == kTokEnd) return kParseOk;
    if (token == kTokNoMemory) return kParseNoMemory;
    return defaulted(s.state);
}

int step(JsonParseState& s) {
    switch (s.state) {
    case kStateStart: return stepStart(s);
    case kStateOpenObject: return openContainer(s, kJsonObject, kStateObjectStart);
    case kStateObjectStart: return stepObjectStart(s);
    case kStateAfterMember: return stepAfterMember(s);
    case kStateAfterComma: return stepAfterComma(s);
    case kStateAfterLabel: return stepAfterLabel(s);
    case kStateAfterColon: return stepAfterColon(s);
    case kStateOpenArray: return openContainer(s, kJsonArray, kStateArrayElement);
    case kStateArrayElement: return stepArrayElement(s);
    case kStateAfterElement: return stepAfterElement(s);
    case kStateClosed: return stepClosed(s);
    default: return defaulted(s.state);
    }
}

void unlink(JsonNode* node) {
    JsonNode* parent = node->parent;
    if (node->previous) node->previous->next = node->next;
    else if (parent) parent->child = node->next;
    if (node->next) node->next->previous = node->previous;
    else if (parent) parent->lastChild = node->previous;
    node->parent = node->next = node->previous = nullptr;
}

}  // namespace

namespace {

// The root of a document is preceded by a pointer to the document's memory,
// so that freeing the root can release it.
struct DocumentRoot {
    JsonArena* arena = nullptr;
    JsonNode root;
};

}  // namespace

JsonArena*& JsonReader::documentArena(JsonNode* root) {
    auto* document = reinterpret_cast<DocumentRoot*>(reinterpret_cast<char*>(root) - offsetof(DocumentRoot, root));
    return document->arena;
}

JsonNode* JsonReader::newNode(JsonParseState& s, int type) {
    JsonNode* node = nullptr;
    if (!s.root) {
        void* memory = s.arena->allocate(sizeof(DocumentRoot), alignof(DocumentRoot));
        if (!memory) return nullptr;
        node = &(new (memory) DocumentRoot)->root;
        s.root = node;
    } else {
        void* memory = s.arena->allocate(sizeof(JsonNode), alignof(JsonNode));
        if (!memory) return nullptr;
        node = new (memory) JsonNode;
    }
    node->type = type;
    return node;
}

int JsonReader::attachChild(JsonNode* parent, JsonNode* child) {
    if (!parent || !child) return kParseBadClose;
    const bool container = child->type == kJsonObject || child->type == kJsonArray;
    bool accepted = false;
    if (parent->type == kJsonString || parent->type == kJsonArray) {
        accepted = container || !child->child;
    } else if (parent->type == kJsonObject) {
        accepted = child->type == kJsonString;
    }
    if (!accepted) return kParseBadClose;
    child->parent = parent;
    child->previous = parent->lastChild;
    child->next = nullptr;
    if (parent->lastChild) parent->lastChild->next = child;
    else parent->child = child;
    parent->lastChild = child;
    return 1;
}

int JsonReader::parseText(JsonParseState& s) {
    // One step per state; the loop also ends once the text is used up.
    while (*s.position != '\0') {
        if (int result = step(s)) return result;
    }
    return s.state == kStateClosed ? kParseOk : kParseIncomplete;
}

int JsonReader::parse(const char* text, JsonNode*& root) {
    root = nullptr;
    if (!text) return kParseIncomplete;
    JsonParseState state(text);
    if (!state.arena) return kParseNoMemory;
    const int result = parseText(state);
    if (result != kParseOk) return result;  // the partial tree goes with the arena
    root = state.root;
    documentArena(root) = state.arena;
    state.arena = nullptr;
    return kParseOk;
}

int JsonReader::parse(const std::string& text, JsonNode*& root) { return parse(text.c_str(), root); }

int JsonReader::parse(const std::string& text, JsonTree& root) {
    JsonNode* parsed = nullptr;
    const int result = parse(text.c_str(), parsed);
    root.reset(parsed);
    return result;
}

void JsonTreeDeleter::operator()(JsonNode* root) const {
    if (root == nullptr || root->parent != nullptr) return;
    JsonReader::freeTree(root);
}

void JsonReader::freeTree(JsonNode*& node) {
    if (!node) return;
    // A document's nodes live in its memory: freeing the root (the one node
    // without a parent) releases them all at once; a subtree is cut out of
    // its tree and its memory goes with the document's.
    if (node->parent) unlink(node);
    else delete documentArena(node);
    node = nullptr;
}
