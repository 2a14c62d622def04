#pragma once

#include <string>

#include <Poco/Net/Context.h>

// The TLS client context every HTTPS request and transfer uses. By default the
// server's certificate is verified against the system's certificate store
// (VERIFY_RELAXED with the default CA locations, host name checked); there is
// no accept-all handler. When the program has loaded its optional network
// configuration file (a Poco::Util::Application with "openSSL.client." keys),
// the context it describes is used instead. Tests and the configuration code
// may install their own context (for example one that trusts a test CA).
class TlsSettings {
public:
    // The context to use now (made on first use). Thread-safe.
    static Poco::Net::Context::Ptr clientContext();

    // Installs a context for all later requests; null goes back to the default.
    static void setContext(Poco::Net::Context::Ptr context);

    // Installs a context that verifies against `caFile` (PEM) in addition to
    // the system store. False (nothing changed) when the file cannot be used.
    static bool trustCaFile(const std::string& caFile);
};
