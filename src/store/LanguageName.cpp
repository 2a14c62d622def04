#include "store/LanguageName.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/IniFile.h"
#include "platform/Trace.h"
#include "store/ProgramPaths.h"
#include "store/SiteConfig.h"

namespace {

// Windows locale ids of the languages the program has names for.
constexpr int kTraditionalChinese = 1028;
constexpr int kEnglishUs = 1033;
constexpr int kFrench = 1036;
constexpr int kJapanese = 1041;
constexpr int kSimplifiedChinese = 2052;

std::string EnvText(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The locale the user's messages come in, as the C library names it
// ("zh_TW.UTF-8"): the first set of LC_ALL, LC_MESSAGES, LANG.
std::string MessagesLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string value = EnvText(name);
        if (!value.empty()) return value;
    }
    return std::string();
}

// The locale id that stands for a locale name: the language decides, and
// for Chinese the territory or script tells Traditional from Simplified.
// 0 for any other language.
int LocaleIdOf(std::string_view locale) {
    std::string_view name = locale.substr(0, locale.find_first_of(".@"));
    std::string_view language = name.substr(0, name.find_first_of("_-"));
    if (language == "zh") {
        for (std::string_view traditional : {"_TW", "_HK", "_MO", "Hant"})
            if (name.find(traditional) != std::string_view::npos) return kTraditionalChinese;
        return kSimplifiedChinese;
    }
    if (language == "en") return kEnglishUs;
    if (language == "fr") return kFrench;
    if (language == "ja") return kJapanese;
    return 0;
}

const char* LanguageNameOfLocaleId(int localeId) {
    switch (localeId) {
    case kTraditionalChinese: return "chinese_T";
    case kEnglishUs: return "english";
    case kFrench: return "french";
    case kJapanese: return "japanese";
    case kSimplifiedChinese: return "chinese";
    default: return "english";
    }
}

std::string ProgramFileName() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

}  // namespace

std::string GetLanguageNameText(const char* folder) {
    std::string iniPath;
    if (folder) {
        iniPath = std::string(folder) + "/config/site.ini";
    } else {
        iniPath = GetProgramPath("config/site.ini");
    }
    platform::Trace("Language name: read from " + iniPath + " for " + ProgramFileName());
    std::string name = ReadSiteString(iniPath, siteini::kSystem, siteini::kLanguage);
    if (name.empty()) name = LanguageNameOfLocaleId(LocaleIdOf(MessagesLocale()));
    return name;
}

int CopyLanguageName(const char* folder, char* buffer, int size) {
    std::string name = GetLanguageNameText(folder);
    if (buffer && size > 0) std::strncpy(buffer, name.c_str(), static_cast<std::size_t>(size));
    return static_cast<int>(name.size());
}
