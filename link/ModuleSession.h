// One module session: the one door through which the program talks to a module.
//
// A session owns the link: it alone opens it (DrvInit), sets its speed, wait time and parity
// (DrvSetConfig), closes it (DrvDone) and asks the bound library for texts, and it writes
// Connected and LinkHandle into TData. It offers one call per exchange: command, Param and
// D1..D5 in; result code and D1..D5 out. Underneath it is ModuleRequest, unchanged.
//
// It also runs jobs: a job is a piece of plain code (a dialog's whole request sequence, the
// opening of a link, ...) that runs on the session's one worker thread. Jobs run in the order
// they were posted, one at a time, so the module sees one exchange at a time, as it needs.
// The windows post jobs and never wait on the line themselves.
//
// Whoever subscribes to the traffic tap gets a record of every exchange made through the
// session. Without a subscriber the tap costs one relaxed atomic load per exchange.
//
// Threads: the driver binding is used only on the worker, so that no window asks a library for
// a text while the worker unloads it. Everything that touches it (the link calls, Exchange,
// ResultText) is called from inside a job, or, while no job is queued or running, from one
// other thread (tests, benchmarks and velta call sequences directly). Debug builds check this
// and stop the program on a breach. Post, Call, Idle, WaitIdle, Link, Subscribe and Unsubscribe
// may be called from any thread. A job that throws is caught on the worker; the worker goes on.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Dekl.h"
#include "base/Text.h"
#include "link/DriverBinding.h"

// The link a session talks over: kind, handle (0 = none) and the module's bus address.
struct ModuleLink {
    uint8_t kind = 0;
    uint32_t handle = 0;
    uint8_t address = 0;
};

// True when TData says a link is open (Connected and a non-zero LinkHandle).
bool HasLink(const TData& data);
ModuleLink LinkOf(const TData& data);

// The interface a link opens, as DrvInit takes it.
struct LinkTarget {
    uint8_t kind = itCom;
    InitParamBlock params{};
    std::string ipText;  // LAN kind
    std::string device;  // serial kinds: the chosen device, empty for the default rule
    // How late the device hands a received byte on, when the user knows it (ms); none: the
    // system's or learned from the replies.
    std::optional<uint32_t> latencyMs;
};

// How late a serial link's device hands a received byte on, and where that comes from.
struct DeliveryMarginInfo {
    // HeldBack: learned, and a reply came after it was given up (the line holds bytes back).
    enum class Source : uint8_t { System, Stated, Learning, Learned, HeldBack };
    uint32_t marginUs = 0;
    Source source = Source::Learning;
    bool operator==(const DeliveryMarginInfo&) const = default;
};

// "17 ms (naučeno z odpovědí)", as a person reads it.
std::string DeliveryMarginText(const DeliveryMarginInfo& margin);

// Speed, wait time and parity code of a link, as DrvSetConfig takes them.
struct LinkSettings {
    uint32_t rate = 9600;
    uint32_t waitTime = 500;
    uint32_t parityCode = 1;
};

// A job that threw: what a waiter gets instead of the job's result.
inline constexpr int kJobFailed = 99;
inline constexpr const char* kJobFailedText =
    TrLater("vnitřní chyba programu při komunikaci s modulem");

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
    // The link's delivery margin after the exchange (serial kinds whose library tells it).
    std::optional<DeliveryMarginInfo> margin;
    bool probe = false;  // a scan asking whether anything is there: silence is an answer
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

    // --- the link ---------------------------------------------------------------------------
    // Opens the interface (DrvInit) for exchanges with the module at address. A failing _Init
    // leaves its library bound, so that ResultText can name the failure; CloseLink unbinds it.
    // Gives DrvInit's result.
    int OpenLink(const LinkTarget& target, uint8_t address);
    // Sets speed, wait time and parity of the open link (DrvSetConfig); 10 without a library.
    int ConfigureLink(const LinkSettings& settings);
    // Closes the link and unbinds its library (DrvDone); 10 when nothing is bound.
    int CloseLink();
    // The module address later exchanges go to.
    void SetAddress(uint8_t address);
    // Adopts a link opened by DrvInit elsewhere (tests and benchmarks); a handle of 0 drops it.
    void SetLink(const ModuleLink& link);
    ModuleLink Link() const;
    // Connected and LinkHandle of data as the session's link stands: after a failed open
    // Connected is false and LinkHandle keeps what it held.
    void WriteLinkState(TData& data) const;
    // The text of a result code from the bound library (DrvErrorString).
    std::string ResultText(int code) const;
    // The open link's delivery margin; none over UDP or from a library that does not tell.
    std::optional<DeliveryMarginInfo> Margin() const;

    // One exchange at the link's module address, or at another address on the same link; a
    // probe (a scan's question whether a module is there) is marked so in the tap's record.
    // Without a link nothing is sent and the result is kDrvNotAvailable (10). An exchange
    // whose reply was lost or damaged (IsLostReply) is sent again up to Retries() times; each
    // try reaches the traffic tap.
    ModuleAnswer Exchange(const ModuleCommand& command);
    ModuleAnswer Exchange(uint8_t address, const ModuleCommand& command, bool probe = false);
    // 0 (the default): every exchange is tried once.
    void SetRetries(int retries) { retries_ = retries; }
    int Retries() const { return retries_; }

    // Queues a job for the worker. Jobs run in order, one at a time.
    void Post(Job job);
    // Runs fn on the worker and gives its result; from inside a job it runs at once. A job
    // that throws gives onFailure.
    template <typename T>
    T Call(std::function<T()> fn, T onFailure);
    // True when no job is queued or running.
    bool Idle() const;
    // Blocks until every job posted before the call has ended (later ones may still run).
    // Not from inside a job.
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
    // Queues a job and gives its number; WaitFinished waits until that job has ended.
    uint64_t Enqueue(Job job);
    void WaitFinished(uint64_t job);
    void Run();
    void Report(const TrafficRecord& record);
    // Stops the program in debug builds when the binding is used off the worker while jobs run.
    void CheckBindingThread(const char* what) const;

    mutable std::mutex linkMutex_;
    ModuleLink link_;
    bool connected_ = false;  // as TData::Connected
    uint32_t handle_ = 0;     // as TData::LinkHandle
    // The program's one binding, made from the kind's row when the link opens; it stays after a
    // failed open, for the failure's text.
    DriverBinding& binding_ = ProgramDriverBinding();

    mutable std::mutex jobMutex_;
    std::condition_variable jobReady_;
    std::condition_variable jobsDone_;
    std::deque<Job> jobs_;
    bool running_ = false;  // a job is running
    bool stopping_ = false;
    uint64_t posted_ = 0;    // jobs posted so far
    uint64_t finished_ = 0;  // jobs ended so far, in order

    std::atomic<int> tapCount_{0};
    std::atomic<int> retries_{0};
    std::recursive_mutex tapMutex_;
    std::vector<std::pair<int, std::shared_ptr<Tap>>> taps_;
    int nextToken_ = 1;

    std::thread::id workerId_;
    std::thread worker_;
};

template <typename T>
T ModuleSession::Call(std::function<T()> fn, T onFailure) {
    if (OnWorker()) return fn();
    auto done = std::make_shared<std::promise<T>>();
    auto future = done->get_future();
    const uint64_t job = Enqueue([done, fn = std::move(fn)] {
        // The worker catches what a job throws; the waiter still has to hear of it.
        try {
            done->set_value(fn());
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    // The result is there before the job has ended; the caller may use the binding only
    // once it has.
    T result = onFailure;
    try {
        result = future.get();
    } catch (...) {
    }
    WaitFinished(job);
    return result;
}
