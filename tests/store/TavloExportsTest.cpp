// libtavlo.so as another program sees it: loaded with dlopen, its functions
// found by their plain names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "platform/ProgramFolders.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tavlo::test::ReadFile;
using tavlo::test::TempDir;
using tavlo::test::WriteFile;

using SignatureFn = int (*)(const char*, const char*);
using DeltaFn = int (*)(const char*, const char*, const char*);
using PatchFn = int (*)(const char*, const char*, const char*);

// The library built beside this test program (build/src/store), unless
// TAVLO_EXPORTS_LIB names another.
std::string LibraryPath() {
    // A set, non-empty TAVLO_EXPORTS_LIB wins. An empty value falls back to the path beside the
    // test program.
    if (const char* p = std::getenv("TAVLO_EXPORTS_LIB"); p && *p) return p;
    // lexically_normal folds the "../.." into the executable's folder as text, without looking at
    // the filesystem.
    return (fs::path(platform::ExecutableFolder()) / "../../src/store/libtavlo.so").lexically_normal().string();
}

class TavloExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here.
        // RTLD_LOCAL keeps the library's symbols out of the global scope, so names are found only
        // through this handle.
        handle = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    void TearDown() override {
        // SetUp's failed ASSERT leaves handle null, and dlclose must not get that.
        if (handle) dlclose(handle);
    }
    template <typename Fn>
    Fn Find(const char* name) {
        // dlsym gives null for a name the library does not export, and each test asserts on that
        // before calling.
        return reinterpret_cast<Fn>(dlsym(handle, name));
    }
    void* handle = nullptr;
};

TEST_F(TavloExportsTest, SignatureDeltaAndPatchByPlainNames) {
    auto signature = Find<SignatureFn>("generateSignatureFile");
    auto delta = Find<DeltaFn>("generateDeltaFile");
    auto patch = Find<PatchFn>("patchFile");
    ASSERT_NE(signature, nullptr);
    ASSERT_NE(delta, nullptr);
    ASSERT_NE(patch, nullptr);

    TempDir dir;
    // Basis is 100000 'a' bytes, and the new file differs only in 10 bytes at offset 50000. The
    // signature of basis, then the delta against the new file, then patching basis must rebuild
    // the new file exactly.
    std::string basis(100000, 'a'), changed = basis;
    changed.replace(50000, 10, "0123456789");
    ASSERT_TRUE(WriteFile(dir.file("basis"), basis));
    ASSERT_TRUE(WriteFile(dir.file("new"), changed));
    const std::string b = dir.file("basis"), n = dir.file("new"), s = dir.file("sig"), d = dir.file("delta"),
                      o = dir.file("out");
    EXPECT_EQ(signature(b.c_str(), s.c_str()), 0);
    EXPECT_EQ(delta(s.c_str(), n.c_str(), d.c_str()), 0);
    EXPECT_EQ(patch(b.c_str(), d.c_str(), o.c_str()), 0);
    EXPECT_EQ(ReadFile(o), changed);

    const std::string missing = dir.file("missing");
    // A missing input file makes both signature and patch return 100 instead of 0.
    EXPECT_EQ(signature(missing.c_str(), s.c_str()), 100);
    EXPECT_EQ(patch(missing.c_str(), d.c_str(), o.c_str()), 100);
}

TEST_F(TavloExportsTest, GetLanguageNameByPlainName) {
    using LanguageFn = int (*)(const char*, char*, int);
    auto language = Find<LanguageFn>("GetLanguageName");
    ASSERT_NE(language, nullptr);
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.file("config/site.ini"), "[system]\nlanguage=french\n"));
    char buffer[32] = {};
    // The folder's config/site.ini gives the language. The buffer's size is passed so the function
    // knows how much it may write.
    language(dir.str().c_str(), buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "french");
}

TEST_F(TavloExportsTest, ExactlyTheFourNamesAreExported) {
    // nm -D --defined-only lists the symbols the library defines as "address type name". Lines
    // that do not split into three fields are skipped.
    FILE* nm = popen(("nm -D --defined-only '" + LibraryPath() + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (std::fgets(line, sizeof line, nm)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) names.insert(name);
    }
    // The test skips only when nm failed and printed nothing. Output with a non-zero exit is still
    // compared.
    if (pclose(nm) != 0 && names.empty()) GTEST_SKIP() << "nm is not available";
    // The set must match exactly, so any extra exported name fails the test as surely as a missing
    // one.
    EXPECT_EQ(names,
              (std::set<std::string>{"GetLanguageName", "generateDeltaFile", "generateSignatureFile", "patchFile"}));
}

}  // namespace
