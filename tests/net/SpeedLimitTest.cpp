// Speed limits: how a limit is stored, how it sizes the blocks, when a full
// window pauses, and the pauses a limited transfer really takes, over real
// HTTP to the loopback server. Time is the test's own: a clock that moves
// only when the limiter sleeps, so every pause is counted exactly and no
// test waits for real time (speed goals live in bench/).
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "net/CSpeedLimitation.h"
#include "net/HttpClient.h"
#include "net/TransferInfo.h"

namespace {

using nettest::patternBytes;
using nettest::ServerTest;

// A clock that stands still until the limiter sleeps; each sleep moves it on
// by the pause and is recorded.
class InjectedTime {
public:
    InjectedTime() {
        CSpeedLimitation::setTime([this] { return now_.load(); },
                                  [this](int ms) {
                                      std::lock_guard<std::mutex> lock(mutex_);
                                      sleeps_.push_back(ms);
                                      now_ += ms;
                                  });
    }
    ~InjectedTime() { CSpeedLimitation::setTime(nullptr, nullptr); }

    std::int64_t now() const { return now_.load(); }
    std::vector<int> sleeps() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sleeps_;
    }
    void clearSleeps() {
        std::lock_guard<std::mutex> lock(mutex_);
        sleeps_.clear();
    }

private:
    std::atomic<std::int64_t> now_{1000000};
    mutable std::mutex mutex_;
    std::vector<int> sleeps_;
};

class SpeedLimitTest : public ServerTest {
protected:
    void TearDown() override {
        CSpeedLimitation::instance().setUploadLimit(0);
        CSpeedLimitation::instance().setDownloadLimit(0);
    }
    InjectedTime time;
};

TEST(SpeedLimitation, StoresBytesPerSecondWithoutWrapping) {
    CSpeedLimitation& limits = CSpeedLimitation::instance();
    struct Case {
        int kb;
        int bytes;
    };
    const std::vector<Case> cases = {
        {100, 102400},
        {0, 0},
        {-5, 0},
        {1, 1024},
        {2097151, 2147482624},
        // 2,097,152 KB/s and more do not fit in bytes per second: the largest
        // value, never a wrap into "no limit" or a negative number.
        {2097152, INT_MAX},
        {INT_MAX, INT_MAX},
    };
    for (const Case& c : cases) {
        limits.setUploadLimit(c.kb);
        limits.setDownloadLimit(c.kb);
        EXPECT_EQ(limits.getUploadLimit(), c.bytes) << c.kb;
        EXPECT_EQ(limits.getDownloadLimit(), c.bytes) << c.kb;
    }
    limits.setUploadLimit(0);
    limits.setDownloadLimit(0);
}

TEST(SpeedLimitation, BlockSizesAndDirections) {
    InjectedTime time;
    CSpeedLimitation& limits = CSpeedLimitation::instance();
    EXPECT_EQ(limits.blockSizeFor(TRANSFER_DOWNLOAD), 65536);
    limits.setDownloadLimit(32);
    EXPECT_EQ(limits.blockSizeFor(TRANSFER_DOWNLOAD), 32768);
    EXPECT_TRUE(time.sleeps().empty());
    limits.setUploadLimit(200);
    EXPECT_EQ(limits.blockSizeFor(TRANSFER_UPLOAD), 51200);  // two halvings
    EXPECT_EQ(time.sleeps(), (std::vector<int>{50, 50}));    // each followed by a 50 ms pause
    // Other types have no limit.
    for (int type : {TRANSFER_NOTICE, TRANSFER_GROUP_DOWNLOAD, TRANSFER_GROUP_UPLOAD}) {
        EXPECT_EQ(limits.limitFor(type), 0) << type;
        EXPECT_EQ(limits.blockSizeFor(type), 65536) << type;
    }
    limits.setUploadLimit(0);
    limits.setDownloadLimit(0);
}

TEST(SpeedLimitation, WindowChecks) {
    InjectedTime time;
    CSpeedLimitation& limits = CSpeedLimitation::instance();
    EXPECT_EQ(CSpeedLimitation::tickCount(), static_cast<std::uint64_t>(time.now()));
    EXPECT_FALSE(limits.check(nullptr, 1, 0));
    TransferInfo info;
    info.type = TRANSFER_DOWNLOAD;
    const std::uint64_t now = CSpeedLimitation::tickCount();
    EXPECT_TRUE(limits.check(&info, 1, now));  // no limit: new window
    limits.setDownloadLimit(32);
    EXPECT_FALSE(limits.check(&info, 32767, now));
    EXPECT_TRUE(time.sleeps().empty());
    struct Case {
        std::uint64_t elapsed;  // since the window started
        std::vector<int> pause;
    };
    const std::vector<Case> cases = {
        {0, {1000}},   // filled at once: a whole second
        {200, {900}},  // 1000 - 200 / 2
        {999, {501}},  // the last tick under a second
        {1000, {}},    // a window that took a second goes on at once
        {1500, {}},
    };
    for (const Case& c : cases) {
        time.clearSleeps();
        const std::uint64_t start = CSpeedLimitation::tickCount() - c.elapsed;
        EXPECT_TRUE(limits.check(&info, 32768, start)) << c.elapsed;
        EXPECT_EQ(time.sleeps(), c.pause) << c.elapsed;
    }
    time.clearSleeps();
    info.type = TRANSFER_NOTICE;
    EXPECT_TRUE(limits.check(&info, 1 << 30, CSpeedLimitation::tickCount()));
    EXPECT_TRUE(time.sleeps().empty());
    limits.setDownloadLimit(0);
}

