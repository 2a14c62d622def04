/*
 * Holds the single process-wide proxy record. set builds the replacement before taking the lock
 * and swaps it in, while get and isHttpProxy read under that same mutex.
 */
#include "net/ProxySettings.h"

ProxySettings& ProxySettings::instance() {
    static ProxySettings settings;
    return settings;
}

void ProxySettings::set(const std::string& host, int port, int type, const std::string& user,
                        const std::string& password) {
    Values next{host, port, type, user, password};
    std::lock_guard<std::mutex> guard(lock_);
    values_ = std::move(next);
}

ProxySettings::Values ProxySettings::get() const {
    std::lock_guard<std::mutex> guard(lock_);
    return values_;
}

bool ProxySettings::isHttpProxy() const {
    std::lock_guard<std::mutex> guard(lock_);
    return values_.type == 1;
}
