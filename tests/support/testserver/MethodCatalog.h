#pragma once

#include <string>
#include <vector>

#include "support/testserver/JsonValue.h"

namespace tavlo::test {

// The methods the client calls, endpoint by endpoint, with the header
// `method` each must carry and the exact parameters of its request text.
// Requests are routed on the "method" inside jsonParams; the header value is
// only checked (five methods send a different one).
class MethodCatalog {
public:
    // What a parameter's value must look like.
    enum class Kind {
        Text,        // a string
        Path,        // a string holding a server path: "/" or "/a/b", no "." or ".." parts
        FolderPath,  // "" or a server path ending in "/" (copy's destination folder)
        UserId,      // "" or "-1" or decimal digits, as a string
        DigitText,   // a string of decimal digits, optionally with "-"
        Number,      // a bare whole number
        Object,      // an object with exactly the members listed
        List,        // a non-empty array of objects with exactly the members listed
        EmptyObject  // {}
    };
    struct Param {
        std::string key;
        Kind kind;
        std::vector<Param> members;  // Object and List
    };
    enum class Transfer { None, Upload, Download };
    struct Method {
        std::string endpoint;      // "/file.action"
        std::string jsonMethod;    // "method" inside jsonParams
        std::string headerMethod;  // header `method` it must carry
        bool needsToken = true;
        bool hasParams = true;  // false: no "params" member at all
        std::vector<Param> params;
        Transfer transfer = Transfer::None;
    };

    static const MethodCatalog& instance();

    bool knowsEndpoint(const std::string& endpoint) const;
    // The method for this endpoint, JSON method and header method. When the
    // JSON method is known on the endpoint but the header does not match, it
    // returns the first such entry and sets `headerMismatch`.
    const Method* find(const std::string& endpoint, const std::string& jsonMethod, const std::string& headerMethod,
                       bool& headerMismatch) const;

    // Checks the top-level members ("method", "params", "token" and no
    // others) and every parameter; the first fault as text, empty when fine.
    static std::string check(const Method& method, const JsonValue& root);
    // Whether `text` is a well-formed server path.
    static bool isServerPath(const std::string& text);

private:
    MethodCatalog();
    static std::string checkMembers(const std::vector<Param>& params, const JsonValue& object,
                                    const std::string& where);
    static std::string checkValue(const Param& param, const JsonValue& value, const std::string& where);

    std::vector<Method> methods_;
};

}  // namespace tavlo::test
