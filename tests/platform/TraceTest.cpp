// The trace writer: every call is one record of one line, whatever line
// breaks the caller's text carries, so no trace runs into the next.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/Trace.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

TEST(TraceTest, EachRecordIsOneLineWithExactlyOneLineEnd) {
    struct Case {
        const char* text;
        const char* record;
    };
    const Case cases[] = {
        {"plain", "plain\n"},
        {"ends in a break\n", "ends in a break\n"},
        {"ends in CR LF\r\n", "ends in CR LF\n"},
        {"\r\n starts with CR LF and a blank", "starts with CR LF and a blank\n"},
        {"two\nlines", "two lines\n"},
        {"two\r\nlines", "two lines\n"},
        {"a\r\rb", "a  b\n"},
        {"  blanks kept inside  ", "blanks kept inside\n"},
        {"\r\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::TraceRecord(c.text), c.record) << "text: " << c.text;
    }
}

// The writer itself, on standard error: texts without, with one and with
// several line breaks come out as one line each.
TEST(TraceTest, TheWriterEndsEveryRecordOnItsOwnLine) {
    tavlo::test::ScopedEnv env("TAVLO_TRACE", "1");
    ASSERT_TRUE(platform::TraceEnabled());
    tavlo::test::TempDir dir;
    const std::string file = dir.file("stderr.txt");
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    dup2(fileno(out), STDERR_FILENO);
    platform::Trace("first without a line end");
    platform::Trace("\r\n second after a leading break");
    platform::Trace("third\r\nin two lines\n");
    platform::Trace("\r\n");
    platform::Trace("last");
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::fclose(out);
    EXPECT_EQ(tavlo::test::ReadFile(file),
              "first without a line end\nsecond after a leading break\nthird in two lines\nlast\n");
}

}  // namespace
