#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct TaskInfoRecord;

// The rows of the transfer-task window as data: one entry per transfer,
// keyed by its server path, with the texts and values the list draws. The
// list control only paints the rows in view, so a page of thousands of rows
// costs one entry each and a progress report changes one entry.
class CDlgUITaskShowRows {
public:
    struct Row {
        std::string serverPath;  // the row's key
        std::string fileName;    // shown as plain text, never as markup
        std::string stateIcon;   // a skin image name
        std::string speedText;
        std::string timeText;
        int taskType = 0;
        int progress = 0;  // 0 to 100
    };

    std::size_t Count() const { return m_rows.size(); }
    const Row& At(std::size_t index) const { return m_rows[index]; }
    // The index of the row with that server path, or -1. Rows with an empty
    // server path are never found (each is a row of its own).
    int Find(const std::string& serverPath) const;

    // The row for the record's server path, made when missing (at the end,
    // or at the top when `newAtTop`). Returns its index.
    std::size_t FindOrAdd(const std::string& serverPath, bool newAtTop);
    Row& Mutable(std::size_t index) { return m_rows[index]; }

    void Append(Row row);
    bool RemoveAt(std::size_t index);
    void Clear();
    void Reserve(std::size_t count) { m_rows.reserve(count); }

    // Fills a row from a record received from the engine while it runs.
    // uploadLimitBytes: the upload limit in force (bytes per second, 0 or
    // less: none), which caps the speed shown for uploads.
    static void ShowReceived(Row& row, const TaskInfoRecord& record, int uploadLimitBytes);
    // Fills a row from a stored record (a page loaded from the database).
    static void ShowStored(Row& row, const TaskInfoRecord& record);

    // The icon of a task type ("" for a type without one).
    static const char* StateIcon(int taskType);
    // "%.0f秒" of the remaining seconds at that speed; "--" without a speed.
    static std::string RemainingText(std::int64_t done, std::int64_t total, std::int64_t speed);

private:
    // Builds the server-path index of the rows anew.
    void Reindex();

    std::vector<Row> m_rows;
    std::unordered_map<std::string, std::size_t> m_index;
};
