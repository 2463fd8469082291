// One module session: the one door through which the program talks to a module.
//
// A session holds the open link (interface kind, link handle and module address, as the
// connection procedure left them in TData) and offers one call per exchange: command, Param
// and D1..D5 in; result code and D1..D5 out. Underneath it is ModuleRequest, unchanged.
//
// It also runs jobs: a job is a piece of plain code (a dialog's whole request sequence, the
// opening of a link, ...) that runs on the session's one worker thread. Jobs run in the order
// they were posted, one at a time, so the module sees one exchange at a time, as it needs.
// The windows post jobs and never wait on the line themselves.
//
// Whoever subscribes to the traffic tap gets a record of every exchange made through the
// session. Without a subscriber the tap costs one relaxed atomic load per exchange.
//
// Threads: Exchange is called from inside a job, or, while no worker job runs, from one other
// thread (tests and benchmarks call sequences directly). Post, Idle, WaitIdle, SetLink, Link,
// Subscribe and Unsubscribe may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Dekl.h"

// The link a session talks over: kind, handle (0 = none) and the module's bus address.
struct ModuleLink {
    uint8_t kind = 0;
    uint32_t handle = 0;
    uint8_t address = 0;
};

// True when TData says a link is open (Connected and a non-zero LinkHandle).
bool HasLink(const TData& data);
ModuleLink LinkOf(const TData& data);

// What one exchange sends besides the module address.
struct ModuleCommand {
    uint8_t command = 0;
    uint8_t param = 0;
    std::array<uint8_t, 5> d{};  // D1..D5
};

// What comes back: result 0 and D1..D5 of the reply, or a result code and zeros.
struct ModuleAnswer {
    uint8_t result = 0;
    std::array<uint8_t, 5> d{};
};

// What the tap reports of each exchange.
struct TrafficRecord {
    std::chrono::system_clock::time_point started;
    std::chrono::steady_clock::duration duration{};
    uint8_t kind = 0;
    uint8_t address = 0;
    ModuleCommand request;
    ModuleAnswer reply;
    std::string resultText;  // DrvErrorString of the result, for 0 too
};

class ModuleSession {
public:
    using Job = std::function<void()>;
    using Tap = std::function<void(const TrafficRecord&)>;

    // Starts the worker thread.
    ModuleSession();
    // Runs the jobs still queued, then ends the worker.
    ~ModuleSession();
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    // The link every later exchange uses; a handle of 0 means none.
    void SetLink(const ModuleLink& link);
    ModuleLink Link() const;

    // One exchange at the link's module address, or at another address on the same link.
    // Without a link nothing is sent and the result is kDrvNotAvailable (10).
    ModuleAnswer Exchange(const ModuleCommand& command);
    ModuleAnswer Exchange(uint8_t address, const ModuleCommand& command);

    // Queues a job for the worker. Jobs run in order, one at a time.
    void Post(Job job);
    // True when no job is queued or running.
    bool Idle() const;
    // Blocks until every job posted so far has ended. Not from inside a job.
    void WaitIdle();
    // True on the worker thread (inside a job).
    bool OnWorker() const { return std::this_thread::get_id() == workerId_; }

    // Subscribes to the traffic tap; gives a token for Unsubscribe. The tap runs on the thread
    // of the exchange (the worker, mostly), must be quick and must not make exchanges itself.
    int Subscribe(Tap tap);
    // After Unsubscribe returns, that tap is not called again (a call in progress on another
    // thread has ended). A tap may unsubscribe itself.
    void Unsubscribe(int token);

private:
    void Run();
    void Report(const TrafficRecord& record);

    mutable std::mutex linkMutex_;
    ModuleLink link_;

    mutable std::mutex jobMutex_;
    std::condition_variable jobReady_;
    std::condition_variable jobsDone_;
    std::deque<Job> jobs_;
    bool running_ = false;  // a job is running
    bool stopping_ = false;

    std::atomic<int> tapCount_{0};
    std::recursive_mutex tapMutex_;
    std::vector<std::pair<int, std::shared_ptr<Tap>>> taps_;
    int nextToken_ = 1;

    std::thread::id workerId_;
    std::thread worker_;
};
