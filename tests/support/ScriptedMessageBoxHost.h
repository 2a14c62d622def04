#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/MessageBox.h"

namespace tavlo::test {

// A message box host for tests: records every box and answers from a
// script (or as a box closed without a choice when the script is empty).
// Installs itself for its lifetime.
class ScriptedMessageBoxHost : public platform::MessageBoxHost {
public:
    struct Box {
        std::string text;
        std::string caption;
        unsigned style = 0;
        platform::WindowId owner = 0;  // the window that owns the box, 0 when none
    };

    ScriptedMessageBoxHost() : previous_(platform::GetMessageBoxHost()) { platform::SetMessageBoxHost(this); }
    ~ScriptedMessageBoxHost() override { platform::SetMessageBoxHost(previous_); }

    void Answer(int answer) {
        std::lock_guard<std::mutex> g(lock_);
        answers_.push_back(answer);
    }
    std::vector<Box> Shown() const {
        std::lock_guard<std::mutex> g(lock_);
        return shown_;
    }

    int Show(const std::string& text, const std::string& caption, unsigned style) override {
        return ShowOwned(0, text, caption, style);
    }
    int ShowOwned(platform::WindowId owner, const std::string& text, const std::string& caption,
                  unsigned style) override {
        std::lock_guard<std::mutex> g(lock_);
        shown_.push_back({text, caption, style, owner});
        if (answers_.empty()) return platform::ClosedAnswer(style);
        int a = answers_.front();
        answers_.pop_front();
        return a;
    }

private:
    platform::MessageBoxHost* previous_;
    mutable std::mutex lock_;
    std::deque<int> answers_;
    std::vector<Box> shown_;
};

}  // namespace tavlo::test