// 300 KiB at 100 KB/s: one halving of the block size (a 50 ms pause), blocks
// of 51,200 bytes, windows of 102,400 bytes. The clock stands still while
// bytes move, so each full window pauses a whole second: three windows, three
// pauses, and no byte of a window leaves before the previous pause ended.
constexpr int kLimitedBytes = 300 * 1024;
const std::vector<int> kLimitedPauses = {50, 1000, 1000, 1000};

TEST_F(SpeedLimitTest, UploadPausesAfterEachFullWindow) {
    CSpeedLimitation::instance().setUploadLimit(100);
    const std::string content = patternBytes(kLimitedBytes);
    tavlo::test::WriteFile(dir.file("up.bin"), content);
    auto client = fileClient();
    // Progress comes at most every 2000 ms of the clock, and once at the end.
    struct Reports : nettest::RecordingCallback {
        explicit Reports(const InjectedTime& t) : time(t) {}
        void onProgress(TransferInfo* info) override {
            times.push_back(time.now());
            RecordingCallback::onProgress(info);
        }
        const InjectedTime& time;
        std::vector<std::int64_t> times;
    } reports(time);
    client->setCallback(&reports);
    std::string version;
    const std::int64_t start = time.now();
    ASSERT_EQ(client->uploadFile(dir.file("up.bin"), "/up.bin", version, 0, content.size(), ""), 0);
    const auto sent = this->sent(1, "uploadFile");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bodyBytes, content.size());
    EXPECT_EQ(time.sleeps(), kLimitedPauses);

    ASSERT_FALSE(reports.progress.empty());
    EXPECT_EQ(reports.progress.back().position, content.size());
    for (std::size_t i = 0; i + 1 < reports.progress.size(); ++i) {
        EXPECT_LT(reports.progress[i].position, content.size());
        const std::int64_t since = reports.times[i] - (i == 0 ? start : reports.times[i - 1]);
        EXPECT_GE(since, 2000) << "report " << i;
        EXPECT_GT(reports.progress[i].speed, 0);
    }
}

TEST_F(SpeedLimitTest, DownloadPausesAfterEachFullWindow) {
    CSpeedLimitation::instance().setDownloadLimit(100);
    const std::string content = patternBytes(kLimitedBytes);
    server.putFile("alice", "/d.bin", content);
    auto client = fileClient();
    // The clock at each block taken: a window's bytes never span a pause.
    struct Timing : nettest::RecordingCallback {
        explicit Timing(const InjectedTime& t) : time(t) {}
        void onData(const char* data, int length, bool last) override {
            if (data && length > 0) blocks.push_back({time.now(), length});
            RecordingCallback::onData(data, length, last);
        }
        const InjectedTime& time;
        std::vector<std::pair<std::int64_t, int>> blocks;
    } timing(time);
    client->setCallback(&timing);
    ASSERT_EQ(client->downloadFile(dir.file("d.bin"), "/d.bin", server.currentVersion("alice", "/d.bin"),
                                   content.size(), 0, ""),
              0);
    EXPECT_EQ(tavlo::test::ReadFile(dir.file("d.bin")), content);
    // Blocks come as the socket gives them, so a window holds the limit or a
    // little more (up to one block). Blocks taken at one clock reading form
    // one window; each window but the last is full and followed by a pause
    // of a whole second.
    std::map<std::int64_t, long> windows;
    for (const auto& [at, length] : timing.blocks) windows[at] += length;
    ASSERT_GE(windows.size(), 3u);
    long total = 0;
    std::size_t index = 0;
    for (const auto& [at, bytes] : windows) {
        total += bytes;
        if (++index == windows.size()) break;
        EXPECT_GE(bytes, 102400) << "window " << index;
        EXPECT_LT(bytes, 102400 + 65536) << "window " << index;
    }
    EXPECT_EQ(total, kLimitedBytes);
    const std::vector<int> sleeps = time.sleeps();
    ASSERT_GE(sleeps.size(), 3u);
    EXPECT_EQ(sleeps[0], 50);
    for (std::size_t i = 1; i < sleeps.size(); ++i) EXPECT_EQ(sleeps[i], 1000) << "pause " << i;
    // One pause after each full window: the last one too when it is full.
    const bool lastFull = windows.rbegin()->second >= 102400;
    EXPECT_EQ(sleeps.size() - 1, windows.size() - 1 + (lastFull ? 1 : 0));
}

}  // namespace
