/*
 * Checks two start-up helpers: IsServerVersionBelow, which compares a server's dotted version with
 * a minimum number by number, and the host identity helpers, which read interface addresses from a
 * folder holding one sub-folder per interface and format the login date and the host name.
 */
#include "app/start/ServerVersion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/start/HostIdentity.h"
#include "support/TempDir.h"

namespace {

TEST(ServerVersion, ComparesDottedNumbersPartByPart) {
    struct Case {
        std::string server;
        bool below;
    } cases[] = {
        {"1.2", true},    {"1.3", false},      {"1.10", false},  // not read as 1.1
        {"1.3.0", false}, {"1.2.9", true},     {"2", false},        {"0.9", true},
        {"1", true},      {"", false},         {"abc", false},  // unreadable: not refused
        {" 1.4", false},  {"1.3-beta", false}, {"1.2build7", true},
    };
    // Missing parts count as lower, so "1" is below "1.3" while "1.3.0" is not; text after the
    // digits is dropped, and versions that cannot be read are not refused.
    for (const Case& c : cases) EXPECT_EQ(IsServerVersionBelow(c.server, "1.3"), c.below) << c.server;
}

TEST(HostIdentity, TheFirstRealInterfaceAddressInTheLoginForm) {
    tavlo::test::TempDir dir;
    auto iface = [&](const std::string& name, const std::string& address) {
        std::filesystem::create_directories(dir.file(name));
        ASSERT_TRUE(tavlo::test::WriteFile(dir.file(name + "/address"), address + "\n"));
    };
    iface("lo", "00:00:00:00:00:00");
    iface("dummy0", "00:00:00:00:00:00");
    iface("eth1", "0a:1b:2c:3d:4e:5f");
    iface("wlan0", "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(GetFirstAdapterMac(dir.str()), "0A-1B-2C-3D-4E-5F\n");
    EXPECT_EQ(GetFirstAdapterMac(dir.file("missing")), "");
    EXPECT_EQ(MakeLogonDate(0).size(), 12u);
    EXPECT_FALSE(GetHostNameText().empty());
}

}  // namespace
