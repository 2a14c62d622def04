/*
 * Makes a self-signed certificate and its key for tests by running the openssl command line as a
 * child process with its output discarded. MakeTestCertificate builds both file paths, passes them
 * to runQuietly, and fills the caller's result only after success.
 */
#include "support/testserver/TestCertificate.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <vector>

// The child is given this process's environment through this variable.
extern char** environ;

namespace tavlo::test {

namespace {

// Runs a program found on PATH with its output dropped; true when it ends with 0.
bool runQuietly(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The exec-style argv wants non-const char pointers; the strings in `args` outlive the spawn,
    // so the pointers stay valid.
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 of the child are reopened on /dev/null, so openssl's progress text stays
    // out of test output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return false;
    int status = 0;
    // A wait interrupted by a signal is retried; any other wait error counts as failure.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    // A child ended by a signal also gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool MakeTestCertificate(const std::string& folder, TestCertificate& out, const std::string& name,
                         const std::string& commonName, const std::string& altNames) {
    std::error_code ec;
    // The error is ignored here; if the folder cannot be made, openssl fails to write the files
    // and the check below catches it.
    std::filesystem::create_directories(folder, ec);
    // For example, folder "/tmp/x" and name "server" give "/tmp/x/server.pem" and
    // "/tmp/x/server.key".
    TestCertificate made{folder + "/" + name + ".pem", folder + "/" + name + ".key"};
    bool ok =
        runQuietly({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + commonName, "-addext",
                    "subjectAltName=" + altNames, "-days", "2", "-keyout", made.keyFile, "-out", made.certFile});
    // `out` keeps its old value whenever false is returned.
    if (!ok || !std::filesystem::exists(made.certFile) || !std::filesystem::exists(made.keyFile)) return false;
    out = made;
    return true;
}

}  // namespace tavlo::test
