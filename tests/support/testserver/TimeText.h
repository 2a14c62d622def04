#pragma once

#include <ctime>
#include <string>

namespace tavlo::test {

// "YYYY-MM-DD HH:MM:SS" in the process's local time zone, the form the
// client parses for modifyTime.
std::string LocalTimeText(std::time_t when);

}  // namespace tavlo::test
