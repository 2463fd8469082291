/*
 * Keeps the state of one module link and runs jobs for it on a worker thread. A job goes through
 * jobs_ to Run; inside it Exchange copies the link, passes the command to binding_, repeats it
 * when the reply was lost, and hands a record to Report if there are subscribers. linkMutex_
 * guards the link, jobMutex_ the queue with its counters, and tapMutex_ the subscribers. An open
 * link has to come first: without a handle Exchange answers kDrvNotAvailable.
 */
#include "link/ModuleSession.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/Text.h"
#include "link/RBxxx.h"

bool HasLink(const TData& data) { return data.Connected && data.LinkHandle != 0; }

ModuleLink LinkOf(const TData& data) {
    return ModuleLink{data.InterfaceType, data.LinkHandle, data.ModuleAddress};
}

ModuleSession::ModuleSession() {
    // Started in the body, when the members are built. workerId_ is set before the constructor
    // returns, so before a job can be posted and ask OnWorker.
    worker_ = std::thread([this] { Run(); });
    workerId_ = worker_.get_id();
}

ModuleSession::~ModuleSession() {
    {
        // Set under the lock, or the worker could test stopping_, miss the change and then sleep
        // through the notification.
        std::lock_guard lock(jobMutex_);
        stopping_ = true;
    }
    jobReady_.notify_all();
    worker_.join();
}

// Takes jobMutex_, which is not recursive, so it must not be called with that mutex held.
void ModuleSession::CheckBindingThread(const char* what) const {
#if !defined(NDEBUG) || defined(VELTA_CHECK_THREADS)
    if (OnWorker()) return;
    std::lock_guard lock(jobMutex_);
    if (jobs_.empty() && !running_) return;
    std::fprintf(stderr, "ModuleSession: %s mimo vlákno relace, zatímco na něm běží úloha\n", what);
    std::abort();
#else
    (void)what;
#endif
}

int ModuleSession::OpenLink(const LinkTarget& target, uint8_t address) {
    CheckBindingThread("OpenLink");
    // Held through Init, so that Link, SetAddress and WriteLinkState on other threads wait and see
    // the link either before or after the opening.
    std::lock_guard lock(linkMutex_);
    // Init takes the handle in and out; a failure keeps what TData holds.
    uint32_t handle = handle_;
    const int r =
        binding_.Init(KindInfo(target.kind), handle, target.params, target.ipText, target.device);
    if (r != 0) {
        // The empty link_ stops later exchanges before they reach the library; handle_ stays as it
        // was for CloseLink and WriteLinkState.
        connected_ = false;
        link_ = {};
        return r;
    }
    connected_ = true;
    handle_ = handle;
    link_ = ModuleLink{target.kind, handle, address};
    // A library that cannot take the user's figure still works with its own.
    if (target.latencyMs)
        binding_.SetMargin(handle, static_cast<int32_t>(*target.latencyMs * 1000));
    return 0;
}

std::optional<DeliveryMarginInfo> ModuleSession::Margin() const {
    CheckBindingThread("Margin");
    const ModuleLink link = Link();
    uint32_t us = 0, source = 0;
    // Source has the values 0 to 4; a larger number from the library names none of them and must
    // not be cast.
    if (link.handle == 0 || binding_.GetMargin(link.handle, us, source) != 0 || source > 4)
        return std::nullopt;
    return DeliveryMarginInfo{us, static_cast<DeliveryMarginInfo::Source>(source)};
}

std::string DeliveryMarginText(const DeliveryMarginInfo& margin) {
    // Rounded to the nearest millisecond: 16600 us gives 17, 400 us gives 0.
    const uint32_t ms = (margin.marginUs + 500) / 1000;
    std::string text = std::to_string(ms) + " ms";
    switch (margin.source) {
        case DeliveryMarginInfo::Source::System:
            return TrF("{1} (podle systému)", text);
        case DeliveryMarginInfo::Source::Stated:
            return TrF("{1} (zadáno)", text);
        case DeliveryMarginInfo::Source::Learning:
            return TrF("{1} (výchozí, dokud nepřijde několik odpovědí)", text);
        case DeliveryMarginInfo::Source::Learned:
            return TrF("{1} (naučeno z odpovědí)", text);
        case DeliveryMarginInfo::Source::HeldBack:
            return TrF("{1} (naučeno: odpověď přišla až po čekání)", text);
    }
    return text;
}

int ModuleSession::ConfigureLink(const LinkSettings& settings) {
    CheckBindingThread("ConfigureLink");
    std::lock_guard lock(linkMutex_);
    return binding_.SetConfig(link_.handle, settings.rate, settings.waitTime, 2,
                              settings.parityCode);
}

int ModuleSession::CloseLink() {
    CheckBindingThread("CloseLink");
    std::lock_guard lock(linkMutex_);
    // handle_, not link_.handle: after a failed open link_ is empty, but the library is still
    // bound and Done has to reach it.
    uint32_t handle = handle_;
    const int r = binding_.Done(handle);
    handle_ = handle;  // the library may change it
    connected_ = false;
    link_ = {};
    return r;
}

void ModuleSession::SetAddress(uint8_t address) {
    std::lock_guard lock(linkMutex_);
    link_.address = address;
}

void ModuleSession::SetLink(const ModuleLink& link) {
    std::lock_guard lock(linkMutex_);
    link_ = link;
    handle_ = link.handle;
    connected_ = link.handle != 0;
}

