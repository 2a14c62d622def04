// The server-address helpers: the host part of an address and the HTTPS
// form the HTTPS switch gives it.
#include <gtest/gtest.h>

#include <string>

#include "store/UrlHelpers.h"

namespace {

struct UrlCase {
    const char* url;
    const char* host;   // GetUrlHost
    const char* https;  // HttpsRewrite
};

const UrlCase kCases[] = {
    {"", "", ""},
    {"http://10.0.0.1:8080/uspace", "10.0.0.1", "https://10.0.0.1/uspace"},
    {"http://10.0.0.1:8080", "10.0.0.1", "https://10.0.0.1:8080"},
    {"http://10.0.0.1/p", "10.0.0.1", "https://10.0.0.1/p"},
    {"http://10.0.0.1/a/", "10.0.0.1", "https://10.0.0.1/a/"},
    {"10.0.0.1:8080", "10.0.0.1", "https://10.0.0.1:8080"},
    // No scheme: the port must not be taken for one ("https:8080/x").
    {"host:8080/x", "host", "https://host/x"},
    {"host/x", "host", "host/x"},
    {"host", "host", "host"},
    {":8080/x", ":8080", ":8080/x"},
    // A ":" in the path is no port.
    {"http://h/a:b/c", "h", "https://h/a:b/c"},
    {"https://h:8443/x", "h", "https://h/x"},
    {"HTTP://h/x", "h", "https://h/x"},
    {"ftp://h:21/x", "h", "https://h/x"},
    {"http://h:8080?next=/x", "h", "https://h:8080?next=/x"},
    {"http://[::1]:8080/x", "[::1]", "https://[::1]/x"},
    {"http://[::1]/x", "[::1]", "https://[::1]/x"},
    {"http://user:pw@h:8080/x", "h", "https://user:pw@h/x"},
    {"http://h:8080/", "h", "https://h/"},
    // A scheme-relative address.
    {"//h:80/x", "h", "https://h/x"},
};

TEST(UrlHelpers, HostAndHttpsFormOfEveryCase) {
    for (const UrlCase& c : kCases) {
        SCOPED_TRACE(std::string("url \"") + c.url + "\"");
        EXPECT_EQ(GetUrlHost(c.url), c.host);
        std::string url = c.url;
        HttpsRewrite(url);
        EXPECT_EQ(url, c.https);
    }
}

TEST(UrlHelpers, HttpsFormIsStable) {
    // Applying the switch twice changes nothing more (ReadWebIp and the HTTP
    // client may both apply it).
    for (const UrlCase& c : kCases) {
        SCOPED_TRACE(std::string("url \"") + c.url + "\"");
        std::string once = c.url;
        HttpsRewrite(once);
        std::string twice = once;
        HttpsRewrite(twice);
        EXPECT_EQ(twice, once);
    }
}

}  // namespace
