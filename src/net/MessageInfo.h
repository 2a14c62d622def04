#pragma once

#include <string>
#include <vector>

// One inbox message.
struct MessageInfo {
    std::string messageId;
    std::string content;  // escapes undone by cleanMessageText
    std::string title;
    std::string senderName;
    std::string sendDate;
};

using MessageInfoList = std::vector<MessageInfo>;
