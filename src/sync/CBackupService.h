#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/BackupPolicy.h"
#include "sync/CCorvBaseService.h"

class CFileActionProxy;
class CLocalDb;
class CNewlyBackup;

// The backup plans' service, the fifth service of the sync engine.
//
// Once a minute (every 60 one-second ticks, the first at once) it loads the
// user's plans from the policy table of user.db3 and runs each plan that is
// due: daily plans once per calendar day at the first pass after the plan's
// time of day, weekly plans the same on the plan's weekday only. A plan run
// sets the number of versions the server keeps, writes the plan-run row of
// the operation log and walks the plan's folder. Every regular file whose
// name matches one of the plan's patterns and whose SHA-256 differs from
// the server's digest of its backup path ("/mybackup/PcClient/...") is
// handed to the backup tracker, whose thread turns it into an upload task
// of the backup space. Nothing is written into the sync folder.
//
// The walk never follows symbolic links and takes regular files only, so a
// link to an ancestor cannot make it endless. A folder or a file that
// cannot be read is skipped and reported (an empty file is skipped quietly:
// it has nothing to back up). The plan's last run and run count are written
// only after a complete walk: a stop, or a digest request the server did
// not answer, leaves the plan due for the next pass. A plan whose folder
// cannot be read, or whose server is out of reach, is not run at all (no
// request, no log row) and stays due.
//
// The first passes also run the clean-up of orphaned signature files until
// it succeeds once.
//
// Time: "now" comes from an injectable clock and the ticks from the base's
// injectable sleeper, so tests drive the schedule without waiting.
class CBackupService : public CCorvBaseService {
public:
    using Clock = std::function<std::int64_t()>;
    // The signature clean-up; true once it could run.
    using Cleanup = std::function<bool()>;
    // Where the plans come from and their run state goes to.
    using DatabaseSource = std::function<CLocalDb*()>;

    // Ticks of one second between two passes.
    static constexpr int kTicksPerPass = 60;
    static constexpr int kTickMs = 1000;

    // What one walk of a plan's folder found.
    struct WalkResult {
        bool complete = false;                       // the whole folder was walked
        bool serverSilent = false;                   // a digest request got no answer (walk ended there)
        int files = 0;                               // regular files seen
        int matched = 0;                             // files whose name the plan's patterns name
        int queued = 0;                              // files handed to the tracker
        std::vector<std::string> unreadableFolders;  // skipped folders
        std::vector<std::string> unreadableFiles;    // matching files that could not be read
        std::vector<std::string> skippedLinks;       // symbolic links not followed
    };

    // `syncRoot` is the sync folder, `user` the account whose plans run;
    // the service's own file proxy is made on `endpointUrl` with `token`.
    CBackupService(const std::string& syncRoot, const std::string& user, const std::string& endpointUrl,
                   const std::string& token);
    ~CBackupService() override;

    // The service loop: a pass every kTicksPerPass ticks until stopped.
    void run() override;
    // Clears running and cancels the running request, so a walk ends soon.
    void stop() override;
    void setToken(const std::string& token) override;

    // --- injection (before run) ---
    void setClock(Clock clock);
    // The tracker that receives the changed files (default: the process-wide one).
    void setTracker(CNewlyBackup* tracker);
    // The signature clean-up (default: none, which counts as done).
    void setCleanup(Cleanup cleanup);
    // The user database (default: the process-wide one, GetUserDb).
    void setDatabaseSource(DatabaseSource source);

    // --- the steps of a pass (public for tests) ---
    // One pass: the clean-up while it has not succeeded, then the due plans.
    void runPass();
    // Loads the user's plans and runs the due ones.
    void runDuePlans();
    // Runs one plan at `now` (no due test): version count, log row, walk,
    // and, after a complete walk, last run and count. Returns the walk.
    // A server out of reach at the version count ends it before the log
    // row (an empty, incomplete walk).
    WalkResult runPlan(const BackupPolicy& plan, std::int64_t now);
    // Walks the folder with `plan`'s patterns.
    WalkResult runPlanFolder(const BackupPolicy& plan);

    // Whether the plan is due at `now` (seconds since 1970), in local time.
    static bool IsDue(const BackupPolicy& plan, std::int64_t now);
    // Whether the file name at the end of `path` matches one of the filter's
    // comma-separated patterns, each taken whole ("*.txt", "*.tar.gz"; a
    // pattern beginning with "." names an extension; "*.*" and "*" match
    // every file), letters A to Z compared without regard to case.
    static bool FilterMatches(const std::string& filter, const std::string& path);

    bool cleanupDone() const { return cleaned_; }
    const std::string& syncRoot() const { return syncRoot_; }

private:
    std::int64_t now() const;
    CNewlyBackup& tracker() const;
    CLocalDb* database() const;
    // One file of the walk; false when the server did not answer.
    bool backupFile(const BackupPolicy& plan, const std::string& path, WalkResult& walk);

    std::string user_;
    std::string syncRoot_;
    std::unique_ptr<CFileActionProxy> proxy_;
    Clock clock_;
    CNewlyBackup* tracker_ = nullptr;
    Cleanup cleanup_;
    DatabaseSource databaseSource_;
    bool cleaned_ = false;  // used by the service's thread only
};
