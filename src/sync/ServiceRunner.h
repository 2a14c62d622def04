#pragma once

#include <condition_variable>
#include <mutex>

#include <Poco/Runnable.h>

class CCorvBaseService;

// Runs one engine service on a pool thread and tells when its run has
// returned, so that the service is deleted only after its loop is gone
// (also when the pool thread had not yet entered it when sync stopped).
class ServiceRunner : public Poco::Runnable {
public:
    explicit ServiceRunner(CCorvBaseService& service);
    ServiceRunner(const ServiceRunner&) = delete;
    ServiceRunner& operator=(const ServiceRunner&) = delete;

    // The service's run; done afterwards, also when run threw.
    void run() override;
    // For a service that never reached a thread (the pool had none).
    void markDone();
    // Waits until run has returned or markDone was called.
    void waitDone();
    bool isDone() const;

    // Whether the calling thread is running a service's run right now (a
    // stop from there would wait for itself).
    static bool onServiceThread();

private:
    CCorvBaseService& service_;
    mutable std::mutex lock_;
    std::condition_variable doneChanged_;
    bool done_ = false;
};
