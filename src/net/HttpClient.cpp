#include "net/HttpClient.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/URI.h>

#include "net/HttpSessions.h"
#include "net/HttpText.h"
#include "net/JsonReader.h"
#include "net/ProxySettings.h"
#include "platform/OsVersion.h"
#include "platform/TextCodec.h"

namespace {

// The process-wide HTTPS switch, written by the sync core and read by every
// request and transfer.
std::atomic<bool> g_https{false};

constexpr std::size_t kReplyPiece = 8192;

// The request target of an API call: the URI's path alone.
std::string targetPath(const Poco::URI& uri) {
    std::string path = uri.getPath();
    return path.empty() ? "/" : path;
}

// Copies the whole reply body. False when the connection failed while
// reading or ended before the announced length.
bool readReplyBody(std::istream& in, const Poco::Net::HTTPResponse& response, std::string& reply) {
    char piece[kReplyPiece];
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        reply.append(piece, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return false;
    if (response.hasContentLength() && !response.getChunkedTransferEncoding() &&
        static_cast<std::uint64_t>(response.getContentLength64()) > reply.size()) {
        return false;
    }
    return true;
}

}  // namespace

HttpClient::HttpClient(const std::string& url) : url_(url), osDescription_(WideToAnsi(platform::OsVersionText())) {}

HttpClient::~HttpClient() = default;

void HttpClient::setHttps(bool on) { g_https = on; }

bool HttpClient::isHttps() { return g_https; }

std::string HttpClient::url() const {
    std::lock_guard<std::mutex> guard(lock_);
    return url_;
}

std::string HttpClient::fixedUrl() {
    std::lock_guard<std::mutex> guard(lock_);
    url_ = fixUrlScheme(url_, g_https);
    return url_;
}

std::string HttpClient::lastErrorMessage() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastErrorMessage_;
}

std::string HttpClient::userAgent() const { return "fenwix/1.3 (" + osDescription_ + ")"; }

void HttpClient::setCallback(CallBackHttpclientInfo* callback) { callback_ = callback; }

void HttpClient::cancel() { cancelled_ = true; }

bool HttpClient::isCancelled() const { return cancelled_; }

void HttpClient::setTimeout(std::uint64_t microseconds) { timeoutOverride_ = microseconds; }

std::uint64_t HttpClient::effectiveTimeout(std::uint32_t requested) const {
    return requested > 0 ? requested : timeoutOverride_;
}

void HttpClient::setProtocolHeaders(Poco::Net::HTTPRequest& request, const std::string& method,
                                    const std::string& json) const {
    // Every value of the text was escaped when it was built, so the text
    // cannot hold a line break; the token goes in as it is, minus control
    // characters that would break the header line.
    request.set("method", headerSafe(method));
    request.set("user", headerSafe(WideToUtf8(token)));
    request.set("user-agent", userAgent());
    request.set("jsonParams", headerSafe(json));
}

bool HttpClient::request(const std::string& method, const std::string& json, std::string& reply,
                         std::uint32_t timeoutMicroseconds) {
    bool sent = false;
    bool networkDown = false;
    reply.clear();
    try {
        const Poco::URI uri(fixedUrl());
        auto session = openHttpSession(uri, g_https);
        if (const std::uint64_t timeout = effectiveTimeout(timeoutMicroseconds)) {
            session->setTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(timeout)));
        }
        const ProxySettings::Values proxy = ProxySettings::instance().get();
        if (proxy.type == 1) {
            session->setProxy(NarrowLowBytes(proxy.host), static_cast<Poco::UInt16>(proxy.port));
            if (!proxy.user.empty()) {
                session->setProxyCredentials(NarrowLowBytes(proxy.user), NarrowLowBytes(proxy.password));
            }
        }
        Poco::Net::HTTPRequest httpRequest(Poco::Net::HTTPRequest::HTTP_POST, targetPath(uri),
                                           Poco::Net::HTTPMessage::HTTP_1_1);
        setProtocolHeaders(httpRequest, method, json);
        httpRequest.setContentLength(0);
        session->sendRequest(httpRequest);
        Poco::Net::HTTPResponse response;
        std::istream& body = session->receiveResponse(response);
        // The HTTP status is not looked at: the body decides.
        if (readReplyBody(body, response, reply)) {
            sent = true;
        } else {
            networkDown = true;
        }
    } catch (const Poco::Net::NetException&) {
        networkDown = true;
    } catch (const Poco::TimeoutException&) {
        networkDown = true;
    } catch (const Poco::IOException&) {
        networkDown = true;
    } catch (...) {
        // Illegal state and everything else: a failed call, network not marked.
    }
    if (method == "heartbeat") reportNetworkState(sent && !networkDown, reply);
    return sent;
}

void HttpClient::reportNetworkState(bool requestWentThrough, const std::string& reply) {
    CallBackHttpclientInfo* callback = callback_;
    if (!callback) return;
    bool up = requestWentThrough;
    if (up) {
        JsonTree tree;
        up = checkError(reply, tree) == 0;
    }
    callback->onNetworkState(up);
}

int HttpClient::checkError(const std::string& reply, JsonTree& tree) {
    JsonTree root;
    const int parsed = JsonReader::parse(reply, root);
    return checkParsed(parsed, root, tree);
}

int HttpClient::checkParsed(int parsed, JsonTree& root, JsonTree& tree) {
    tree.reset();
    if (parsed != JsonReader::kParseOk || !root) return ERR_BAD_REPLY;
    if (root->type() != kJsonObject) return ERR_BAD_REPLY;
    const JsonNode* code = JsonReader::findLabel(root.get(), "errorCode");
    if (!code) return ERR_BAD_REPLY;
    const int value = JsonReader::toInt(code);
    if (value == 0) {
        tree = std::move(root);
        return 0;
    }
    std::lock_guard<std::mutex> guard(lock_);
    lastErrorMessage_ = JsonReader::errorMessage(root.get());
    return value;
}

std::string HttpClient::resultText(const std::string& reply) {
    JsonTree root;
    if (JsonReader::parse(reply, root) != JsonReader::kParseOk || !root) return kResultBadReplyText;
    const JsonNode* result = JsonReader::findLabel(root.get(), "result");
    std::string text = result ? JsonReader::wideText(result) : std::string(kResultBadReplyText);
    if (result && text.empty()) return kResultEmptyText;
    return text;
}

int HttpClient::call(const std::string& method, const std::string& json, JsonTree& tree,
                     std::uint32_t timeoutMicroseconds) {
    tree.reset();
    std::string reply;
    if (!request(method, json, reply, timeoutMicroseconds)) return ERR_NETWORK;
    return checkError(reply, tree);
}

int HttpClient::callNoResult(const std::string& method, const std::string& json) {
    JsonTree tree;
    const int code = call(method, json, tree);
    return code;
}
