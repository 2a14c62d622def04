/*
 * Wraps librsync's whole-file patch and delta calls around C FILE streams that close themselves on
 * every return path. It reports librsync's result codes, and RS_IO_ERROR when a file cannot be
 * opened or flushed.
 */
#include "support/testserver/RsyncDelta.h"

#include <cstdio>
#include <memory>

#include <librsync.h>

namespace tavlo::test {

namespace {

struct FileCloser {
    void operator()(FILE* file) const {
        if (file) std::fclose(file);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

File openFile(const std::string& path, const char* mode) { return File(std::fopen(path.c_str(), mode)); }

}  // namespace

int ApplyRsyncDelta(const std::string& basis, const std::string& delta, const std::string& out) {
    File basisFile = openFile(basis, "rb");
    File deltaFile = openFile(delta, "rb");
    File outFile = openFile(out, "wb");
    if (!basisFile || !deltaFile || !outFile) return RS_IO_ERROR;
    rs_result result = rs_patch_file(basisFile.get(), deltaFile.get(), outFile.get(), nullptr);
    // A failed flush of the output turns success into RS_IO_ERROR; an earlier librsync error is
    // returned as it is.
    if (std::fflush(outFile.get()) != 0 && result == RS_DONE) return RS_IO_ERROR;
    return result;
}

int MakeRsyncDelta(const std::string& basis, const std::string& newFile, const std::string& delta) {
    File basisFile = openFile(basis, "rb");
    File newStream = openFile(newFile, "rb");
    File deltaFile = openFile(delta, "wb");
    // The signature goes into an anonymous temporary file, which is removed when it is closed.
    File signature(std::tmpfile());
    if (!basisFile || !newStream || !deltaFile || !signature) return RS_IO_ERROR;
    rs_result result = rs_sig_file(basisFile.get(), signature.get(), 2048, 8, RS_MD4_SIG_MAGIC, nullptr);
    if (result != RS_DONE) return result;
    // Rewound so the signature just written is read from its start.
    std::rewind(signature.get());
    rs_signature_t* sums = nullptr;
    result = rs_loadsig_file(signature.get(), &sums, nullptr);
    if (result == RS_DONE) result = rs_build_hash_table(sums);
    if (result == RS_DONE) result = rs_delta_file(sums, newStream.get(), deltaFile.get(), nullptr);
    // Freed whether or not building the hash table or the delta failed.
    if (sums) rs_free_sumset(sums);
    return result;
}

}  // namespace tavlo::test
