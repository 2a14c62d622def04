#include "store/RsyncFiles.h"

#include <librsync.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/Trace.h"

namespace rsyncfiles {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenFile(const char* path, const char* mode) {
    if (path == nullptr || *path == '\0') return File();
    return File(std::fopen(path, mode));
}

// An input file opened for reading. A folder opens as a stream here but
// cannot be read, so it counts as a file that cannot be opened, before any
// output is created.
File OpenInput(const char* path) {
    File f = OpenFile(path, "rb");
    struct stat st {};
    if (f && (::fstat(::fileno(f.get()), &st) != 0 || S_ISDIR(st.st_mode))) f.reset();
    return f;
}

// Closes an output file and reports whether every byte reached it: a full
// disk often shows only at the final flush, and a truncated signature, delta
// or patched file must not be reported as done.
int CloseOutput(File out, int result) {
    std::FILE* f = out.release();
    const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
    const bool closed = std::fclose(f) == 0;
    if (result == RS_DONE && !(flushed && closed)) return RS_IO_ERROR;
    return result;
}

// librsync writes its error messages to standard error by default; here they
// go to the program's trace output like every other diagnostic, so a
// failure is reported only through the result code. Messages end in a
// line break of their own.
void TraceLibrsync(rs_loglevel, const char* message) { platform::Trace(message); }

void RouteLibrsyncMessages() {
    static std::once_flag once;
    std::call_once(once, [] { rs_trace_to(TraceLibrsync); });
}

struct SignatureFreer {
    void operator()(rs_signature_t* s) const { rs_free_sumset(s); }
};

}  // namespace

int generateSignatureFile(const char* basisPath, const char* signaturePath) {
    RouteLibrsyncMessages();
    File basis = OpenInput(basisPath);
    if (!basis) return RS_IO_ERROR;
    File signature = OpenFile(signaturePath, "wb");
    if (!signature) return RS_IO_ERROR;
    const rs_result r = rs_sig_file(basis.get(), signature.get(), kSignatureBlockLength, kSignatureStrongLength,
                                    RS_MD4_SIG_MAGIC, nullptr);
    return CloseOutput(std::move(signature), r);
}

int generateDeltaFile(const char* signaturePath, const char* newFilePath, const char* deltaPath) {
    RouteLibrsyncMessages();
    File signature = OpenInput(signaturePath);
    if (!signature) return RS_IO_ERROR;
    File newFile = OpenInput(newFilePath);
    if (!newFile) return RS_IO_ERROR;
    File delta = OpenFile(deltaPath, "wb");
    if (!delta) return RS_IO_ERROR;

    rs_signature_t* loaded = nullptr;
    rs_result r = rs_loadsig_file(signature.get(), &loaded, nullptr);
    std::unique_ptr<rs_signature_t, SignatureFreer> sumset(loaded);
    if (r == RS_DONE) r = rs_build_hash_table(sumset.get());
    if (r == RS_DONE) r = rs_delta_file(sumset.get(), newFile.get(), delta.get(), nullptr);
    return CloseOutput(std::move(delta), r);
}

int patchFile(const char* basisPath, const char* deltaPath, const char* outputPath) {
    RouteLibrsyncMessages();
    File basis = OpenInput(basisPath);
    if (!basis) return RS_IO_ERROR;
    File delta = OpenInput(deltaPath);
    if (!delta) return RS_IO_ERROR;
    File output = OpenFile(outputPath, "wb");
    if (!output) return RS_IO_ERROR;
    const rs_result r = rs_patch_file(basis.get(), delta.get(), output.get(), nullptr);
    return CloseOutput(std::move(output), r);
}

}  // namespace rsyncfiles
