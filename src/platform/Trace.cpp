/*
 * Turns caller text into one-line records and writes them to standard error while tracing is on,
 * each write under a function-local mutex so records from different threads never interleave.
 */
#include "Trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

bool IsEdge(char c) { return IsLineBreak(c) || c == ' ' || c == '\t'; }

}  // namespace

bool TraceEnabled() {
    // The variable is read once, on the first call; changing it later in the process has no
    // effect.
    static const bool enabled = [] {
        const char* v = std::getenv("TAVLO_TRACE");
        return v && std::strcmp(v, "1") == 0;
    }();
    return enabled;
}

std::string TraceRecord(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsEdge(text[begin])) ++begin;
    while (end > begin && IsEdge(text[end - 1])) --end;
    if (begin == end) return {};
    std::string record;
    // Each break becomes at most one blank, so the record never outgrows the trimmed text plus the
    // final newline; for example "  a\r\nb\n" trims to "a\r\nb" and gives "a b\n".
    record.reserve(end - begin + 1);
    for (std::size_t i = begin; i < end; ++i) {
        if (!IsLineBreak(text[i])) {
            record += text[i];
            continue;
        }
        if (text[i] == '\r' && i + 1 < end && text[i + 1] == '\n') ++i;  // CR LF is one break
        record += ' ';
    }
    record += '\n';
    return record;
}

void Trace(std::string_view text) {
    if (!TraceEnabled()) return;
    const std::string record = TraceRecord(text);
    if (record.empty()) return;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    std::fwrite(record.data(), 1, record.size(), stderr);
    std::fflush(stderr);
}

}  // namespace platform
