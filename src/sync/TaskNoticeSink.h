#pragma once

#include <memory>
#include <string>

struct TaskInfoRecord;

// Where the services post their entries for the transfer-task window
// (WM_TASK_NOTICE): a refused backup upload (TaskType 7) and a failed
// download with notice (TaskType 8). A service never waits for the window:
// it hands over a record that the receiver owns from then on. The base does
// nothing with the records (no window); the application installs the
// transfer-task window's receiver.
class TaskNoticeSink {
public:
    virtual ~TaskNoticeSink() = default;

    // One entry for the transfer-task window.
    virtual void postTaskNotice(std::unique_ptr<TaskInfoRecord> record);

    // The process-wide receiver, the stand-in for finding the window by its
    // class "CDlgTaskShowWindow". Null removes it. Safe from any thread.
    static void install(std::shared_ptr<TaskNoticeSink> sink);
    static std::shared_ptr<TaskNoticeSink> current();

    // Builds the entry of a service (FileName = the text after the last "/"
    // of the local path, Speed -1, RemainedTime -1, Process 0.0) and posts
    // it to the current receiver, if any.
    static void post(const std::string& localPath, const std::string& servicePath, int taskType);
};
