#include "net/HttpClient.h"

#include <set>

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

HttpClient::HttpClient(const std::string& url)
    : url_(url), stop_(std::make_shared<SessionStop>()), osDescription_(WideToAnsi(platform::OsVersionText())) {}

HttpClient::~HttpClient() = default;

void HttpClient::setHttps(bool on) {
    // Connections kept under the other setting go to another port or speak
    // the other protocol.
    if (g_https.exchange(on) != on) DropKeptSessions();
}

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

void HttpClient::cancel() { stop_->stop(); }

bool HttpClient::isCancelled() const { return stop_->stopped(); }

void HttpClient::shareStop(std::shared_ptr<SessionStop> stop) {
    if (stop) stop_ = std::move(stop);
}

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

bool HttpClient::isResendable(const std::string& method) {
    // Listings, properties, digests, versions, the heartbeat, accounts,
    // shares, messages and downloads (header "downloadFile" also names the
    // group block read; "listDir" also the digest and the group listing).
    // Logins, log-outs, pre-processing, uploads, changes, links, publishing
    // and restores are never sent twice.
    static const std::set<std::string> reads = {"getSystemVersion",    "getLdap",
                                                "getAccountProperty",  "heartbeat",
                                                "listAllDir",          "listDir",
                                                "listDirOnlyDir",      "getFileProperties",
                                                "getHistoryVersion",   "getPublishFileList",
                                                "getPublishInfo",      "getOtherSharedList",
                                                "getMySharedList",     "inbox",
                                                "getMessageInfoInbox", "findshareGroupByUser",
                                                "downloadFile"};
    return reads.count(method) > 0;
}

bool HttpClient::request(const std::string& method, const std::string& json, std::string& reply,
                         std::uint32_t timeoutMicroseconds) {
    reply.clear();
    Exchange outcome = exchange(method, json, reply, timeoutMicroseconds, true);
    if (outcome == Exchange::NoReply && isResendable(method) && !isCancelled()) {
        // The server had closed the kept connection: once more on a new one.
        reply.clear();
        outcome = exchange(method, json, reply, timeoutMicroseconds, false);
    }
    const bool sent = outcome == Exchange::Done;
    // A stopped request says nothing about the network.
    if (method == "heartbeat" && !(isCancelled() && !sent)) reportNetworkState(sent, reply);
    return sent;
}

HttpClient::Exchange HttpClient::exchange(const std::string& method, const std::string& json, std::string& reply,
                                          std::uint32_t timeoutMicroseconds, bool reuse) {
    if (isCancelled()) return Exchange::NetworkFailure;
    try {
        const Poco::URI uri(fixedUrl());
        SessionRoute route = SessionRoute::to(uri, g_https);
        const ProxySettings::Values proxy = ProxySettings::instance().get();
        if (proxy.type == 1) {
            route.proxyHost = NarrowLowBytes(proxy.host);
            route.proxyPort = static_cast<std::uint16_t>(proxy.port);
            if (!proxy.user.empty()) {
                route.proxyUser = NarrowLowBytes(proxy.user);
                route.proxyPassword = NarrowLowBytes(proxy.password);
            }
        }
        SessionLease lease(route, reuse);
        Poco::Net::HTTPClientSession& session = lease.session();
        applySessionTimeout(session, effectiveTimeout(timeoutMicroseconds));
        bool keep = false;
        {
            SessionStop::Running running(*stop_, session);
            if (!running.entered()) return Exchange::NetworkFailure;
            Poco::Net::HTTPRequest httpRequest(Poco::Net::HTTPRequest::HTTP_POST, targetPath(uri),
                                               Poco::Net::HTTPMessage::HTTP_1_1);
            setProtocolHeaders(httpRequest, method, json);
            httpRequest.setContentLength(0);
            Poco::Net::HTTPResponse response;
            std::istream* body = nullptr;
            try {
                session.sendRequest(httpRequest);
                body = &session.receiveResponse(response);
            } catch (const Poco::TimeoutException&) {
                return Exchange::NetworkFailure;
            } catch (const Poco::IOException&) {
                return lease.reused() ? Exchange::NoReply : Exchange::NetworkFailure;
            }
            // The HTTP status is not looked at: the body decides.
            if (!readReplyBody(*body, response, reply)) return Exchange::NetworkFailure;
            keep = replyLeavesConnectionOpen(response);
        }
        if (keep) lease.keep();
        return Exchange::Done;
    } catch (const Poco::Net::NetException&) {
        return Exchange::NetworkFailure;
    } catch (const Poco::TimeoutException&) {
        return Exchange::NetworkFailure;
    } catch (const Poco::IOException&) {
        return Exchange::NetworkFailure;
    } catch (...) {
        // Illegal state and everything else: a failed call, network not marked.
        return Exchange::OtherFailure;
    }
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
    // A text that is not UTF-8 (a value in another encoding) is not sent:
    // no reader agrees on what it says.
    if (!IsValidUtf8(json)) return ERR_NOT_SENT;
    std::string reply;
    if (!request(method, json, reply, timeoutMicroseconds)) return ERR_NETWORK;
    return checkError(reply, tree);
}

int HttpClient::callNoResult(const std::string& method, const std::string& json) {
    JsonTree tree;
    const int code = call(method, json, tree);
    return code;
}
