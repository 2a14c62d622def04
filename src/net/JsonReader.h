#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/JsonNode.h"
#include "net/JsonTree.h"

// The reader of server replies: a small JSON parser that builds a tree of
// JsonNodes, and the lookups the reply readers use. Procedural by design:
// result codes, never exceptions.
namespace JsonReader {

// Result codes of parse.
enum ParseResult : int {
    kParseOk = 1,
    kParseIncomplete = 2,   // the text ended before the document was complete (also an empty text)
    kParseMalformed = 4,    // a token not allowed where it stands, text after the document, white space only
    kParseNoMemory = 6,     // out of memory, or nested deeper than kMaxDepth
    kParseIllegalChar = 7,  // an illegal character where a member label or a value was expected
    kParseBadClose = 8,     // a closing bracket that does not fit the tree
    kParseAttachRefused = 10,
};

// Deepest nesting of objects and arrays a document may have. Replies are a
// few levels deep; the bound keeps a hostile reply from exhausting the stack
// of the recursive lookups.
inline constexpr int kMaxDepth = 512;

// Parses one complete JSON document whose root is an object or an array.
// The text ends at its first NUL byte or at its end. Returns kParseOk and the
// root, or a failure code and root = nullptr.
int parse(const std::string& text, JsonNode*& root);
int parse(const char* text, JsonNode*& root);
// The same into an owned tree (empty unless kParseOk).
int parse(const std::string& text, JsonTree& root);

// Parses like parse, but hands every element of one array to onElement as
// soon as the element is read, then drops it: the document keeps the array,
// empty. The array is the value of the label that findLabel(root,
// arrayLabel) finds in the whole document (nothing is streamed when that
// value is not an array). An element is valid only during its call, and its
// next() is null. Elements are handed on before the parse is known to
// succeed: on a failure the caller drops what it took from them. A listing
// of many thousand entries is read this way without ever holding its tree.
int parseStreamed(const std::string& text, const std::string& arrayLabel,
                  const std::function<void(const JsonNode* element)>& onElement, JsonTree& root);
// The same on a text handed over: the memory of the text is given back to
// the system page by page as the parse passes it, so a long reply and what
// is read from it are not held whole at once. The text is empty afterwards.
int parseStreamed(std::string&& text, const std::string& arrayLabel,
                  const std::function<void(const JsonNode* element)>& onElement, JsonTree& root);

// Frees the node with its subtree, unlinks it from its parent and siblings
// and sets the caller's pointer to nullptr. Freeing a document's root
// releases the whole document.
void freeTree(JsonNode*& node);

// The first label of the object, in document order, whose text begins with
// the whole of name; a label's object value is searched (depth first) before
// the next label. Arrays are not searched. nullptr when nothing matches or
// the node is not an object.
const JsonNode* findLabel(const JsonNode* object, const std::string& name);

// The label exists and its value is the literal true.
bool isTrue(const JsonNode* label);

// The value's text (a string's characters as written, a number's digits);
// empty when the label is nullptr or its value has no text (null, true,
// false, an object, an array).
std::string text(const JsonNode* label);
// The same text (wide text is UTF-8 here).
std::string wideText(const JsonNode* label);
// The text with a string's escapes undone (\" \\ \/ \b \f \n \r \t and
// \uXXXX, surrogate pairs as one character, in UTF-8): what the server
// means. A string with an escape JSON does not know, or half a surrogate
// pair, keeps its text as written (its backslash then makes a name unsafe).
std::string decodedText(const JsonNode* label);

// The value's text read as a decimal integer: leading white space skipped,
// an optional sign, the digits up to the first other character. 0 when the
// label is nullptr, the value has no text, or no digit follows. Values out of
// range give the type's limit; toUnsigned takes a negative value modulo 2^32.
int toInt(const JsonNode* label);
std::int32_t toLong(const JsonNode* label);
std::uint32_t toUnsigned(const JsonNode* label);
std::int64_t toInt64(const JsonNode* label);

// The text of the label "errorMessage" of the reply, empty when there is none.
std::string errorMessage(const JsonNode* root);

}  // namespace JsonReader
