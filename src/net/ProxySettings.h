#pragma once

#include <mutex>
#include <string>

// The process-wide HTTP proxy used by service calls (never by transfers).
// Written by the main thread, the login worker and the settings window, read
// by every request: the fields are copied under a lock, so a request sees
// either the old or the new settings, never a mixture or a torn string.
class ProxySettings {
public:
    // One consistent copy of the five fields.
    struct Values {
        std::string host;
        int port = 0;  // sent as a 16-bit port
        int type = 0;  // 1: an HTTP proxy is used; anything else: none
        std::string user;
        std::string password;
    };

    static ProxySettings& instance();

    // Replaces all five fields. A proxy is switched off by a type other than 1.
    void set(const std::string& host, int port, int type, const std::string& user, const std::string& password);
    Values get() const;
    // True only when the type is exactly 1.
    bool isHttpProxy() const;

private:
    ProxySettings() = default;
    mutable std::mutex lock_;
    Values values_;
};
