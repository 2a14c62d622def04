#pragma once

// The errorCode values the loopback test server answers with (besides the
// ones a test injects). Codes above 60000 make the client drop an upload
// task; 60002 on a download makes it drop the file; 60005 and 60013 count
// as success for make-folder and remove; 60038 is a refusal.
namespace tavlo::test::codes {

constexpr int kOk = 0;
constexpr int kWrongPassword = 10001;
constexpr int kUnknownUser = 10002;
constexpr int kBadToken = 10003;        // missing, stale or logged-out token
constexpr int kSpaceFull = 60001;       // the upload would pass the hard limit
constexpr int kNoSuchDownload = 60002;  // download of a missing file
constexpr int kNotFound = 60003;        // other operations on a missing item
constexpr int kFolderExists = 60005;
constexpr int kNoSuchVersion = 60006;     // patch basis or restore version unknown
constexpr int kAlreadyGone = 60013;       // remove of a missing item
constexpr int kRefused = 60038;           // destination exists, no write access, ...
constexpr int kCrossSpaceMove = 9004;     // moveFile: the destination lies in another space
constexpr int kTooLarge = 60087;          // larger than the account's upload limit
constexpr int kIncompleteUpload = 6010;   // body not as announced, or offset not held: retry
constexpr int kBadOffset = 6011;          // download offset beyond the end of the file
constexpr int kBadDelta = 6012;           // the delta does not apply to its basis
constexpr int kMalformedRequest = 99999;  // a violation: the client sent something wrong

}  // namespace tavlo::test::codes
