// File-type icons from a freedesktop MIME database and icon theme laid out
// in a temporary data folder; the system name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "store/HelperUi.h"
#include "support/TempDir.h"

using tavlo::test::TempDir;
using tavlo::test::WriteFile;

namespace {

// The data folder holds a freedesktop globs2 file (weight:type:glob, with an optional flags field
// such as "cs" for case-sensitive), a generic-icons map and icon files under
// icons/<theme>/16x16/mimetypes.
class FileTypeIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(data_.file("mime/globs2"),
                  "# generated\n"
                  "50:text/plain:*.txt\n"
                  "60:text/x-readme:readme.txt\n"
                  "50:image/x-exact:*.EXA:cs\n"
                  "50:application/x-foo:*.foo\n"
                  "40:text/x-weak:*.dup\n"
                  "70:text/x-strong:*.dup\n"
                  "50:application/x-noicon:*.noicon\n");
        WriteFile(data_.file("mime/generic-icons"), "application/x-foo:package-x-generic\n");
        // Icon files are named after the MIME type with "/" turned into "-"; application/x-noicon
        // deliberately gets no file.
        WriteFile(icon("hicolor", "text-plain"), "png");
        WriteFile(icon("Adwaita", "package-x-generic"), "png");
        WriteFile(icon("hicolor", "image-x-exact"), "png");
        WriteFile(icon("hicolor", "text-x-strong"), "png");
        WriteFile(icon("hicolor", "text-x-weak"), "png");
        // XDG_DATA_HOME points at an empty folder and XDG_DATA_DIRS only at the temporary data, so
        // no globs or icons installed on the machine can change the results.
        setenv("XDG_DATA_HOME", empty_.str().c_str(), 1);
        setenv("XDG_DATA_DIRS", data_.str().c_str(), 1);
    }
    std::string icon(const std::string& theme, const std::string& name) const {
        return data_.file("icons/" + theme + "/16x16/mimetypes/" + name + ".png");
    }
    TempDir data_;
    TempDir empty_;
};

// ".dup" matches globs of weight 40 and 70, and the type of weight 70 is chosen; for ".foo" no
// application-x-foo icon exists, so the generic name from generic-icons is looked up and found in
// the Adwaita theme.
TEST_F(FileTypeIconTest, Lookups) {
    EXPECT_EQ(GetFileTypeSmallIcon(".txt"), icon("hicolor", "text-plain"));
    EXPECT_EQ(GetFileTypeSmallIcon(".TXT"), icon("hicolor", "text-plain")) << "globs ignore case";
    EXPECT_EQ(GetFileTypeSmallIcon(".EXA"), icon("hicolor", "image-x-exact"));
    EXPECT_EQ(GetFileTypeSmallIcon(".exa"), "") << "a case-sensitive glob";
    EXPECT_EQ(GetFileTypeSmallIcon(".foo"), icon("Adwaita", "package-x-generic")) << "generic icon";
    EXPECT_EQ(GetFileTypeSmallIcon(".dup"), icon("hicolor", "text-x-strong")) << "highest weight wins";
    EXPECT_EQ(GetFileTypeSmallIcon(".noicon"), "") << "type without an icon file";
    EXPECT_EQ(GetFileTypeSmallIcon(".unknown"), "");
    EXPECT_EQ(GetFileTypeSmallIcon(""), "");
}

TEST(HelperUi, OsProductNameIsKnown) {
    // The value depends on the machine, so only its form is checked.
    const std::string name = GetOsProductName();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find('"'), std::string::npos) << "quotes of os-release removed";
}

}  // namespace
