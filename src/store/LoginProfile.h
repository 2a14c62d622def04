#pragma once

#include <string>

// One account and its settings, as site.ini keeps them in an account
// section ("current" for the last login, or the section named after the
// user name). The password is never written to site.ini: it is saved
// enciphered in the users table of user.db3.
struct LoginProfile {
    std::string username;            // account name
    std::string password;            // the account password in clear (memory only)
    std::string cache_dir;           // the local sync folder
    std::string spare;               // kept for callers; nothing here reads or writes it
    std::string logondate;           // time of the last login, as the login window writes it
    std::string logindomain;         // login domain (LDAP site)
    int save_pass = 0;               // 1: save the password
    int auto_login = 0;              // 1: log in at start without asking
    int downloadSpeed = 0;           // download speed limit (0: none)
    int uploadSpeed = 0;             // upload speed limit (0: none)
    std::string ProxyServerAddress;  // proxy host
    unsigned int ProxyServerPort = 0;
    unsigned int ProxyType = 0;  // proxy kind of the HTTP client
    std::string ProxyUserName;
    std::string ProxyUserPassword;  // in clear in memory; enciphered in site.ini
};
