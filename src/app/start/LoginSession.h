#pragma once

#include <string>

#include "net/UserInfo.h"
#include "store/LoginProfile.h"

// What a successful login leaves for the rest of the program: the
// logged-in account with its sync folder (profile.cache_dir), the server
// token and the account as the server describes it. Written by the login
// worker while the login dialog runs, read by the main thread once the
// dialog has ended (the worker's last step is a call on the main thread).
struct LoginSession {
    LoginProfile profile;     // the logged-in account; cache_dir is the sync folder
    LoginProfile dialogCopy;  // the login dialog's copy of the loaded profile (its login domain)
    std::string token;        // the session token of the login
    UserInfo account;         // account details read after the login
    std::string hostName;     // what the engine was told about this computer
    std::string macText;
};
