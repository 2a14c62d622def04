#include "store/CFenwixDbBase.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "store/DbStatements.h"

namespace {

// Finalizes a prepared statement when it goes out of scope.
struct StatementGuard {
    sqlite3_stmt* statement = nullptr;
    ~StatementGuard() { sqlite3_finalize(statement); }
};

// Connections that a finished operation gave back, kept per file so the
// next operation on that file does not pay for opening it and reading its
// schema again. A kept connection is used again only while the path still
// names the same file (same device and inode); a file that was removed or
// replaced is opened afresh.
class IdleConnections {
public:
    static IdleConnections& instance() {
        static IdleConnections pool;
        return pool;
    }

    ~IdleConnections() {
        for (auto& [path, list] : idle_) {
            for (const Idle& c : list) sqlite3_close_v2(c.connection);
        }
    }

    // A kept connection to `path`, or null.
    sqlite3* take(const std::string& path) {
        struct stat now {};
        const bool exists = ::stat(path.c_str(), &now) == 0;
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = idle_.find(path);
        if (it == idle_.end()) return nullptr;
        while (!it->second.empty()) {
            Idle c = it->second.back();
            it->second.pop_back();
            if (exists && c.device == now.st_dev && c.inode == now.st_ino) return c.connection;
            sqlite3_close_v2(c.connection);
        }
        return nullptr;
    }

    // Keeps a connection that ended its operation cleanly; closes it when
    // it still holds a transaction or a statement, or enough are kept.
    void give(const std::string& path, sqlite3* connection) {
        struct stat now {};
        const bool clean = sqlite3_get_autocommit(connection) != 0 &&
                           sqlite3_next_stmt(connection, nullptr) == nullptr && ::stat(path.c_str(), &now) == 0;
        if (clean) {
            // A table may have set a busy time-out for its own statement;
            // the next user expects none.
            sqlite3_busy_timeout(connection, 0);
            std::lock_guard<std::mutex> guard(mutex_);
            std::vector<Idle>& list = idle_[path];
            if (list.size() < kMaxIdlePerFile) {
                list.push_back({connection, now.st_dev, now.st_ino});
                return;
            }
        }
        sqlite3_close_v2(connection);
    }

private:
    static constexpr std::size_t kMaxIdlePerFile = 4;
    struct Idle {
        sqlite3* connection;
        dev_t device;
        ino_t inode;
    };
    std::mutex mutex_;
    std::map<std::string, std::vector<Idle>> idle_;
};

}  // namespace

CFenwixDbBase::CFenwixDbBase() = default;

CFenwixDbBase::~CFenwixDbBase() {
    if (connection != nullptr) {
        CloseDb();
    }
}

bool CFenwixDbBase::OpenDb() {
    lock.Enter();
    if (connection != nullptr) {
        // Reopening: the lock of the earlier OpenDb is given back, so the
        // pair OpenDb/CloseDb always leaves it balanced.
        CloseConnection();
        lock.Leave();
    }
    if (dbPath.empty()) {
        lock.Leave();
        return false;
    }
    connection = IdleConnections::instance().take(dbPath);
    if (connection != nullptr) {
        return true;
    }
    // No URI interpretation: the path is taken as it stands.
    const int rc = sqlite3_open_v2(dbPath.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // A handle that failed to open is never kept for reuse.
        sqlite3_close_v2(connection);
        connection = nullptr;
        lock.Leave();
        return false;
    }
    // In write-ahead-log mode, NORMAL syncs only at checkpoints: a crash can
    // lose the last commits but never damages the file. In the default
    // journal mode it still syncs every commit.
    sqlite3_exec(connection, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    return true;
}

void CFenwixDbBase::CloseDb() {
    if (connection == nullptr) {
        return;
    }
    CloseConnection();
    lock.Leave();
}

void CFenwixDbBase::CloseConnection() {
    if (connection != nullptr) {
        IdleConnections::instance().give(dbPath, connection);
        connection = nullptr;
    }
}

bool CFenwixDbBase::ExecSql(const std::string& statement) { return RunChange(statement, {}); }

bool CFenwixDbBase::RunChange(const std::string& sql, const std::vector<SqlValue>& params) {
    if (!OpenDb()) {
        return false;
    }
    const bool done = StepChange(sql, params);
    CloseDb();
    return done;
}

CFenwixDbBase::QueryResult CFenwixDbBase::RunQuery(const std::string& sql, const std::vector<SqlValue>& params,
                                                   const RowReader& reader, int maxRows) {
    if (!OpenDb()) {
        return {};
    }
    const QueryResult result = StepQuery(sql, params, reader, maxRows);
    CloseDb();
    return result;
}

bool CFenwixDbBase::StepChange(const std::string& sql, const std::vector<SqlValue>& params) {
    if (connection == nullptr) {
        return false;
    }
    StatementGuard guard;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &guard.statement, nullptr) != SQLITE_OK ||
        guard.statement == nullptr) {
        return false;
    }
    if (!BindSqlValues(guard.statement, params)) {
        return false;
    }
    return sqlite3_step(guard.statement) == SQLITE_DONE;
}

CFenwixDbBase::QueryResult CFenwixDbBase::StepQuery(const std::string& sql, const std::vector<SqlValue>& params,
                                                    const RowReader& reader, int maxRows) {
    QueryResult result;
    if (connection == nullptr) {
        return result;
    }
    StatementGuard guard;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &guard.statement, nullptr) != SQLITE_OK ||
        guard.statement == nullptr) {
        return result;
    }
    if (!BindSqlValues(guard.statement, params)) {
        return result;
    }
    result.prepared = true;
    for (;;) {
        if (maxRows >= 0 && result.rows >= maxRows) {
            result.completed = true;
            break;
        }
        const int rc = sqlite3_step(guard.statement);
        if (rc == SQLITE_ROW) {
            if (reader) {
                reader(guard.statement);
            }
            ++result.rows;
            continue;
        }
        result.completed = (rc == SQLITE_DONE);
        break;
    }
    return result;
}
