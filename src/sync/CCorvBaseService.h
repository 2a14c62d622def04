#pragma once

#include <Poco/Runnable.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/CallBackHttpclientInfo.h"

class CMessageTipProxy;
class Task;
struct TransferInfo;

// The base of the engine's long-running services (upload, download,
// operation, check, backup). A service is a Poco::Runnable started on the
// engine's thread pool and the callback target of its own proxies' HTTP
// client. The base keeps the running flag, the digest text of the download
// service, the deny test every queue service asks before it acts on a task,
// and the notice a service sends to the window.
//
// The base forms of the virtual operations (run, stop, onLocalChange,
// setWatcherIdle, forceCheck, messageTipProxy, isServerReachable, setToken,
// testConnection) do nothing or answer null or false.
//
// Lifetime: stop() asks the loop to end; waitUntilStopped() waits until
// run() has returned (or was never entered), so the owner deletes a
// service only after its loop is gone.
//
// Time: the loops pause through an injectable sleeper, so tests run the
// loops without waiting the real pauses. The sleeper returns early once the
// service is stopped.
class CCorvBaseService : public Poco::Runnable, public CallBackHttpclientInfo {
public:
    // Sleeps the given number of milliseconds.
    using Sleeper = std::function<void(int ms)>;
    // The server folders kept out of sync, copied at each call.
    using DenySource = std::function<std::vector<std::string>()>;

    CCorvBaseService();
    CCorvBaseService(const CCorvBaseService&) = delete;
    CCorvBaseService& operator=(const CCorvBaseService&) = delete;

    ~CCorvBaseService() override;
    // The service's loop; returns once running is false.
    void run() override = 0;
    // Clears running (services add their cancel).
    virtual void stop();
    virtual void onLocalChange();
    virtual void setWatcherIdle(bool idle);
    virtual void forceCheck();
    // The base answers null.
    virtual CMessageTipProxy* messageTipProxy();
    // The base answers false.
    virtual bool isServerReachable();
    virtual void setToken(const std::string& token);
    // The base answers false.
    virtual bool testConnection();

    // CallBackHttpclientInfo; the base does nothing.
    void onProgress(TransferInfo* info) override;
    void onNetworkState(bool up) override;
    void onData(const char* data, int length, bool last) override;

    bool isRunning() const { return running_.load(std::memory_order_acquire); }

    // Waits until run() has returned, or at once when run() was never
    // entered. Call after stop().
    void waitUntilStopped();

    // True when the path equals an entry of the deny list, or lies below an
    // entry that does not end in "/" (entry + "/" is a prefix of the path).
    bool isDenied(const std::string& serverPath) const;
    // False for a task of the backup space; else isDenied(source path).
    bool isTaskDenied(const Task& task) const;

    // A notice to the window: a TransferInfo of type 4 with this code,
    // position 0, total 1 and the path as name, handed to onProgress.
    void notice(const std::string& path, int code);

    // Replaces the pause of the loops (null: real sleeping). Set before run.
    void setSleeper(Sleeper sleeper);
    // Where the deny list comes from (null: the engine's list through
    // CSyncClient::getDenyList, or nothing without a client).
    void setDenySource(DenySource source);

    // The digest text the download service collects (copy).
    std::string digest() const;

protected:
    // Pauses ms milliseconds through the sleeper; returns early once stopped
    // (real sleeping only).
    void pause(int ms);
    // Brackets the loop: run() implementations call these first and last.
    void loopEntered();
    void loopLeft();

    void setDigest(const std::string& digest);
    // Appends to the digest under its lock (the streaming hash writes it).
    std::string& digestRef() { return digest_; }
    std::mutex& digestMutex() const { return digestMutex_; }

private:
    // The runner pauses a failed service before its next run and closes the
    // loop its run left without the last step.
    friend class ServiceRunner;

    std::atomic<bool> running_{true};
    std::string digest_;
    mutable std::mutex digestMutex_;

    mutable std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    bool inLoop_ = false;
    Sleeper sleeper_;
    DenySource denySource_;
};
