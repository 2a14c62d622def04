#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include <Poco/Runnable.h>

class CCorvBaseService;

// Runs one engine service on a pool thread and tells when its run has
// returned, so that the service is deleted only after its loop is gone
// (also when the pool thread had not yet entered it when sync stopped).
//
// A run that ends with an exception while the service is still meant to
// run is not the end of the service: the failure is traced and reported,
// and the run starts again after a pause (the service's own pause, so a
// stop ends it at once). The pause doubles with each failure in a row, from
// kFirstRestartPauseMs up to kLongestRestartPauseMs, so a fault that
// persists costs little while one that passes is recovered from quickly.
class ServiceRunner : public Poco::Runnable {
public:
    static constexpr int kFirstRestartPauseMs = 1000;
    static constexpr int kLongestRestartPauseMs = 60000;

    // Told on the service's thread when a run failed and the service will
    // start again after `pauseMs`: the error's text. Must not wait for a
    // window.
    using FailureReport = std::function<void(const std::string& error, int pauseMs)>;

    explicit ServiceRunner(CCorvBaseService& service, std::string name = "service",
                           FailureReport report = FailureReport());
    ServiceRunner(const ServiceRunner&) = delete;
    ServiceRunner& operator=(const ServiceRunner&) = delete;

    // The service's run, started again after a failure until the service is
    // stopped; done afterwards.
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
    // One run of the service: true when it returned, false (with the
    // error's text) when it threw.
    bool runOnce(std::string& error);

    CCorvBaseService& service_;
    const std::string name_;
    const FailureReport report_;
    mutable std::mutex lock_;
    std::condition_variable doneChanged_;
    bool done_ = false;
};
