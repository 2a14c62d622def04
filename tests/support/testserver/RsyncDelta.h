#pragma once

#include <string>

namespace tavlo::test {

// librsync on whole files, as the server and the tests need it.

// Applies `delta` to `basis`, writing `out`. librsync's result: 0 when done.
int ApplyRsyncDelta(const std::string& basis, const std::string& delta, const std::string& out);

// Makes the delta of `newFile` against `basis` the way the client does
// (MD4 signature, block 2048, strong sum 8), for tests that play the
// client. librsync's result: 0 when done.
int MakeRsyncDelta(const std::string& basis, const std::string& newFile, const std::string& delta);

}  // namespace tavlo::test
