// The functions that libtavlo.so exports by name with C linkage for other
// programs. Only these names are visible (see tavlo.map); everything else
// of the store library stays inside.
#include "store/LanguageName.h"
#include "store/RsyncFiles.h"

#define TAVLO_EXPORT __attribute__((visibility("default")))

extern "C" {

TAVLO_EXPORT int generateSignatureFile(const char* basisPath, const char* signaturePath) {
    return rsyncfiles::generateSignatureFile(basisPath, signaturePath);
}

TAVLO_EXPORT int generateDeltaFile(const char* signaturePath, const char* newFilePath, const char* deltaPath) {
    return rsyncfiles::generateDeltaFile(signaturePath, newFilePath, deltaPath);
}

TAVLO_EXPORT int patchFile(const char* basisPath, const char* deltaPath, const char* outputPath) {
    return rsyncfiles::patchFile(basisPath, deltaPath, outputPath);
}

// The user-interface language name ("english", "chinese", ...) read from
// "<folder>/config/site.ini" (the program's data folder when `folder` is
// null) or chosen by the locale, copied into `buffer` like strncpy.
TAVLO_EXPORT int GetLanguageName(const char* folder, char* buffer, int size) {
    return CopyLanguageName(folder, buffer, size);
}

}  // extern "C"
