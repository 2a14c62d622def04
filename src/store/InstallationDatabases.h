#pragma once

#include <string>

// The tables of user.db3 (users, policy, log) and taskinfo.db3 (TaskInfo).
// Elsewhere these files come with the program's installation; here the
// program makes them itself on start-up.

extern const char kUsersCreateSql[];
extern const char kPolicyCreateSql[];
extern const char kLogCreateSql[];
extern const char kTaskInfoCreateSql[];

// Creates the folder, the files "user.db3" and "taskinfo.db3" in it, and
// each of their tables that is missing. A table that exists is never
// changed (the policy table's later columns are added by
// UpgradePolicyTable). True when every table exists afterwards.
bool EnsureInstallationDatabases(const std::string& configFolder);
