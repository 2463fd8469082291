// The bus scan against simulated buses of several modules, through the real driver libraries
// and the module session, with the line timed as a real one so that the early give-up for a
// silent address is what the scan runs on.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "SimFixture.h"
#include "connection/BusScan.h"
#include "drivers/VeltaDriver.h"

namespace {

// What a scan reported, collected on the worker and read after it.
struct Collected {
    std::mutex mutex;
    std::vector<FoundModule> found;
    std::vector<ScanProgress> progress;
    std::vector<TrafficRecord> traffic;

    ScanCallbacks Callbacks() {
        return ScanCallbacks{[this](const FoundModule& m) {
                                 std::lock_guard lock(mutex);
                                 found.push_back(m);
                             },
                             [this](const ScanProgress& p) {
                                 std::lock_guard lock(mutex);
                                 progress.push_back(p);
                             }};
    }
    // (address, baud) of the clean answers, in the order they came.
    std::vector<std::pair<int, uint32_t>> Clean() const {
        std::vector<std::pair<int, uint32_t>> v;
        for (const FoundModule& m : found)
            if (m.clean) v.emplace_back(m.address, m.baud);
        return v;
    }
};

LinkTarget Com1(uint8_t kind = itCom) {
    LinkTarget i;
    i.kind = kind;
    i.params[0] = 1;
    return i;
}

class BusScanTest : public SimModule {
protected:
    ScanOutcome Scan(const ScanOptions& options, const std::atomic<bool>& stop = noStop_) {
        const int token = session_.Subscribe([this](const TrafficRecord& r) {
            std::lock_guard lock(got_.mutex);
            got_.traffic.push_back(r);
        });
        const ScanOutcome outcome = RunBusScan(session_, options, got_.Callbacks(), stop);
        session_.Unsubscribe(token);
        return outcome;
    }
    static ScanOptions Options(std::vector<uint8_t> speeds, int first, int last) {
        ScanOptions o;
        o.speedCodes = std::move(speeds);
        o.firstAddress = static_cast<uint8_t>(first);
        o.lastAddress = static_cast<uint8_t>(last);
        o.open = Com1();
        return o;
    }
    void ExpectOnlyIdentRequests() {
        for (const TrafficRecord& r : got_.traffic)
            ASSERT_EQ(r.request.command, cmdReadIdent) << "the scan sent something else";
    }
    inline static const std::atomic<bool> noStop_{false};
    Collected got_;
};

constexpr uint8_t k9600 = 4, k19200 = 5, k115200 = 8;

// Modules at three speeds, one of them slow to answer (within the allowance), one outside the
// scanned range: each found once at its own speed, in the order scanned, nothing else.
TEST_F(BusScanTest, FindsEveryModuleAtItsSpeedAndInventsNone) {
    Start({"--wire-timing", "--module", "17:9600", "--module", "5:19200", "--module", "30:115200",
           "--module", "31:9600", "--module", "200:9600"});
    // Module 31 answers 6 ms later than the others: its reply still completes within the wait.
    EXPECT_EQ(sim_.Command("module 31 fault delay 6"), "ok");

    const ScanOutcome outcome = Scan(Options({k115200, k19200, k9600}, 1, 40));
    EXPECT_EQ(outcome.result, 0) << outcome.text;
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(outcome.probes, 120);
    const std::vector<std::pair<int, uint32_t>> expected = {
        {17, 9600}, {31, 9600}, {5, 19200}, {30, 115200}};
    EXPECT_EQ(got_.Clean(), expected);
    EXPECT_EQ(got_.found.size(), expected.size()) << "an unclean answer was reported";
    for (const FoundModule& m : got_.found) {
        EXPECT_EQ(m.ident, "VELTA-AO");
        EXPECT_EQ(m.firmware, "1.03");
        EXPECT_EQ(m.parityCode, -1);
    }
    ExpectOnlyIdentRequests();
    // 120 probes and two more requests for each of the four modules, all through the session.
    EXPECT_EQ(got_.traffic.size(), 128u);
    // The scan opened COM1 itself and closed it again.
    EXPECT_EQ(session_.Link().handle, 0u);
    uint32_t d1 = 0, error = 0;
    MessageBuffer request{}, reply{};
    EXPECT_EQ(DrvSend(itCom, 1, request, reply, d1, error), kDrvNotAvailable) << "still bound";

    ASSERT_FALSE(got_.progress.empty());
    EXPECT_EQ(got_.progress.front().baud, 9600u) << "the most common speed first";
    EXPECT_EQ(got_.progress.front().total, 120);
    EXPECT_EQ(got_.progress.back().done, 120);
}

TEST_F(BusScanTest, StopAtFirstEndsAtTheFirstCleanAnswer) {
    Start({"--wire-timing", "--module", "3:19200", "--module", "9:19200"});
    ScanOptions options = Options({k19200}, 1, 20);
    options.stopAtFirst = true;
    const ScanOutcome outcome = Scan(options);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(got_.Clean(), (std::vector<std::pair<int, uint32_t>>{{3, 19200}}));
    EXPECT_EQ(outcome.probes, 3);
}

// Two modules at one address and speed answer at once: the damaged reply is reported as an
// answer that is not clean, next to a clean module.
TEST_F(BusScanTest, ReportsADamagedAnswerAsNotClean) {
    Start({"--wire-timing", "--module", "7:19200", "--module", "7:19200", "--module", "8:19200"});
    const ScanOutcome outcome = Scan(Options({k19200}, 1, 10));
    EXPECT_EQ(outcome.result, 0) << outcome.text;
    ASSERT_EQ(got_.found.size(), 2u);
    const FoundModule& both = got_.found[0];
    EXPECT_EQ(both.address, 7);
    EXPECT_FALSE(both.clean);
    EXPECT_TRUE(both.result == deBadCrc || both.result == deWrongEcho ||
                both.result == deShortReply)
        << both.result;
    EXPECT_FALSE(both.text.empty()) << "the driver's text of the failure";
    EXPECT_EQ(got_.found[1].address, 8);
    EXPECT_TRUE(got_.found[1].clean);
    EXPECT_EQ(outcome.unclean, 1);
    EXPECT_EQ(outcome.found, 1);
}

TEST_F(BusScanTest, ModbusReportsTheParityItFoundTheModuleAt) {
    Start({"--protocol", "modbus", "--wire-timing", "--module", "12:38400"});
    ScanOptions options = Options({6}, 10, 14);
    options.open = Com1(itModbusCom);
    options.parityCodes = {2};
    const ScanOutcome outcome = Scan(options);
    EXPECT_EQ(outcome.result, 0) << outcome.text;
    ASSERT_EQ(got_.found.size(), 1u);
    EXPECT_EQ(got_.found[0].address, 12);
    EXPECT_EQ(got_.found[0].baud, 38400u);
    EXPECT_EQ(got_.found[0].parityCode, 2);
    EXPECT_TRUE(got_.found[0].clean);
}

TEST_F(BusScanTest, LanConverterFindsModulesByAddress) {
    ASSERT_TRUE(sim_.Start(
        VeltaBinDir() + "/velta-sim",
        {"--udp", "127.0.0.1:0", "--wire-timing", "--module", "3:9600", "--module", "12:9600"}));
    LinkTarget lan;
    std::string error;
    ASSERT_EQ(ScanInterfaceFromEntries(data_, itLan, "127.0.0.1", std::to_string(sim_.UdpPort()), 0,
                                       &lan, &error),
              0)
        << error;
    ScanOptions options = Options({k9600, k19200}, 1, 15);
    options.open = lan;
    const ScanOutcome outcome = Scan(options);
    EXPECT_EQ(outcome.result, 0) << outcome.text;
    EXPECT_EQ(outcome.probes, 15) << "one pass: the converter's line speed is its own";
    EXPECT_EQ(got_.Clean(), (std::vector<std::pair<int, uint32_t>>{{3, 9600}, {12, 9600}}));
}

// Over a link that is open: the scan stops between probes when asked, leaves the link at the
// speed and wait time it had, and the connected module answers as before.
TEST_F(BusScanTest, StopsBetweenProbesAndSetsTheOpenLinkBack) {
    Start({"--wire-timing", "--module", "1:9600", "--module", "4:19200"});
    Connect();
    const ModuleLink before = session_.Link();
    std::atomic<bool> stop{false};
    ScanOptions options = Options({k19200, k115200}, 1, 255);
    options.restore = LinkSettingsOf(data_);
    ScanCallbacks callbacks{nullptr, [&stop](const ScanProgress& p) {
                                if (p.done == 6) stop = true;
                            }};
    const ScanOutcome outcome = RunBusScan(session_, options, callbacks, stop);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.probes, 6) << "a probe went out after the stop";
    EXPECT_TRUE(outcome.restored);
    EXPECT_EQ(outcome.result, 0) << outcome.text;

