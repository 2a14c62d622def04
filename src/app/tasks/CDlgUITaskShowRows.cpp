/*
 * Holds the window's rows in a vector together with a map from server path to row index, which
 * must be kept in step whenever rows move. Find and FindOrAdd look rows up through the map.
 * ShowReceived and ShowStored turn a TaskInfoRecord into the row's texts, icon and percent: the
 * first for live engine records, the second for rows loaded from the database.
 */
#include "app/tasks/CDlgUITaskShowRows.h"

#include <algorithm>
#include <cstdio>

#include "store/HelperText.h"
#include "store/TaskInfoRecord.h"

int CDlgUITaskShowRows::Find(const std::string& serverPath) const {
    if (serverPath.empty()) return -1;
    auto it = m_index.find(serverPath);
    return it == m_index.end() ? -1 : static_cast<int>(it->second);
}

std::size_t CDlgUITaskShowRows::FindOrAdd(const std::string& serverPath, bool newAtTop) {
    const int found = Find(serverPath);
    if (found >= 0) return static_cast<std::size_t>(found);
    Row row;
    row.serverPath = serverPath;
    if (!newAtTop) {
        Append(std::move(row));
        return m_rows.size() - 1;
    }
    // Inserting at the front shifts every index by one, so the map is rebuilt; appending leaves
    // the existing indexes valid.
    m_rows.insert(m_rows.begin(), std::move(row));
    Reindex();
    return 0;
}

void CDlgUITaskShowRows::Append(Row row) {
    // The first row of a server path is the one a record finds.
    if (!row.serverPath.empty()) m_index.emplace(row.serverPath, m_rows.size());
    m_rows.push_back(std::move(row));
}

bool CDlgUITaskShowRows::RemoveAt(std::size_t index) {
    if (index >= m_rows.size()) return false;
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(index));
    // Rows after the removed one move up by one, so their indexes are rebuilt.
    Reindex();
    return true;
}

void CDlgUITaskShowRows::Clear() {
    m_rows.clear();
    m_index.clear();
}

void CDlgUITaskShowRows::Reindex() {
    m_index.clear();
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (!m_rows[i].serverPath.empty()) m_index.emplace(m_rows[i].serverPath, i);
}

const char* CDlgUITaskShowRows::StateIcon(int taskType) {
    switch (taskType) {
    case 1:
    case 3: return "taskDownLoading.png";
    case 2:
    case 5: return "taskCompleted.png";
    case 4:
    case 6: return "taskUploading.png";
    case 7:
    case 8: return "taskError.png";
    default: return "";
    }
}

std::string CDlgUITaskShowRows::RemainingText(std::int64_t done, std::int64_t total, std::int64_t speed) {
    // A stalled transfer reports no speed: there is no time to tell.
    if (speed <= 0) return "--";
    const std::int64_t left = total > done ? total - done : 0;
    char text[48];
    // The division is done on integers before the cast: 10000 bytes left at 3000 bytes per second
    // gives 3, shown as "3秒".
    std::snprintf(text, sizeof text, "%.0f秒", static_cast<double>(left / speed));
    return text;
}

namespace {

int Percent(float process) {
    const float value = process * 100.0f;
    // Rejects zero, negatives and NaN. 0.456 becomes 45.6 and then 45, and any value of 1 or more
    // becomes 100.
    if (!(value > 0.0f)) return 0;
    return value >= 100.0f ? 100 : static_cast<int>(value);
}

}  // namespace

void CDlgUITaskShowRows::ShowReceived(Row& row, const TaskInfoRecord& record, int uploadLimitBytes) {
    std::int64_t speed = record.Speed;
    std::string speedText = "等待";
    if (speed > 0) {
        // An upload never goes faster than the limit in force; a burst
        // measured over a short window would show more.
        if (record.TaskType >= 4 && record.TaskType <= 6 && uploadLimitBytes > 0 && uploadLimitBytes < speed)
            speed = uploadLimitBytes;
        speedText = FormatByteSize(speed) + "/s";
    }
    row.serverPath = record.ServicePath;
    row.fileName = record.FileName;
    row.taskType = record.TaskType;
    // Only a type with an icon replaces it, so an unknown type keeps the row's previous icon.
    if (const char* icon = StateIcon(record.TaskType); *icon) row.stateIcon = icon;
    switch (record.TaskType) {
    case 1:
    case 4:
        row.speedText =
            "速度:" + speedText + (record.TaskType == 1 ? " 已下载:" : " 已上传:") + FormatByteSize(record.bytesDone);
        row.progress = Percent(record.Process);
        row.timeText = RemainingText(record.bytesDone, record.bytesTotal, speed);
        break;
    case 2:
    case 5:
        row.progress = 100;
        row.speedText = "完成";
        row.timeText = "0秒";
        break;
    case 3:
    case 6:
        // Types 3 and 6 show as waiting, with an empty bar.
        row.progress = 0;
        row.speedText = "等待";
        row.timeText = "0秒";
        break;
    // Error types change only the speed text; the progress and time keep their previous values.
    case 7: row.speedText = "上传错误"; break;
    case 8: row.speedText = "下载错误"; break;
    default: break;
    }
}

void CDlgUITaskShowRows::ShowStored(Row& row, const TaskInfoRecord& record) {
    row.serverPath = record.ServicePath;
    row.fileName = record.FileName;
    row.taskType = record.TaskType;
    // Unlike ShowReceived, this always assigns the icon, so an unknown type gets an empty one.
    row.stateIcon = StateIcon(record.TaskType);
    row.timeText = "0秒";
    switch (record.TaskType) {
    case 1:
    case 4:
        row.progress = Percent(record.Process);
        row.speedText = "等待";
        break;
    case 2:
    case 5:
        row.progress = 100;
        row.speedText = "完成";
        break;
    case 3:
    case 6:
        row.progress = 0;
        row.speedText = "等待";
        break;
    // An unknown type shows no time.
    default: row.timeText.clear(); break;
    }
}
