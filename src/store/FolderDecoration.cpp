/*
 * Builds and recognises the Desktop.ini decoration text: DesktopIniText joins four CR LF lines
 * naming the running executable as icon file, WriteDesktopIni stores that text atomically, and
 * IsOwnDecoration reads a file back and accepts it only when its first lines match that form and
 * it holds the wanted IconIndex line.
 */
#include "store/FolderDecoration.h"

#include <filesystem>
#include <system_error>

#include "platform/AtomicFile.h"
#include "store/HelperText.h"

namespace {

// The running executable's full path (the icon file a Windows file manager
// would read).
std::string ExecutablePath() {
    std::error_code ec;
    // On Linux, /proc/self/exe links to the running executable; when it cannot be read, IconFile
    // is left empty.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

}  // namespace

std::string DesktopIniText(const std::string& iconIndex, const std::string& tip) {
    return WideToAnsi("[.ShellClassInfo]") + "\r\n" + WideToAnsi("IconFile=" + ExecutablePath()) + "\r\n" +
           WideToAnsi("IconIndex=" + iconIndex) + "\r\n" + WideToAnsi("InfoTip=" + tip) + "\r\n";
}

bool WriteDesktopIni(const std::string& file, const std::string& iconIndex, const std::string& tip) {
    return platform::WriteFileAtomically(file, DesktopIniText(iconIndex, tip));
}

bool IsOwnDecoration(const std::string& file, const char* iconIndex) {
    std::string text;
    if (!platform::ReadWholeFile(file, text)) return false;
    // A search from position 0 tests the prefix only, so the IconFile value is never compared and
    // a file written from another executable path still matches.
    if (text.rfind("[.ShellClassInfo]\r\nIconFile=", 0) != 0) return false;
    auto hasIndex = [&text](const char* index) {
        return text.find(std::string("\r\nIconIndex=") + index + "\r\n") != std::string::npos;
    };
    // With no index given, either the root or the link index counts as ours.
    return iconIndex != nullptr ? hasIndex(iconIndex) : hasIndex(kRootIconIndex) || hasIndex(kLinkIconIndex);
}
