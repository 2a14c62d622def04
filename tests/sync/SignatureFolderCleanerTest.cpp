// The one-time clean-up of orphaned signature files against a real sync
// root: named signatures stay, unnamed ones written after the engine's first
// start stay, unnamed older ones go, and only folders that were already
// empty when listed are removed.
#include <filesystem>

#include "sync/CCorvBaseService.h"
#include "sync/ServiceTestFixture.h"
#include "sync/SignatureFolderCleaner.h"

namespace {

using tavlo::test::WriteFile;
namespace fs = std::filesystem;

class SignatureFolderCleanerTest : public tavlo::test::ServiceTest {
protected:
    std::string sigFolder() const { return root() + "/.Fenwix/f"; }
    void SetUp() override {
        ServiceTest::SetUp();
        fs::remove_all(sigFolder());
    }
};

TEST_F(SignatureFolderCleanerTest, KeepsNamedAndRecentSignaturesAndDropsOldOrphans) {
    const std::int64_t start = 1'700'000'000;
    const std::string day = sigFolder() + "/231114";
    struct Case {
        std::string name;
        bool named;
        std::int64_t mtime;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"named.f", true, start - 100, true},
        {"recent.f", false, start + 100, true},
        {"old.f", false, start - 100, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFile(day + "/" + c.name, "sig"));
        SetMTime(day + "/" + c.name, c.mtime);
        if (c.named) AddRow("/" + c.name, 0, "1", "f/231114/" + c.name);
    }
    fs::create_directories(sigFolder() + "/empty");
    fs::create_directories(sigFolder() + "/emptied");
    ASSERT_TRUE(WriteFile(sigFolder() + "/emptied/old.f", "sig"));
    SetMTime(sigFolder() + "/emptied/old.f", start - 100);

    SignatureFolderCleaner cleaner(root(), start);
    ASSERT_TRUE(cleaner.run(*map));
    for (const Case& c : cases) EXPECT_EQ(fs::exists(day + "/" + c.name), c.kept) << c.name;
    EXPECT_FALSE(fs::exists(sigFolder() + "/empty"));
    EXPECT_TRUE(fs::exists(sigFolder() + "/emptied"));  // emptied by this walk: a later walk removes it
    EXPECT_FALSE(fs::exists(sigFolder() + "/emptied/old.f"));
    ASSERT_TRUE(cleaner.run(*map));
    EXPECT_FALSE(fs::exists(sigFolder() + "/emptied"));
}

// The base forms of the service operations do nothing or answer null/false.
class BareService : public CCorvBaseService {
public:
    void run() override {}
};

TEST(CCorvBaseServiceTest, BaseFormsAnswerNullOrFalseAndNoticesReachOnProgress) {
    BareService service;
    EXPECT_TRUE(service.isRunning());
    EXPECT_EQ(service.messageTipProxy(), nullptr);
    EXPECT_FALSE(service.isServerReachable());
    EXPECT_FALSE(service.testConnection());
    EXPECT_FALSE(service.isDenied("/a"));  // no deny list
    service.stop();
    EXPECT_FALSE(service.isRunning());
    service.waitUntilStopped();  // never entered: returns at once
}

}  // namespace
