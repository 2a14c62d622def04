#pragma once

#include <string>

#include "store/LoginProfile.h"

// Loading and saving of LoginProfile records: the account sections of
// site.ini (the first argument is its path, GetSiteIniPath()) and the saved
// password in the users table of user.db3 (GetUserDb of the data folder's
// "config" folder).
//
// The proxy password is kept enciphered in site.ini: "enc:" followed by the
// hex digits of its blob under the saved-password cipher. A value without
// that form (from an older file) is read as the password in clear and is
// written enciphered at the next save.

// Fills the profile from the section; the password and the spare text stay
// as they were. Missing keys read as empty texts and 0.
void ReadLoginProfileSection(const std::string& iniPath, const std::string& section, LoginProfile& profile);

// Writes every key of the section, in the order username, cache_dir,
// logindomain, auto_login, save_pass, logondate, downloadSpeed,
// uploadSpeed, ProxyServerAddress, ProxyServerPort, ProxyType,
// ProxyUserName, ProxyUserPassword.
void WriteLoginProfileSection(const std::string& iniPath, const std::string& section, const LoginProfile& profile);

// With savePassword, saves the enciphered password as the user's row of the
// users table (a password saved earlier stays when savePassword is false, or
// when the password is longer than 259 bytes and cannot be saved); then
// writes the section "current" (toCurrent) or the section named after the
// user name.
void SaveLoginProfile(const std::string& iniPath, const LoginProfile& profile, bool toCurrent, bool savePassword);

// Reads the section "current" (fromCurrent) or the one named after
// profile.username, then looks up the saved password of the (new) user name,
// compared exactly. 1 when one was found and deciphered into
// profile.password; 0 (password unchanged) when there is none or it cannot
// be read.
int LoadLoginProfile(const std::string& iniPath, LoginProfile& profile, bool fromCurrent);
