#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "SimFixture.h"
#include "connection/BusScan.h"
#include "link/ConfigMap.h"
#include "link/ModuleSession.h"

namespace {

// Collects tap records; the tap runs on the worker, the test reads after WaitIdle.
struct Recorder {
    void operator()(const TrafficRecord& r) {
        std::lock_guard lock(mutex);
        records.push_back(r);
    }
    std::mutex mutex;
    std::vector<TrafficRecord> records;
};

}  // namespace

TEST(ModuleSessionJobs, RunInOrderOneAtATimeOnOneOtherThread) {
    ModuleSession session;
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    std::thread::id worker;
    for (int i = 0; i < 50; ++i) {
        session.Post([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            if (i == 0) worker = std::this_thread::get_id();
            if (std::this_thread::get_id() != worker || !session.OnWorker()) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    session.WaitIdle();
    EXPECT_TRUE(session.Idle());
    EXPECT_FALSE(overlapped);
    EXPECT_NE(worker, std::this_thread::get_id());
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(ModuleSessionJobs, QueuedJobsStillRunWhenTheSessionEnds) {
    int ran = 0;
    {
        ModuleSession session;
        session.Post([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        for (int i = 0; i < 3; ++i) session.Post([&ran] { ++ran; });
    }
    EXPECT_EQ(ran, 3);
}

// A job that throws must neither end the program nor leave its waiter waiting; the worker
// goes on with the next job.
TEST(ModuleSessionJobs, AThrowingJobIsReportedToItsWaiterAndTheWorkerGoesOn) {
    ModuleSession session;
    const int got = session.Call<int>([]() -> int { throw std::runtime_error("boom"); }, -1);
    EXPECT_EQ(got, -1);
    session.Post([] { throw 42; });
    EXPECT_EQ(session.Call<int>([] { return 7; }, -1), 7);

    // A scan whose callback throws ends with kJobFailed instead of hanging its caller. The
    // callback throws before the first probe, so nothing is sent.
    ScanOptions options;
    options.open.kind = itLan;
    options.open.ipText = "127.0.0.1";
    options.open.params[1] = 9;
    options.open.params[3] = 4;
    options.firstAddress = options.lastAddress = 1;
    ScanCallbacks callbacks;
    callbacks.progress = [](const ScanProgress&) { throw std::runtime_error("callback"); };
    std::atomic<bool> stop{false};
    EXPECT_EQ(RunBusScan(session, options, callbacks, stop).result, kJobFailed);
    session.Call<int>([&session] { return session.CloseLink(); }, -1);
}

// A window that keeps posting (a status poll re-arming itself) must not keep WaitIdle waiting:
// it waits for what was posted before it only.
TEST(ModuleSessionJobs, WaitIdleWaitsForEarlierJobsOnly) {
    ModuleSession session;
    std::atomic<bool> keepPolling{true};
    std::atomic<int> polls{0};
    std::function<void()> poll = [&] {
        ++polls;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (keepPolling) session.Post(poll);
    };
    session.Post(poll);
    bool earlierRan = false;
    session.Post([&] { earlierRan = true; });
    session.WaitIdle();
    EXPECT_TRUE(earlierRan);
    keepPolling = false;
    session.WaitIdle();
}

#ifdef VELTA_CHECK_THREADS
// The binding is the worker's while jobs run: a text asked for from another thread then stops
// the program (in builds that check it).
TEST(ModuleSessionThreadsDeathTest, BindingUsedOffTheWorkerWhileAJobRunsStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ModuleSession session;
            std::atomic<bool> release{false};
            session.Post([&] {
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            session.ResultText(3);
            release = true;
        },
        "mimo vlákno relace");
}
#endif

TEST(ModuleSessionLink, NoLinkSendsNothing) {
    ModuleSession session;
    Recorder recorder;
    session.Subscribe(std::ref(recorder));
    const ModuleAnswer answer = session.Exchange(ModuleCommand{cmdReadStatus, 0, {1, 2, 3, 4, 5}});
    EXPECT_EQ(answer.result, kDrvNotAvailable);
    EXPECT_EQ(answer.d, (std::array<uint8_t, 5>{}));
    EXPECT_TRUE(recorder.records.empty());
}

// What the tap sees of a dialog's exchanges made on the worker: request, reply, result and
// its text, in order; after Unsubscribe nothing more.
TEST_F(SimModule, TheTapSeesEveryExchangeOfAJob) {
    StartAndConnect();
    SetMem(cfgModuleAddress, 1);
    SetMem(cfgSpeedCode, 6);
    Recorder recorder;
    const int token = session_.Subscribe(std::ref(recorder));
    const auto before = std::chrono::system_clock::now();
    session_.Post([this] {
        session_.Exchange(ModuleCommand{cmdReadConfig, 0, {0, 62, 62, 0, 0}});
        session_.Exchange(7, ModuleCommand{cmdReadStatus, 0, {}});  // nobody at 7
    });
    session_.WaitIdle();
    ASSERT_EQ(recorder.records.size(), 2u);

    const TrafficRecord& read = recorder.records[0];
    EXPECT_GE(read.started, before);
    EXPECT_GT(read.duration.count(), 0);
    EXPECT_EQ(read.kind, itCom);
    EXPECT_EQ(read.address, 1);
    EXPECT_EQ(read.request.command, cmdReadConfig);
    EXPECT_EQ(read.request.d, (std::array<uint8_t, 5>{0, 62, 62, 0, 0}));
    EXPECT_EQ(read.reply.result, 0);
    EXPECT_EQ(read.reply.d[3], 6);  // the byte read, in D4
    EXPECT_EQ(read.resultText, DrvErrorString(itCom, 0));

    const TrafficRecord& silent = recorder.records[1];
    EXPECT_EQ(silent.address, 7);
    EXPECT_GE(silent.started, read.started + read.duration);
    EXPECT_NE(silent.reply.result, 0);
    EXPECT_EQ(silent.reply.d, (std::array<uint8_t, 5>{}));
    EXPECT_EQ(silent.resultText, DrvErrorString(itCom, silent.reply.result));
    EXPECT_FALSE(silent.resultText.empty());

    session_.Unsubscribe(token);
    session_.Exchange(ModuleCommand{cmdReadStatus, 0, {}});
    EXPECT_EQ(recorder.records.size(), 2u);
}

// Two taps, one of which leaves from inside its own call; the other keeps receiving.
TEST_F(SimModule, ATapMayUnsubscribeItself) {
    StartAndConnect();
    int once = 0, always = 0;
    int token = 0;
    token = session_.Subscribe([&](const TrafficRecord&) {
        ++once;
        session_.Unsubscribe(token);
    });
    session_.Subscribe([&](const TrafficRecord&) { ++always; });
    for (int i = 0; i < 3; ++i) session_.Exchange(ModuleCommand{cmdReadStatus, 0, {}});
    EXPECT_EQ(once, 1);
    EXPECT_EQ(always, 3);
}
