/*
 * Runs the engine's root-folder name check as a background job and turns its integer result into
 * an Answer.
 */
#include "app/shell/RootFolderNameCheck.h"

#include <utility>

#include "sync/CSyncClient.h"

namespace RootFolderNameCheck {

Answer FromEngine(int result, const std::string& freeName) {
    if (result == 1) return {Answer::Kind::kFree, std::string()};
    // Any result other than 1 depends on the name: 0 with "" gives kUnknown, while 0 with a name
    // gives kTaken with that name.
    if (freeName.empty()) return {Answer::Kind::kUnknown, std::string()};
    return {Answer::Kind::kTaken, freeName};
}

void Start(ui::BackgroundJobs::Token owner, CSyncClient* engine, const std::string& name,
           std::function<void(const Answer&)> done) {
    ui::BackgroundJobs::Instance().Run<Answer>(
        std::move(owner),
        [engine, name] {
            std::string freeName;
            const int result = engine->checkRootFolderName(name, freeName);
            return FromEngine(result, freeName);
        },
        [done = std::move(done)](Answer& answer) {
            // An empty `done` drops the answer.
            if (done) done(answer);
        });
}

}  // namespace RootFolderNameCheck
