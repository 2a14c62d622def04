#pragma once

#include <string>

// Signature files kept in the sync root's data folder, and the delta helper.
//
// Signatures live in "<root>/.Fenwix/f/<YYMMDD>/<name>", one folder per
// local day. A signature reference is the path relative to the data folder,
// "f/<YYMMDD>/<name>"; the engine stores it in the file's state row and
// turns it back into a full path with GetDataFolderPath.
//
// Names have the form "HHMMSS_mmm.f" (local time with milliseconds). Several
// threads may make signatures in the same millisecond, and a delta built
// against another file's signature would corrupt the server's copy, so every
// name is reserved by creating its file exclusively: when the plain name is
// taken, a process-wide sequence number is added ("HHMMSS_mmm_<n>.f") until
// a free name is found.

// Creates the signature of `source` in today's folder below `root`'s data
// folder and returns its reference, or an empty text on failure (a partly
// written signature is removed).
std::string MakeSignatureFile(const std::string& root, const std::string& source);

// Copies the signature named by `reference` to a new unique name in the same
// day folder and sets `out` to the new reference. False when the reference
// has no folder part or the copy fails. `root` is the sync root whose data
// folder holds the signature.
bool CopyToStampedName(const std::string& root, const std::string& reference, std::string& out);

// librsync signature of `source` into `signaturePath`: 0 when done, 100 when
// a file cannot be opened, other librsync codes otherwise.
int MakeSignature(const std::string& source, const std::string& signaturePath);

// librsync delta of `newFile` against `signaturePath` into `deltaPath`, with
// the same result codes.
int MakeDelta(const std::string& signaturePath, const std::string& newFile, const std::string& deltaPath);

// Reserves a new signature name in `folder` by creating an empty file under
// it and returns the name (without folder), or an empty text when no file
// can be created there.
std::string CreateUniqueStampName(const std::string& folder);
