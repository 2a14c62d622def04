#pragma once

#include <cstdint>
#include <string>

// What lets a whole-file upload continue after the bytes the server already
// holds of it (the server keeps a cut upload by path, basis version and
// length, and says only how many bytes it holds): a record, kept in the sync
// root's data folder across a crash, that those bytes are the first bytes of
// the content with this digest. An upload continues only when the file's
// digest now is the recorded one; a file rewritten meanwhile (even with its
// old size and time) starts again at 0, so no server file ever holds the
// head of one text and the tail of another.
//
// The record is written before an upload whose first byte lands on nothing
// held (so every byte the server then keeps is of that content), removed
// before an upload of other content starts over the held bytes (an upload
// killed before its request reached the server leaves the old bytes held),
// and removed once the upload is done or refused for good. An upload that
// starts over someone else's held bytes writes none: if it is cut, the next
// attempt starts at 0 again.
namespace UploadResumeProof {

// Whether the record of `serverPath` names this basis version, length and
// digest (an empty digest proves nothing).
bool Proves(const std::string& root, const std::string& serverPath, const std::string& version, std::uint64_t length,
            const std::string& digest);

// Records that the bytes held for the path from now on are of this content;
// false when the record could not be written (the next attempt then starts at 0).
bool Note(const std::string& root, const std::string& serverPath, const std::string& version, std::uint64_t length,
          const std::string& digest);

// Removes the path's record (none: nothing to do).
void Forget(const std::string& root, const std::string& serverPath);

}  // namespace UploadResumeProof
