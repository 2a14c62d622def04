// The parser of JsonReader: a state machine over the lexer's tokens that
// builds the nodes of a document in document order, in one block.
#include "net/JsonReader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>

#include "net/JsonArena.h"
#include "net/JsonParseState.h"

namespace {

using namespace JsonReader;

constexpr std::size_t kNodeBytes = sizeof(JsonNode);
static_assert(kNodeBytes == 12, "a node takes three 32-bit words");
constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();
// Everything in a block is found by 32-bit distances.
constexpr std::size_t kMaxBlockBytes = std::numeric_limits<std::uint32_t>::max();

std::size_t roundUp(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

}  // namespace

JsonParseState::JsonParseState(const char* text, std::size_t bound) : position(text), end(text + bound + 1) {
    // Room for every text and a generous first guess at the nodes (a
    // listing has a node for about every ten bytes). Memory that is never
    // written costs nothing in a mapped block.
    textEnd = sizeof(std::size_t);
    if (bound > kMaxBlockBytes) return;
    textLimit = textEnd + bound + 1;
    nodeStart = roundUp(textLimit, sizeof(std::uint64_t)) + sizeof(std::uint64_t);
    const std::size_t guess = bound / 6 + 16;
    if (nodeStart + 16 * kNodeBytes > kMaxBlockBytes) return;
    blockBytes = nodeStart + guess * kNodeBytes;
    if (blockBytes > kMaxBlockBytes) blockBytes = kMaxBlockBytes;
    block = JsonArena::allocate(blockBytes);
    if (!block) return;
    // The block may be larger than asked; only what distances reach is used.
    const std::size_t usable = blockBytes < kMaxBlockBytes ? blockBytes : kMaxBlockBytes;
    nodeCapacity = static_cast<std::uint32_t>((usable - nodeStart) / kNodeBytes);
}

JsonParseState::~JsonParseState() { JsonArena::release(block, blockBytes); }

namespace {

// A token the current state does not expect.
int defaulted(int state) {
    std::printf("state %d: defaulted\n", state);
    std::fflush(stdout);
    return kParseMalformed;
}

bool isScalarToken(int token) {
    return token == kTokString || token == kTokNumber || token == kTokTrue || token == kTokFalse || token == kTokNull;
}

// Room for one more node: the block grows (and may move) when it is full.
bool roomForNode(JsonParseState& s) {
    if (s.nodeCount < s.nodeCapacity) return true;
    const std::size_t used = s.nodeStart + std::size_t(s.nodeCount) * kNodeBytes;
    if (used + kNodeBytes > kMaxBlockBytes) return false;
    std::size_t bytes = s.nodeStart + std::size_t(s.nodeCapacity) * 2 * kNodeBytes + kNodeBytes;
    if (bytes > kMaxBlockBytes) bytes = kMaxBlockBytes;
    std::size_t granted = bytes;
    char* grown = JsonArena::grow(s.block, s.blockBytes, granted);
    if (!grown) return false;
    s.block = grown;
    s.blockBytes = granted;
    const std::size_t usable = granted < kMaxBlockBytes ? granted : kMaxBlockBytes;
    s.nodeCapacity = static_cast<std::uint32_t>((usable - s.nodeStart) / kNodeBytes);
    return s.nodeCount < s.nodeCapacity;
}

// A fresh node below parent (kNoNode: the root); kNoNode when memory runs out.
std::uint32_t newNode(JsonParseState& s, int type, std::uint32_t parent, std::size_t textOffset,
                      std::uint32_t textLength) {
    if (!roomForNode(s)) return kNoNode;
    const std::uint32_t index = s.nodeCount;
    const std::uint32_t distance = parent == kNoNode ? 0 : index - parent;
    if (distance > JsonNodeBuilder::kMaxParentDistance) return kNoNode;
    std::uint32_t first = 0;
    if (type == kJsonString || type == kJsonNumber) {
        first = static_cast<std::uint32_t>(s.nodeStart + std::size_t(index) * kNodeBytes - textOffset);
    }
    JsonNodeBuilder::set(*s.node(index), first, textLength, type, distance);
    ++s.nodeCount;
    return index;
}

// A NUL-terminated copy of the token's text; its offset in the block, or 0
// when there is no room.
std::size_t copyToken(JsonParseState& s) {
    const std::size_t length = s.tokenLength;
    if (length >= s.textLimit - s.textEnd) return 0;
    const std::size_t offset = s.textEnd;
    std::memcpy(s.block + offset, s.tokenText, length);
    s.block[offset + length] = '\0';
    s.textEnd += length + 1;
    return offset;
}

// The first and the last eight bytes of a text of 8 to 16 bytes (they
// overlap when it is shorter than 16), or its bytes in the low end of
// `first` when it is shorter than 8.
struct ShortText {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

ShortText shortText(const char* text, std::size_t length) {
    ShortText t;
    if (length >= 8) {
        std::memcpy(&t.first, text, 8);
        std::memcpy(&t.last, text + length - 8, 8);
    } else {
        std::memcpy(&t.first, text, length);
    }
    return t;
}

// A label's text: the copy of an earlier label with the same text, else a
// new copy. Labels of up to 16 bytes are shared; they are compared as two
// words.
std::size_t labelText(JsonParseState& s) {
    const std::size_t length = s.tokenLength;
    constexpr std::size_t kLongest = 16;
    if (length > kLongest) return copyToken(s);
    const ShortText t = shortText(s.tokenText, length);
    const std::uint64_t mixed = (t.first ^ (t.last * 0x9E3779B97F4A7C15ULL) ^ length) * 0xFF51AFD7ED558CCDULL;
    JsonParseState::Interned& slot = s.interned[mixed >> (64 - JsonParseState::kInternBits)];
    // A text dropped with a streamed element may have been overwritten.
    if (slot.offset != 0 && slot.length == length && slot.offset + length < s.textEnd) {
        const ShortText held = shortText(s.block + slot.offset, length);
        if (held.first == t.first && held.last == t.last) return slot.offset;
    }
    const std::size_t offset = copyToken(s);
    if (offset != 0) slot = {static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length)};
    return offset;
}

// The parent of the next value: the pending label inside an object, else
// the open array (whose last child it becomes).
std::uint32_t valueParent(JsonParseState& s) {
    if (s.depth == 0) return kNoNode;
    JsonParseState::Open& top = s.open[s.depth - 1];
    if (s.node(top.node)->type() == kJsonObject) return s.label;
    return top.node;
}

void noteChild(JsonParseState& s, std::uint32_t parent, std::uint32_t child) {
    if (s.depth > 0 && s.open[s.depth - 1].node == parent) s.open[s.depth - 1].lastChild = child;
}

// Hands a finished element of the streamed array on and drops its nodes
// and texts.
void elementDone(JsonParseState& s, std::uint32_t element) {
    (*s.onElement)(s.node(element));
    s.nodeCount = s.streamArray + 1;
    s.textEnd = s.streamTextEnd;
    s.open[s.depth - 1].lastChild = 0;
}

// A node for a string, number or literal token; strings and numbers take
// a copy of the lexer's text.
int attachValue(JsonParseState& s, int token) {
    int type = kJsonNull;
    switch (token) {
    case kTokString: type = kJsonString; break;
    case kTokNumber: type = kJsonNumber; break;
    case kTokTrue: type = kJsonTrue; break;
    case kTokFalse: type = kJsonFalse; break;
    default: break;
    }
    std::size_t offset = 0;
    std::uint32_t length = 0;
    if (type == kJsonString || type == kJsonNumber) {
        if (s.tokenLength > std::numeric_limits<std::uint32_t>::max()) return kParseNoMemory;
        offset = copyToken(s);
        if (offset == 0) return kParseNoMemory;
        length = static_cast<std::uint32_t>(s.tokenLength);
    }
    const std::uint32_t parent = valueParent(s);
    const std::uint32_t node = newNode(s, type, parent, offset, length);
    if (node == kNoNode) return kParseNoMemory;
    noteChild(s, parent, node);
    if (parent == s.streamArray) elementDone(s, node);
    return 0;
}

// Opens an object or an array: the root when there is none yet, else the
// value of the pending label or an element of the open array.
int openContainer(JsonParseState& s, int type, int nextState) {
    if (s.depth + 1 > kMaxDepth) return kParseNoMemory;
    const std::uint32_t parent = valueParent(s);
    const std::uint32_t node = newNode(s, type, parent, 0, 0);
    if (node == kNoNode) return kParseNoMemory;
    noteChild(s, parent, node);
    s.open[s.depth++] = {node, 0};
    s.state = nextState;
    if (type == kJsonArray) {
        ++s.openArrays;
        if (parent != kNoNode && parent == s.streamLabel) {
            s.streamArray = node;
            s.streamTextEnd = s.textEnd;
        }
    }
    return 0;
}

// A member label of the open object; its value comes next.
int addLabel(JsonParseState& s) {
    if (s.tokenLength > std::numeric_limits<std::uint32_t>::max()) return kParseNoMemory;
    const std::size_t offset = labelText(s);
    if (offset == 0) return kParseNoMemory;
    JsonParseState::Open& top = s.open[s.depth - 1];
    const std::uint32_t label = newNode(s, kJsonString, top.node, offset, static_cast<std::uint32_t>(s.tokenLength));
    if (label == kNoNode) return kParseNoMemory;
    top.lastChild = label;
    s.label = label;
    s.state = kStateAfterLabel;
    // The label findLabel would find: the first, in document order and
    // outside arrays, whose text begins with the name.
    if (s.streamName && !s.streamLabelSeen && s.openArrays == 0 && s.tokenLength >= s.streamName->size() &&
        std::memcmp(s.tokenText, s.streamName->data(), s.streamName->size()) == 0) {
        s.streamLabelSeen = true;
        s.streamLabel = label;
    }
    return 0;
}

// After "}" or "]": the closed node learns its extent, and the parse goes
// back to the node that holds it.
int goUp(JsonParseState& s) {
    const JsonParseState::Open closed = s.open[--s.depth];
    JsonNode* node = s.node(closed.node);
    JsonNodeBuilder::close(*node, s.nodeCount - closed.node, closed.lastChild ? closed.lastChild - closed.node : 0);
    if (node->type() == kJsonArray) {
        --s.openArrays;
        if (closed.node == s.streamArray) s.streamArray = kNoNode;
    }
    if (s.depth > 0 && s.open[s.depth - 1].node == s.streamArray) elementDone(s, closed.node);
    if (s.depth == 0) {
        s.state = kStateClosed;
    } else if (s.node(s.open[s.depth - 1].node)->type() == kJsonObject) {
        s.state = kStateAfterMember;
    } else {
        s.state = kStateAfterElement;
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

// The block of the document whose root this is, and its size.
char* documentBlock(const JsonNode* root, std::size_t& bytes) {
    const char* at = reinterpret_cast<const char*>(root);
    std::uint64_t back = 0;
    std::memcpy(&back, at - sizeof back, sizeof back);
    char* block = const_cast<char*>(at) - back;
    std::memcpy(&bytes, block, sizeof bytes);
    return block;
}

int parseBounded(const char* text, std::size_t bound, JsonNode*& root, const std::string* streamName = nullptr,
                 const std::function<void(const JsonNode*)>* onElement = nullptr, bool releaseText = false) {
    root = nullptr;
    if (!text) return kParseIncomplete;
    JsonParseState state(text, bound);
    if (!state.block) return kParseNoMemory;
    state.streamName = streamName;
    state.onElement = onElement;
    if (releaseText) state.releasedUpTo = text;
    const int result = parseText(state);
    if (result != kParseOk) return result;  // the partial document goes with the state
    // The block's size at its start, the way back to it before the root.
    std::memcpy(state.block, &state.blockBytes, sizeof state.blockBytes);
    const std::uint64_t back = state.nodeStart;
    std::memcpy(state.block + state.nodeStart - sizeof back, &back, sizeof back);
    root = state.node(0);
    state.block = nullptr;
    return kParseOk;
}

}  // namespace

namespace {

// Gives back the whole pages of text the parse has passed: every token
// before the position was read and its text copied.
constexpr std::ptrdiff_t kReleaseStep = std::ptrdiff_t(1) << 20;

void releasePassedText(JsonParseState& s) {
    static const auto kPage = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(s.releasedUpTo) + kPage - 1) & ~(kPage - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(s.position) & ~(kPage - 1);
    if (to <= from) return;
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    s.releasedUpTo = reinterpret_cast<const char*>(to);
}

}  // namespace

int JsonReader::parseText(JsonParseState& s) {
    // One step per state; the loop also ends once the text is used up.
    while (*s.position != '\0') {
        if (int result = step(s)) return result;
        if (s.releasedUpTo && s.position - s.releasedUpTo >= kReleaseStep) releasePassedText(s);
    }
    return s.state == kStateClosed ? kParseOk : kParseIncomplete;
}

int JsonReader::parse(const char* text, JsonNode*& root) {
    return parseBounded(text, text ? std::strlen(text) : 0, root);
}

int JsonReader::parse(const std::string& text, JsonNode*& root) {
    return parseBounded(text.c_str(), text.size(), root);
}

int JsonReader::parse(const std::string& text, JsonTree& root) {
    JsonNode* parsed = nullptr;
    const int result = parse(text, parsed);
    root.reset(parsed);
    return result;
}

int JsonReader::parseStreamed(const std::string& text, const std::string& arrayLabel,
                              const std::function<void(const JsonNode* element)>& onElement, JsonTree& root) {
    JsonNode* parsed = nullptr;
    const int result = parseBounded(text.c_str(), text.size(), parsed, &arrayLabel, &onElement);
    root.reset(parsed);
    return result;
}

int JsonReader::parseStreamed(std::string&& text, const std::string& arrayLabel,
                              const std::function<void(const JsonNode* element)>& onElement, JsonTree& root) {
    std::string taken = std::move(text);
    text.clear();
    JsonNode* parsed = nullptr;
    const int result = parseBounded(taken.c_str(), taken.size(), parsed, &arrayLabel, &onElement, true);
    root.reset(parsed);
    return result;
}

void JsonTreeDeleter::operator()(JsonNode* root) const {
    if (root == nullptr || root->parent() != nullptr) return;
    JsonReader::freeTree(root);
}

void JsonReader::freeTree(JsonNode*& node) {
    if (!node) return;
    // A document's nodes live in its block: freeing the root releases them
    // all at once; a subtree is cut out of its tree (its parent and siblings
    // pass over it from now on) and its memory goes with the document's.
    if (JsonNodeBuilder::isDocumentRoot(*node)) {
        std::size_t bytes = 0;
        char* block = documentBlock(node, bytes);
        JsonArena::release(block, bytes);
    } else {
        JsonNodeBuilder::cut(*node);
    }
    node = nullptr;
}