void ModuleSession::WriteLinkState(TData& data) const {
    std::lock_guard lock(linkMutex_);
    data.Connected = connected_;
    data.LinkHandle = handle_;
}

std::string ModuleSession::ResultText(int code) const {
    CheckBindingThread("ResultText");
    return binding_.ErrorString(code);
}

ModuleLink ModuleSession::Link() const {
    std::lock_guard lock(linkMutex_);
    return link_;
}

ModuleAnswer ModuleSession::Exchange(const ModuleCommand& command) {
    // The address is read once, so a SetAddress during the exchange counts from the next one and
    // repeats go where the first try went.
    return Exchange(Link().address, command);
}

ModuleAnswer ModuleSession::Exchange(uint8_t address, const ModuleCommand& command, bool probe) {
    CheckBindingThread("Exchange");
    // A copy: linkMutex_ is not held while the line is busy, so a window that calls Link does not
    // wait for the module.
    const ModuleLink link = Link();
    ModuleAnswer answer;
    if (link.handle == 0) {
        answer.result = kDrvNotAvailable;
        return answer;
    }
    const int retries = retries_.load(std::memory_order_relaxed);
    for (int attempt = 0;; ++attempt) {
        const bool tapped = tapCount_.load(std::memory_order_relaxed) > 0;
        TrafficRecord record;
        std::chrono::steady_clock::time_point start;
        if (tapped) {
            record.started = std::chrono::system_clock::now();
            start = std::chrono::steady_clock::now();
        }

        // Filled again from the command on each try, because Request writes the reply, or zeros
        // after a failure, over the same five bytes.
        auto& d = answer.d;
        d = command.d;
        MessageBuffer reply{};
        binding_.Request(link.handle, address, command.command, command.param, d[0], d[1], d[2],
                         d[3], d[4], answer.result, reply);

        if (tapped) {
            // Taken before the text and the margin are asked for, so that the duration covers the
            // request alone.
            record.duration = std::chrono::steady_clock::now() - start;
            record.kind = link.kind;
            record.address = address;
            record.request = command;
            record.reply = answer;
            record.resultText = binding_.ErrorString(answer.result);
            record.margin = Margin();
            record.probe = probe;
            Report(record);
        }
        // With retries 2 the command goes out three times at most (attempts 0, 1 and 2), and the
        // last answer is returned whatever its result.
        if (answer.result == 0 || attempt >= retries || !IsLostReply(answer.result)) return answer;
    }
}

void ModuleSession::Post(Job job) { Enqueue(std::move(job)); }

uint64_t ModuleSession::Enqueue(Job job) {
    uint64_t number;
    {
        std::lock_guard lock(jobMutex_);
        jobs_.push_back(std::move(job));
        // Counted under the same lock as the push, so that numbers follow the order of the queue.
        number = ++posted_;
    }
    jobReady_.notify_one();
    return number;
}

void ModuleSession::WaitFinished(uint64_t job) {
    std::unique_lock lock(jobMutex_);
    // Jobs end in the order of their numbers, so finished_ at 3 means that jobs 1 to 3 have ended.
    jobsDone_.wait(lock, [this, job] { return finished_ >= job; });
}

bool ModuleSession::Idle() const {
    std::lock_guard lock(jobMutex_);
    return jobs_.empty() && !running_;
}

void ModuleSession::WaitIdle() {
    // Only the jobs posted so far: a window that keeps posting (a status poll) must not keep
    // this waiting.
    uint64_t target;
    {
        std::lock_guard lock(jobMutex_);
        target = posted_;
    }
    WaitFinished(target);
}

void ModuleSession::Run() {
    std::unique_lock lock(jobMutex_);
    for (;;) {
        jobReady_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and nothing left to run
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        // Released while the job runs, so that other threads, and the job itself, can post.
        lock.unlock();
        // A job that throws must not end the program nor the worker; whoever waits for it
        // hears of it through its own promise (Call).
        try {
            job();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ModuleSession: úloha skončila výjimkou: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "ModuleSession: úloha skončila výjimkou\n");
        }
        job = nullptr;  // what the job holds goes here, not under the lock
        lock.lock();
        running_ = false;
        // Counted for a job that threw as well, or WaitFinished would wait for it for ever.
        ++finished_;
        jobsDone_.notify_all();
    }
}

int ModuleSession::Subscribe(Tap tap) {
    std::lock_guard lock(tapMutex_);
    const int token = nextToken_++;
    // Behind a shared_ptr, so that a tap that unsubscribes itself stays alive in Report's copy
    // until it returns.
    taps_.emplace_back(token, std::make_shared<Tap>(std::move(tap)));
    tapCount_.store(static_cast<int>(taps_.size()), std::memory_order_relaxed);
    return token;
}

void ModuleSession::Unsubscribe(int token) {
    std::lock_guard lock(tapMutex_);
    std::erase_if(taps_, [token](const auto& entry) { return entry.first == token; });
    tapCount_.store(static_cast<int>(taps_.size()), std::memory_order_relaxed);
}

void ModuleSession::Report(const TrafficRecord& record) {
    // Held while the taps run, so that Unsubscribe on another thread waits for them; the
    // copy lets a tap unsubscribe itself.
    std::lock_guard lock(tapMutex_);
    const auto taps = taps_;
    for (const auto& [token, tap] : taps) (*tap)(record);
}
