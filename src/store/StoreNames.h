#pragma once

// Names of the program's own files and folders inside the sync root. The
// hidden data folder has exactly one spelling: on a case-sensitive file
// system ".fenwix" would be a second folder.

// The hidden data folder in the sync root (state database, signatures).
inline constexpr char kHiddenDataFolder[] = ".Fenwix";

// The state database's file name inside the hidden data folder.
inline constexpr char kStateDbFileName[] = "fenwix.db3";
