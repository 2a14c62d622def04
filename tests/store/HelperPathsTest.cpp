// Path texts: local <-> server conversions, joins, prefixes, parents, names
// and the Documents-folder form, as one table of cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "store/HelperPaths.h"
#include "support/TempDir.h"

using namespace std::string_literals;

namespace {

// Each value selects one helper in Apply, so one table can cover helpers with different result
// types.
enum class Op {
    ToLocal,
    ToServer,
    LocalToServer,
    ServerToLocal,
    DataFolder,
    Extension,
    After,
    UpTo,
    Below,
    Compare,
    ToMydoc,
    FromMydoc,
};

// a and b are the helper's arguments in order; b is ignored by helpers that take one argument.
struct Case {
    const char* what;
    Op op;
    std::string a;
    std::string b;
    std::string expected;  // "<false>" for a false result of a bool helper
};

// Mydoc cases write this marker only when the helper returns false and leaves its output
// untouched.
const std::string kFalse = "<false>";
const std::string kHome = "/home/tester";
// The Mydoc cases assume this Documents folder, which holds only while SetUp's environment is in
// place; LocalToMydocPath wants this folder or a path below it at a separator with no ';', and
// MydocToLocalPath wants the exact upper-case token MYDOC, alone or followed by '/'.
const std::string kDocs = kHome + "/Documents";

// Every result becomes text so one expected column serves string, bool and int helpers. out starts
// as "<unchanged>", so a false result from a Mydoc helper also shows whether out was written;
// every false case expects kFalse, so a failing call must leave out alone.
std::string Apply(const Case& c) {
    std::string out = "<unchanged>";
    switch (c.op) {
    case Op::ToLocal: return ToLocalPath(c.a);
    case Op::ToServer: return ToServerPath(c.a);
    case Op::LocalToServer: return LocalToServerPath(c.a, c.b);
    case Op::ServerToLocal: return ServerToLocalPath(c.a, c.b);
    case Op::DataFolder: return GetDataFolderPath(c.a, c.b);
    case Op::Extension: return GetExtension(c.a);
    case Op::After: return TextAfterLast(c.a, c.b);
    case Op::UpTo: return TextUpToLast(c.a, c.b);
    case Op::Below: return IsSameOrBelow(c.a, c.b) ? "true" : "false";
    // The result is compared as a number, so "-1" requires exactly -1, not just any negative
    // value.
    case Op::Compare: return std::to_string(ComparePaths(c.a, c.b));
    case Op::ToMydoc: return LocalToMydocPath(c.a, out) ? out : (out == "<unchanged>" ? kFalse : "<touched>");
    case Op::FromMydoc: return MydocToLocalPath(c.a, out) ? out : (out == "<unchanged>" ? kFalse : "<touched>");
    }
    // Reached only for a value outside the enumerators.
    return "<bad op>";
}

// ToLocalPath replaces each "//" with "/" and resumes after the replaced pair, so in five slashes
// pairs 1-2 and 3-4 each shrink and the fifth stays, giving three. ServerToLocalPath returns empty
// text for any "." or ".." segment, a backslash, NUL, control character or DEL, and for bytes that
// are not valid UTF-8 (overlong, surrogate, cut short, above U+10FFFF); U+10FFFF itself passes.
// GetExtension starts at the last dot, even one in a folder name.
const std::vector<Case> kCases = {
    // ToLocalPath: doubled separators, scanning on behind each replacement.
    {"two slashes", Op::ToLocal, "a//b", "", "a/b"},
    {"three slashes give two", Op::ToLocal, "a///b", "", "a//b"},
    {"four slashes give two", Op::ToLocal, "a////b", "", "a//b"},
    {"five slashes give three", Op::ToLocal, "a/////b", "", "a///b"},
    {"backslash is a name character", Op::ToLocal, "a\\\\b", "", "a\\\\b"},
    {"CJK and emoji kept", Op::ToLocal, "/文档//😀.txt", "", "/文档/😀.txt"},

    // ToServerPath.
    {"root stays", Op::ToServer, "/", "", "/"},
    {"trailing separator removed", Op::ToServer, "/a/b/", "", "/a/b"},
    {"doubled separators", Op::ToServer, "//a//b//", "", "/a/b"},
    {"empty stays empty", Op::ToServer, "", "", ""},
    {"backslash not a separator", Op::ToServer, "/a\\b", "", "/a\\b"},

    // LocalToServerPath: only a whole leading root is cut.
    {"file below root", Op::LocalToServer, "/s", "/s/a/b.txt", "/a/b.txt"},
    {"root itself", Op::LocalToServer, "/s", "/s", "/"},
    {"root with trailing slash", Op::LocalToServer, "/s/", "/s/a", "/a"},
    {"local path with trailing slash", Op::LocalToServer, "/s", "/s/a/", "/a"},
    {"sibling sharing the root's text", Op::LocalToServer, "/s", "/s2/a", "/s2/a"},
    {"root text again inside the path", Op::LocalToServer, "/s", "/s/x/s/y", "/x/s/y"},
    {"outside the root keeps its text", Op::LocalToServer, "/s", "/other/a", "/other/a"},
    {"case differs: not below", Op::LocalToServer, "/Sync", "/sync/a", "/sync/a"},
    {"CJK names", Op::LocalToServer, "/home/用户/同步", "/home/用户/同步/文档/报告 2024.docx", "/文档/报告 2024.docx"},
    {"quotes", Op::LocalToServer, "/s", "/s/it's \"q\".txt", "/it's \"q\".txt"},
    {"percent and underscore", Op::LocalToServer, "/s", "/s/100%_a_b", "/100%_a_b"},
    {"emoji", Op::LocalToServer, "/s", "/s/😀/🎉.png", "/😀/🎉.png"},

    // ServerToLocalPath: joined below the root, never escaping it.
    {"plain join", Op::ServerToLocal, "/s", "/a/b.txt", "/s/a/b.txt"},
    {"root ends with slash", Op::ServerToLocal, "/s/", "/a/b.txt", "/s/a/b.txt"},
    {"server root", Op::ServerToLocal, "/s", "/", "/s/"},
    {"relative server path", Op::ServerToLocal, "/s", "a/b", "/s/a/b"},
    {"server folder with trailing slash", Op::ServerToLocal, "/s", "/others share/", "/s/others share/"},
    {"CJK and emoji", Op::ServerToLocal, "/s", "/文件夹/😀.txt", "/s/文件夹/😀.txt"},
    {"quotes", Op::ServerToLocal, "/s", "/'q'/\"x\".txt", "/s/'q'/\"x\".txt"},
    {"percent and underscore", Op::ServerToLocal, "/s", "/a%20b_c", "/s/a%20b_c"},
    {"dots inside a name are fine", Op::ServerToLocal, "/s", "/..hidden/a..b/.x", "/s/..hidden/a..b/.x"},
    {"escape by ..", Op::ServerToLocal, "/s", "/../etc/passwd", ""},
    {"escape by .. deeper", Op::ServerToLocal, "/s", "/a/../../x", ""},
    {"a lone .. name", Op::ServerToLocal, "/s", "..", ""},
    {"trailing ..", Op::ServerToLocal, "/s", "/a/..", ""},
    {"a . segment", Op::ServerToLocal, "/s", "/a/./b", ""},
    {"backslash inside a name", Op::ServerToLocal, "/s", "/a\\..\\..\\x", ""},
    {"NUL inside a name", Op::ServerToLocal, "/s", "/a\0b"s, ""},
    // Names the client cannot send: a control character (a server may drop
    // or change it), bytes that are not UTF-8.
    {"tab inside a name", Op::ServerToLocal, "/s", "/a\tb", ""},
    {"line feed inside a name", Op::ServerToLocal, "/s", "/d\n/b", ""},
    {"carriage return at a name's end", Op::ServerToLocal, "/s", "/a\r", ""},
    {"DEL inside a name", Op::ServerToLocal, "/s", "/a\x7f", ""},
    {"a Latin-1 byte", Op::ServerToLocal, "/s", "/caf\xe9.txt", ""},
    {"an overlong slash", Op::ServerToLocal, "/s",
     "/a\xc0\xaf"
     "b",
     ""},
    {"a surrogate in UTF-8", Op::ServerToLocal, "/s", "/a\xed\xa0\x80", ""},
    {"a cut sequence", Op::ServerToLocal, "/s", "/a\xe4\xb8", ""},
    {"above U+10FFFF", Op::ServerToLocal, "/s", "/a\xf4\x90\x80\x80", ""},
    {"four-byte UTF-8 is fine", Op::ServerToLocal, "/s", "/\xf4\x8f\xbf\xbf", "/s/\xf4\x8f\xbf\xbf"},
    {"empty root", Op::ServerToLocal, "", "/a", ""},

    // GetDataFolderPath.
    {"signature reference", Op::DataFolder, "/s", "f/250101/142503_007.f", "/s/.Fenwix/f/250101/142503_007.f"},
    {"empty name", Op::DataFolder, "/s", "", ""},
    {"name leading out", Op::DataFolder, "/s", "../../x", ""},

    // Names and parents.
    {"extension", Op::Extension, "/d/a.tar.gz", "", ".gz"},
    {"no dot", Op::Extension, "/d/name", "", ""},
    {"dot in a folder", Op::Extension, "a.b/c", "", ".b/c"},
    {"dot file", Op::Extension, ".bashrc", "", ".bashrc"},
    {"name after last slash", Op::After, "/a/b.txt", "/", "b.txt"},
    {"CJK name", Op::After, "/a/报告.txt", "/", "报告.txt"},
    {"no separator", Op::After, "abc", "/", ""},
    {"trailing separator", Op::After, "/a/", "/", ""},
    {"long separator keeps its tail", Op::After, "a::b", "::", ":b"},
    {"empty separator", Op::After, "abc", "", ""},
    {"parent", Op::UpTo, "/a/b.txt", "/", "/a"},
    {"parent of top level", Op::UpTo, "/a", "/", ""},
    {"no parent", Op::UpTo, "abc", "/", ""},

    // Prefix tests end at a separator.
    {"below", Op::Below, "/a/b", "/a", "true"},
    {"same", Op::Below, "/a", "/a", "true"},
    {"folder with trailing slash", Op::Below, "/a/b", "/a/", "true"},
    {"sibling with longer name", Op::Below, "/ab", "/a", "false"},
    {"sibling file", Op::Below, "/a.txt", "/a", "false"},
    {"everything below /", Op::Below, "/x/y", "/", "true"},
    {"empty folder holds nothing", Op::Below, "/x", "", "false"},
    {"parent is not below child", Op::Below, "/a", "/a/b", "false"},

    // ComparePaths lowers A-Z only.
    {"ASCII case", Op::Compare, "/A/b.TXT", "/a/B.txt", "0"},
    {"non-ASCII case differs", Op::Compare, "/Ä", "/ä", "-1"},
    {"order", Op::Compare, "/a", "/b", "-1"},

    // The Documents form ("MYDOC").
    {"Documents itself", Op::ToMydoc, kDocs, "", "MYDOC"},
    {"below Documents", Op::ToMydoc, kDocs + "/Projects/a", "", "MYDOC/Projects/a"},
    {"CJK below Documents", Op::ToMydoc, kDocs + "/项目", "", "MYDOC/项目"},
    {"Documents with trailing slash", Op::ToMydoc, kDocs + "/", "", "MYDOC/"},
    {"sibling of Documents", Op::ToMydoc, kDocs + "x/a", "", kFalse},
    {"outside Documents", Op::ToMydoc, "/tmp/a", "", kFalse},
    {"semicolon", Op::ToMydoc, kDocs + "/a;b", "", kFalse},
    {"token alone", Op::FromMydoc, "MYDOC", "", kDocs},
    {"token and rest", Op::FromMydoc, "MYDOC/Projects/a", "", kDocs + "/Projects/a"},
    {"longer token", Op::FromMydoc, "MYDOCS/a", "", kFalse},
    {"lower-case token", Op::FromMydoc, "mydoc/a", "", kFalse},
    {"not the form", Op::FromMydoc, "/home/x", "", kFalse},
    {"semicolon from server", Op::FromMydoc, "MYDOC/a;b", "", kFalse},
    {"escape from Documents", Op::FromMydoc, "MYDOC/../.ssh", "", kFalse},
};

class HelperPathsTest : public ::testing::Test {
protected:
    // HOME and XDG_CONFIG_HOME are replaced for each test, so Documents resolves from kHome and
    // the fresh, empty config_ folder.
    void SetUp() override {
        // A home without a user-dirs file: Documents is ~/Documents.
        setenv("HOME", kHome.c_str(), 1);
        // An empty config folder keeps the user-dirs file of whoever runs the tests from being
        // read.
        setenv("XDG_CONFIG_HOME", config_.str().c_str(), 1);
    }
    // Each test gets its own empty folder, made when the fixture is constructed and therefore
    // before SetUp reads its path.
    tavlo::test::TempDir config_;
};

TEST_F(HelperPathsTest, TableOfCases) {
    for (const Case& c : kCases) {
        // The message shows the inputs with quotes, so leading or trailing whitespace in them
        // stays visible.
        EXPECT_EQ(Apply(c), c.expected) << c.what << " (a=\"" << c.a << "\", b=\"" << c.b << "\")";
    }
}

// Checks every accepted ServerToLocal result from the table against the root, covering any case
// added later as well as the exact expectations above.
TEST_F(HelperPathsTest, EveryAcceptedServerPathStaysBelowTheRoot) {
    const std::string root = "/s";
    for (const Case& c : kCases) {
        if (c.op != Op::ServerToLocal || c.a != root) continue;
        const std::string local = ServerToLocalPath(root, c.b);
        if (!local.empty()) {
            EXPECT_TRUE(IsSameOrBelow(local, root)) << c.what;
        }
    }
}

TEST_F(HelperPathsTest, RoundTripLocalServerLocal) {
    // Names free of dot segments, control characters and bad UTF-8 map back to themselves
    // unchanged.
    for (const std::string name : {"/a/b.txt", "/文档/😀 x.txt", "/it's \"q\"", "/100%_x"}) {
        const std::string local = ServerToLocalPath("/s", name);
        EXPECT_EQ(LocalToServerPath("/s", local), name);
    }
}

TEST_F(HelperPathsTest, DocumentsFolderFromXdgUserDirs) {
    // The file names Documents relative to $HOME, so the helpers must read it from XDG_CONFIG_HOME
    // and expand $HOME to kHome.
    tavlo::test::WriteFile(config_.file("user-dirs.dirs"),
                           "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                           "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    std::string out;
    ASSERT_TRUE(LocalToMydocPath(kHome + "/Dokumente/a", out));
    EXPECT_EQ(out, "MYDOC/a");
    ASSERT_TRUE(MydocToLocalPath("MYDOC/b", out));
    EXPECT_EQ(out, kHome + "/Dokumente/b");
    // Once the file names Dokumente, ~/Documents no longer counts as the Documents folder.
    EXPECT_FALSE(LocalToMydocPath(kDocs + "/a", out));
}

}  // namespace
