#pragma once

struct TransferInfo;

// Receiver of what a running HttpClient reports, implemented by the sync
// services. The operations run on the thread of the transfer or request and
// must not wait for the window thread.
class CallBackHttpclientInfo {
public:
    virtual ~CallBackHttpclientInfo() = default;

    // A progress report of the running transfer (at most every 2000 ms and
    // once at the end); the services also pass their own notices here.
    virtual void onProgress(TransferInfo* info) = 0;

    // The network state after a heartbeat request: true only when the
    // request went through and its "errorCode" was 0.
    virtual void onNetworkState(bool up) = 0;

    // Each block of a download in file order, beginning with the part that
    // was already on disk when a download resumes, and once (nullptr, 0,
    // true) at the end, also after a failure or a cancel.
    virtual void onData(const char* data, int length, bool last) = 0;
};
