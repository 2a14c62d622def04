#include "net/TlsSettings.h"

#include <mutex>

#include <Poco/Exception.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Util/AbstractConfiguration.h>
#include <Poco/Util/Application.h>

#include "net/HttpSessions.h"

namespace {

std::mutex g_tlsLock;
Poco::Net::Context::Ptr g_context;  // guarded by g_tlsLock

void ensureSslInitialized() {
    static std::once_flag once;
    std::call_once(once, [] { Poco::Net::initializeSSL(); });
}

// The context the program's network configuration file describes, when the
// program has loaded one ("openSSL.client." keys of the application's
// configuration); null otherwise.
Poco::Net::Context::Ptr configuredContext() {
    try {
        Poco::Util::Application& app = Poco::Util::Application::instance();
        Poco::Util::AbstractConfiguration::Keys keys;
        app.config().keys("openSSL.client", keys);
        if (keys.empty()) return nullptr;
        return Poco::Net::SSLManager::instance().defaultClientContext();
    } catch (...) {
        return nullptr;  // no application, or a configuration that does not load
    }
}

// Verifies the server's certificate against the system's certificate store
// (and `caFile` when given); the host name is checked by the session.
Poco::Net::Context::Ptr verifyingContext(const std::string& caFile) {
    Poco::Net::Context::Params params;
    params.caLocation = caFile;
    params.verificationMode = Poco::Net::Context::VERIFY_RELAXED;
    params.verificationDepth = 9;
    params.loadDefaultCAs = true;
    params.cipherList = "HIGH:!aNULL:!MD5:!RC4";
    return new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, params);
}

}  // namespace

Poco::Net::Context::Ptr TlsSettings::clientContext() {
    ensureSslInitialized();
    std::lock_guard<std::mutex> guard(g_tlsLock);
    if (!g_context) {
        g_context = configuredContext();
        if (!g_context) g_context = verifyingContext("");
    }
    return g_context;
}

void TlsSettings::setContext(Poco::Net::Context::Ptr context) {
    ensureSslInitialized();
    {
        std::lock_guard<std::mutex> guard(g_tlsLock);
        g_context = std::move(context);
    }
    // Kept connections were made with the old context.
    DropKeptSessions();
}

bool TlsSettings::trustCaFile(const std::string& caFile) {
    ensureSslInitialized();
    try {
        Poco::Net::Context::Ptr context = verifyingContext(caFile);
        {
            std::lock_guard<std::mutex> guard(g_tlsLock);
            g_context = context;
        }
        DropKeptSessions();
        return true;
    } catch (const Poco::Exception&) {
        return false;
    } catch (...) {
        return false;
    }
}
