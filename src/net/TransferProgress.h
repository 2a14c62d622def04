#pragma once

#include <cstdint>
#include <string>

struct TransferInfo;

// The window message number the transfer-task window takes the records
// below with.
inline constexpr unsigned WM_TRANSFER_PROGRESS = 4024;

// Transfer states of TransferProgress::state.
inline constexpr int PROGRESS_DOWNLOADING = 1;
inline constexpr int PROGRESS_DOWNLOAD_DONE = 2;
inline constexpr int PROGRESS_UPLOADING = 4;
inline constexpr int PROGRESS_UPLOAD_DONE = 5;

// One progress report for the transfer-task window. Made from a TransferInfo
// by a transfer thread and posted to the window (TransferProgressSink),
// which owns it from then on.
class TransferProgress {
public:
    TransferProgress() = default;
    // Fields as the report of `info` gives them: percent = position / total,
    // done when position equals total, state from type and done.
    static TransferProgress fromInfo(const TransferInfo& info);

    const std::string& getLocalPath() const { return localPath_; }
    void setLocalPath(const std::string& v) { localPath_ = v; }
    const std::string& getServerPath() const { return serverPath_; }
    void setServerPath(const std::string& v) { serverPath_ = v; }
    float getPercent() const { return percent_; }
    void setPercent(float v) { percent_ = v; }
    int getTransferType() const { return transferType_; }
    void setTransferType(int v) { transferType_ = v; }
    int getSpeed() const { return speed_; }
    void setSpeed(int v) { speed_ = v; }
    int getCode() const { return code_; }
    void setCode(int v) { code_ = v; }
    std::uint64_t getPosition() const { return position_; }
    void setPosition(std::uint64_t v) { position_ = v; }
    std::uint64_t getTotal() const { return total_; }
    void setTotal(std::uint64_t v) { total_ = v; }
    const std::string& getDisplayPath() const { return displayPath_; }
    void setDisplayPath(const std::string& v) { displayPath_ = v; }
    int getDone() const { return done_; }
    void setDone(int v) { done_ = v; }
    int getState() const { return state_; }
    void setState(int v) { state_ = v; }

private:
    std::string localPath_;
    std::string serverPath_;
    float percent_ = 0.0f;
    int transferType_ = 0;
    int speed_ = 0;
    int code_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t total_ = 0;
    std::string displayPath_;
    int done_ = 0;
    int state_ = 0;  // PROGRESS_ values; 0 for other types
};
