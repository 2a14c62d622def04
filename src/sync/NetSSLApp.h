#pragma once

#include <string>

#include <Poco/Util/Application.h>

// The network library's application object: its construction starts the
// library's SSL support and registers the "http" and "https" URI stream
// factories; its initialisation loads the optional configuration file named
// after the executable (the TLS client settings live under the keys
// "openSSL.client."). Without such a file the TLS client verifies servers
// against the system's certificate store (see net/TlsSettings.h).
//
// One instance exists per process, made by the first client core
// (ensureStarted) and destroyed at process exit.
class NetSSLApp : public Poco::Util::Application {
public:
    NetSSLApp();
    ~NetSSLApp() override;

    // Makes the process-wide instance the first time, then runs init (with
    // the executable's path as the one argument) and run. Exceptions of the
    // network library are logged through the application's logger and
    // swallowed. Later calls do nothing.
    static void ensureStarted();

    // Loads this file instead of the one named after the executable (tests
    // point the TLS client at a test CA this way). Call before the first
    // ensureStarted; empty goes back to the default search.
    static void setConfigurationFile(const std::string& path);

    // Whether initialize has loaded at least one configuration file.
    static bool configurationLoaded();

protected:
    void initialize(Poco::Util::Application& self) override;
};
