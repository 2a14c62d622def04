#pragma once

#include <cstdint>
#include <string>

// Texts of a plan's schedule, shared by the plan editors and the plan list.

// 1 "星期日" to 7 "星期六"; any other number gives "".
std::string WeekdayName(int day);
// "在每周<weekday>的<time>开始自动备份。" for the period "week", else
// "在每天<time>开始自动备份。".
std::string FormatScheduleText(const std::string& period, int day, const std::string& time);
// The start time as the plan list shows it: the local hour blank-padded to
// two places, ":", the minute with a leading 0 below 10 (" 8:05", "10:30").
std::string FormatStartTime(std::int64_t stime);
// 1 "文档", 2 "照片", 3 "音乐", 4 "视频", any other "未知类型".
std::string PlanKindName(int kind);
