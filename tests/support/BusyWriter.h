#pragma once

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

namespace tavlo::test {

// Writes one file over and over, on a thread of its own, until stopped or
// destroyed: another program that keeps changing something in a watched
// tree all along.
class BusyWriter {
public:
    explicit BusyWriter(std::string path)
        : thread_([this, path = std::move(path)] {
              std::ofstream out(path, std::ios::binary);
              while (writing_.load()) {
                  out << 'w';
                  out.flush();
                  out.seekp(0);
                  ++writes_;
              }
          }) {}
    BusyWriter(const BusyWriter&) = delete;
    BusyWriter& operator=(const BusyWriter&) = delete;
    ~BusyWriter() { stop(); }

    void stop() {
        writing_ = false;
        if (thread_.joinable()) thread_.join();
    }
    int writes() const { return writes_.load(); }

private:
    std::atomic<bool> writing_{true};
    std::atomic<int> writes_{0};
    std::thread thread_;
};

}  // namespace tavlo::test
