#include "link/ModuleSession.h"

#include "link/RBxxx.h"

bool HasLink(const TData& data) { return data.Connected && data.LinkHandle != 0; }

ModuleLink LinkOf(const TData& data) {
    return ModuleLink{data.InterfaceType, data.LinkHandle, data.ModuleAddress};
}

ModuleSession::ModuleSession() {
    worker_ = std::thread([this] { Run(); });
    workerId_ = worker_.get_id();
}

ModuleSession::~ModuleSession() {
    {
        std::lock_guard lock(jobMutex_);
        stopping_ = true;
    }
    jobReady_.notify_all();
    worker_.join();
}

void ModuleSession::SetLink(const ModuleLink& link) {
    std::lock_guard lock(linkMutex_);
    link_ = link;
}

ModuleLink ModuleSession::Link() const {
    std::lock_guard lock(linkMutex_);
    return link_;
}

ModuleAnswer ModuleSession::Exchange(const ModuleCommand& command) {
    return Exchange(Link().address, command);
}

ModuleAnswer ModuleSession::Exchange(uint8_t address, const ModuleCommand& command) {
    const ModuleLink link = Link();
    ModuleAnswer answer;
    if (link.handle == 0) {
        answer.result = kDrvNotAvailable;
        return answer;
    }
    const bool tapped = tapCount_.load(std::memory_order_relaxed) > 0;
    TrafficRecord record;
    std::chrono::steady_clock::time_point start;
    if (tapped) {
        record.started = std::chrono::system_clock::now();
        start = std::chrono::steady_clock::now();
    }

    auto& d = answer.d;
    d = command.d;
    MessageBuffer reply{};
    ModuleRequest(link.kind, link.handle, address, command.command, command.param, d[0], d[1], d[2],
                  d[3], d[4], answer.result, reply);

    if (tapped) {
        record.duration = std::chrono::steady_clock::now() - start;
        record.kind = link.kind;
        record.address = address;
        record.request = command;
        record.reply = answer;
        record.resultText = DrvErrorString(link.kind, answer.result);
        Report(record);
    }
    return answer;
}

void ModuleSession::Post(Job job) {
    {
        std::lock_guard lock(jobMutex_);
        jobs_.push_back(std::move(job));
    }
    jobReady_.notify_one();
}

bool ModuleSession::Idle() const {
    std::lock_guard lock(jobMutex_);
    return jobs_.empty() && !running_;
}

void ModuleSession::WaitIdle() {
    std::unique_lock lock(jobMutex_);
    jobsDone_.wait(lock, [this] { return jobs_.empty() && !running_; });
}

void ModuleSession::Run() {
    std::unique_lock lock(jobMutex_);
    for (;;) {
        jobReady_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and nothing left to run
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        lock.unlock();
        job();
        job = nullptr;  // what the job holds goes here, not under the lock
        lock.lock();
        running_ = false;
        if (jobs_.empty()) jobsDone_.notify_all();
    }
}

int ModuleSession::Subscribe(Tap tap) {
    std::lock_guard lock(tapMutex_);
    const int token = nextToken_++;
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
