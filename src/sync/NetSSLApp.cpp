#include "sync/NetSSLApp.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPSStreamFactory.h>
#include <Poco/Net/HTTPStreamFactory.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SSLManager.h>

namespace {

std::mutex g_configLock;
std::string g_configFile;  // guarded by g_configLock
std::atomic<bool> g_configLoaded{false};

// The running executable's full path, so that the configuration file is
// searched beside it under its own name; "tavlo" when it cannot be read.
std::string executablePath() {
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return "tavlo";
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::string configFile() {
    std::lock_guard<std::mutex> guard(g_configLock);
    return g_configFile;
}

}  // namespace

NetSSLApp::NetSSLApp() {
    Poco::Net::initializeSSL();
    // The SSL manager is made now, so it outlives this object at exit.
    Poco::Net::SSLManager::instance();
    Poco::Net::HTTPStreamFactory::registerFactory();
    Poco::Net::HTTPSStreamFactory::registerFactory();
}

NetSSLApp::~NetSSLApp() { Poco::Net::uninitializeSSL(); }

void NetSSLApp::initialize(Poco::Util::Application& self) {
    const std::string file = configFile();
    if (file.empty()) {
        if (loadConfiguration() > 0) g_configLoaded = true;
    } else {
        loadConfiguration(file);
        g_configLoaded = true;
    }
    Poco::Util::Application::initialize(self);
}

void NetSSLApp::setConfigurationFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_configLock);
    g_configFile = path;
}

bool NetSSLApp::configurationLoaded() { return g_configLoaded.load(); }

void NetSSLApp::ensureStarted() {
    static std::once_flag once;
    std::call_once(once, [] {
        static std::unique_ptr<NetSSLApp> app(new NetSSLApp);
        // The application finds its configuration file by the name in its
        // first argument, so the argument is the executable's own path.
        std::string argument = executablePath();
        std::vector<char> text(argument.begin(), argument.end());
        text.push_back('\0');
        char* argv[] = {text.data(), nullptr};
        try {
            app->init(1, argv);
            app->run();
        } catch (const Poco::Exception& e) {
            app->logger().log(e);
        } catch (const std::exception& e) {
            app->logger().error(e.what());
        }
    });
}
