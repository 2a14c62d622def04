#include "PlanSchedule.h"

#include <cstdio>
#include <ctime>

// A day from 1 to 7 indexes the table at day - 1, so 2 gives "星期一"; days outside that range give
// "".
std::string WeekdayName(int day) {
    static const char* const kNames[] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
    if (day < 1 || day > 7) return {};
    return kNames[day - 1];
}

std::string FormatScheduleText(const std::string& period, int day, const std::string& time) {
    // Any period other than exactly "week" falls to the daily text, and the day is then ignored.
    if (period == "week") return "在每周" + WeekdayName(day) + "的" + time + "开始自动备份。";
    return "在每天" + time + "开始自动备份。";
}

std::string FormatStartTime(std::int64_t stime) {
    const std::time_t t = static_cast<std::time_t>(stime);
    std::tm local{};
    // If the time cannot be converted to local time, the result is an empty string.
    if (localtime_r(&t, &local) == nullptr) return {};
    char text[16];
    // The output is at most six characters, so 16 fits. For example, 8:05 gives " 8:05".
    std::snprintf(text, sizeof text, "%2d:%s%d", local.tm_hour, local.tm_min < 10 ? "0" : "", local.tm_min);
    return text;
}

std::string PlanKindName(int kind) {
    switch (kind) {
    case 1: return "文档";
    case 2: return "照片";
    case 3: return "音乐";
    case 4: return "视频";
    default: return "未知类型";
    }
}