    EXPECT_EQ(session_.Link().handle, before.handle);
    EXPECT_EQ(session_.Link().address, before.address);
    void* library = dlopen((VeltaBinDir() + "/RBSER.DLL").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto getConfig = reinterpret_cast<VeltaGetConfigFn>(dlsym(library, "RBSER_GetConfig"));
    ASSERT_NE(getConfig, nullptr);
    uint32_t rate = 0, wait = 0, stopBits = 0;
    EXPECT_EQ(getConfig(data_.LinkHandle, &rate, &wait, &stopBits), 0);
    dlclose(library);
    EXPECT_EQ(rate, 9600u);
    EXPECT_EQ(wait, 500u);
    std::string ident;
    EXPECT_EQ(ReadModuleIdent(session_, data_.ModuleAddress, ident), 0);
}

TEST_F(BusScanTest, AnInterfaceThatCannotBeOpenedEndsTheScanAndLeavesNothingBound) {
    ScanOptions options = Options({k9600}, 1, 3);
    options.open.params[0] = 2;  // COM2: no simulator behind it
    options.open.device = dir_.File("nothing-here");
    const ScanOutcome outcome = Scan(options);
    EXPECT_NE(outcome.result, 0);
    EXPECT_EQ(outcome.text.rfind(kInitFailedPrefix, 0), 0u) << outcome.text;
    EXPECT_EQ(outcome.probes, 0);
    EXPECT_EQ(session_.Link().handle, 0u);
}

// A scan stopped halfway and continued from the probe it would have made next: together the
// two probe every address at every speed exactly once, the continued one counts its progress
// on from the first, and each module is found once.
TEST_F(BusScanTest, ContinuesAfterAStopWithTheProbesLeft) {
    Start({"--wire-timing", "--module", "3:9600", "--module", "12:9600", "--module", "4:19200"});
    const ScanOptions options = Options({k9600, k19200}, 1, 15);
    struct Case {
        int stopAt;  // probes made when Stop is pressed
        ScanPoint next;
    };
    for (const Case c : {Case{7, {0, 8}}, Case{15, {1, 1}}, Case{16, {1, 2}}}) {
        got_.found.clear();
        got_.progress.clear();
        got_.traffic.clear();
        std::atomic<bool> stop{false};
        ScanCallbacks callbacks = got_.Callbacks();
        callbacks.progress = [&, c](const ScanProgress& p) {
            if (p.done == c.stopAt) stop = true;
        };
        const int token = session_.Subscribe([this](const TrafficRecord& r) {
            std::lock_guard lock(got_.mutex);
            got_.traffic.push_back(r);
        });
        const ScanOutcome stopped = RunBusScan(session_, options, callbacks, stop);
        session_.Unsubscribe(token);
        EXPECT_TRUE(stopped.stopped);
        EXPECT_EQ(stopped.probes, c.stopAt);
        ASSERT_TRUE(stopped.next.has_value()) << c.stopAt;
        EXPECT_EQ(*stopped.next, c.next) << stopped.next->pass << " " << stopped.next->address;

        ScanOptions rest = options;
        rest.start = stopped.next;
        const ScanOutcome continued = Scan(rest);
        EXPECT_EQ(continued.result, 0) << continued.text;
        EXPECT_FALSE(continued.stopped);
        EXPECT_FALSE(continued.next.has_value());
        EXPECT_EQ(continued.probes, 30 - c.stopAt);
        ASSERT_FALSE(got_.progress.empty());
        EXPECT_EQ(got_.progress.front().done, c.stopAt);
        EXPECT_EQ(got_.progress.front().total, 30);
        EXPECT_EQ(got_.progress.back().done, 30);

        std::map<int, int> probes;  // address -> part-0 requests over both scans
        for (const TrafficRecord& r : got_.traffic)
            if (r.request.command == cmdReadIdent && r.request.param == 0) ++probes[r.address];
        ASSERT_EQ(probes.size(), 15u) << c.stopAt;
        // Once in each pass; a loaded computer may make an answer doubtful, and a doubtful
        // answer is asked again.
        for (const auto& [address, count] : probes) EXPECT_GE(count, 2) << address;
        EXPECT_EQ(got_.Clean(),
                  (std::vector<std::pair<int, uint32_t>>{{3, 9600}, {12, 9600}, {4, 19200}}));
    }
}

// Ended at the first module: the next probe is the address after it, at the next speed when
// it was the last address of a pass, and none after the very last probe.
TEST_F(BusScanTest, StopAtFirstNamesTheProbeAfterTheModule) {
    Start({"--wire-timing", "--module", "5:9600", "--module", "10:19200", "--module", "9:19200"});
    ScanOptions options = Options({k9600, k19200}, 1, 10);
    options.stopAtFirst = true;
    ScanOutcome outcome = Scan(options);
    EXPECT_EQ(outcome.probes, 5);
    ASSERT_TRUE(outcome.next.has_value());
    EXPECT_EQ(*outcome.next, (ScanPoint{0, 6}));
    options.start = outcome.next;
    outcome = Scan(options);
    EXPECT_EQ(outcome.probes, 14) << "5 left at 9600 Bd, then 1 to 9 at 19200 Bd";
    ASSERT_TRUE(outcome.next.has_value());
    EXPECT_EQ(*outcome.next, (ScanPoint{1, 10}));
    options.start = outcome.next;
    outcome = Scan(options);
    EXPECT_EQ(outcome.probes, 1);
    EXPECT_FALSE(outcome.next.has_value()) << "nothing left after the last address";
    EXPECT_EQ(got_.Clean(),
              (std::vector<std::pair<int, uint32_t>>{{5, 9600}, {9, 19200}, {10, 19200}}));
}

// The lines of the field: a converter that holds bytes back for its 16 ms latency timer, and
// the simulator's mix of that with a module's varying turnaround and gaps between reply bytes.
// Every module is found, neighbours included (a late reply is never credited to the next
// address), and nothing is reported unclean, at both speeds.
class BusScanOnFieldLines : public BusScanTest,
                            public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(BusScanOnFieldLines, FindsEveryModuleAndNothingElse) {
    std::vector<std::string> args = GetParam();
    for (const char* m : {"3:9600", "4:9600", "12:9600", "5:19200", "6:19200", "20:19200"})
        args.insert(args.end(), {"--module", m});
    Start(args);
    const ScanOutcome outcome = Scan(Options({k9600, k19200}, 1, 24));
    EXPECT_EQ(outcome.result, 0) << outcome.text;
    const std::vector<std::pair<int, uint32_t>> expected = {{3, 9600},  {4, 9600},  {12, 9600},
                                                            {5, 19200}, {6, 19200}, {20, 19200}};
    EXPECT_EQ(got_.Clean(), expected);
    for (const FoundModule& m : got_.found)
        EXPECT_TRUE(m.clean) << "unclean at " << int(m.address) << ": " << m.text;
}

INSTANTIATE_TEST_SUITE_P(Lines, BusScanOnFieldLines,
                         ::testing::Values(std::vector<std::string>{"--wire-timing", "--latency",
                                                                    "16"},
                                           std::vector<std::string>{"--field"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& line) {
                             return line.param.front() == "--field" ? std::string("Field")
                                                                    : std::string("Latency16");
                         });

TEST(BusScanPlan, MostCommonSpeedsFirstAndOnePassBehindTheLanConverter) {
    EXPECT_EQ(ScanSpeeds(itCom, {}), (std::vector<uint8_t>{4, 5, 8, 6, 7, 3, 2, 1, 0}));
    EXPECT_EQ(ScanSpeeds(itModbusCom, {0, 8, 4}), (std::vector<uint8_t>{4, 8, 0}));
    EXPECT_EQ(ScanSpeeds(itLan, {5, 4}), (std::vector<uint8_t>{4}));
}

}  // namespace
