/*
 * Formats a time_t as local "YYYY-MM-DD HH:MM:SS" text using localtime_r and strftime.
 */
#include "support/testserver/TimeText.h"

namespace tavlo::test {

std::string LocalTimeText(std::time_t when) {
    std::tm parts{};
    localtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

}  // namespace tavlo::test
