#pragma once

// Whole-file librsync operations: signature of a basis file, delta of a new
// file against a signature, and patch of a basis with a delta.
//
// Each returns librsync's result code: 0 (RS_DONE) when done, 100
// (RS_IO_ERROR) when one of the files cannot be opened or the output cannot
// be written completely, other librsync codes on a format or memory failure.
// Inputs are opened before the output, so a missing input never creates an
// output file. No statistics are printed and nothing is logged.
//
// The shared library exports these under the same names with C linkage
// (src/store/exports); inside the program they are called through this
// namespace.
namespace rsyncfiles {

// Signatures use block length 2048, strong-sum length 8 and librsync's MD4
// signature format with its first rolling checksum (RS_MD4_SIG_MAGIC,
// "rs\x016"), the format every librsync version reads.
inline constexpr int kSignatureBlockLength = 2048;
inline constexpr int kSignatureStrongLength = 8;

// Signature of `basisPath` written to `signaturePath` (truncated first).
int generateSignatureFile(const char* basisPath, const char* signaturePath);

// Delta of `newFilePath` against the signature in `signaturePath`, written to
// `deltaPath` (truncated first). The first non-zero librsync result wins.
int generateDeltaFile(const char* signaturePath, const char* newFilePath, const char* deltaPath);

// `outputPath` (truncated first) becomes `basisPath` with `deltaPath` applied.
int patchFile(const char* basisPath, const char* deltaPath, const char* outputPath);

}  // namespace rsyncfiles
