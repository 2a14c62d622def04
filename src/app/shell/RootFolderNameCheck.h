#pragma once

#include <functional>
#include <string>

#include "ui/BackgroundJobs.h"

class CSyncClient;

// Whether a folder name is free at the top of the server space, asked off
// the window thread for the main window's add-to-sync request and for the
// rename dialog alike.
namespace RootFolderNameCheck {

struct Answer {
    enum class Kind {
        kFree,     // no top-level server folder has the name
        kTaken,    // one has: `freeName` is the first free name
        kUnknown,  // the server's folders could not be listed
    };
    Kind kind = Kind::kUnknown;
    std::string freeName;
};

// Turns the engine's answer (1 free, else 0 with the free name, which stays
// empty when the listing failed) into an Answer.
Answer FromEngine(int result, const std::string& freeName);

// Asks the engine on a background job; `done` takes the answer on the
// window thread while `owner` lives.
void Start(ui::BackgroundJobs::Token owner, CSyncClient* engine, const std::string& name,
           std::function<void(const Answer&)> done);

}  // namespace RootFolderNameCheck
