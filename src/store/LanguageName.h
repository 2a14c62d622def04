#pragma once

#include <string>

// The name of the user-interface language: [system] language of site.ini
// when it is set, else a name chosen by the system's locale: "chinese_T"
// (Traditional Chinese: zh_TW, zh_HK, zh_MO, or a Hant script), "chinese"
// (other Chinese), "french" (fr), "japanese" (ja), else "english". The
// locale is the first non-empty of LC_ALL, LC_MESSAGES and LANG.
//
// `folder` is the folder that holds "config/site.ini"; null means the
// program's data folder. This is the implementation behind the exported
// C function GetLanguageName.
std::string GetLanguageNameText(const char* folder);

// GetLanguageNameText copied into `buffer` as strncpy does: at most `size`
// bytes, with a terminating zero only when the name is shorter than `size`.
// Returns the length of the name in bytes (a result >= size means the
// buffer holds no terminating zero). Nothing is copied when the buffer is
// null or size <= 0.
int CopyLanguageName(const char* folder, char* buffer, int size);
