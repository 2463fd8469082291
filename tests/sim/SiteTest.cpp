// What a site check has to tell apart on a simulated bus: units that differ in their
// calibration, and modules that join, leave, move, restart or go back to factory settings
// while the simulator runs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>

#include "sim/Server.h"
#include "tests/sim/SimClients.h"

namespace {

struct SetupCase {
    const char* text;
    bool accepted;
    int address;
    int speedCode;
    std::optional<sim::LineParity> parity;
    bool factory;
    int unit;
};

TEST(ModuleWords, AcceptsTheWordsInAnyOrderAndRefusesAnyOther) {
    using sim::LineParity;
    const SetupCase cases[] = {
        {"5:19200", true, 5, 5, std::nullopt, false, 0},
        {"1:9600:factory", true, 1, 4, std::nullopt, true, 0},
        {"3:600:even", true, 3, 0, LineParity::Even, false, 0},
        {"7:115200:unit=65535:odd:factory", true, 7, 8, LineParity::Odd, true, 65535},
        {"0:9600:none:unit=1", true, 0, 4, LineParity::None, false, 1},
        {"5:19200:", false, 0, 0, std::nullopt, false, 0},
        {"5:19200:mark", false, 0, 0, std::nullopt, false, 0},
        {"5:19200:Even", false, 0, 0, std::nullopt, false, 0},
        {"5:19200:even:odd", false, 0, 0, std::nullopt, false, 0},
        {"5:19200:unit=0", false, 0, 0, std::nullopt, false, 0},
        {"5:19200:unit=65536", false, 0, 0, std::nullopt, false, 0},
        {"5:19200:unit=", false, 0, 0, std::nullopt, false, 0},
        {"5:19200:unit=2:unit=3", false, 0, 0, std::nullopt, false, 0},
        {"5:14400", false, 0, 0, std::nullopt, false, 0},
        {"256:9600", false, 0, 0, std::nullopt, false, 0},
        {"5", false, 0, 0, std::nullopt, false, 0},
        {"even:5:9600", false, 0, 0, std::nullopt, false, 0},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.text);
        sim::ModuleSetup setup;
        std::string error;
        ASSERT_EQ(sim::ParseModuleSetup(c.text, &setup, &error), c.accepted) << error;
        if (!c.accepted) {
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(setup.address, c.address);
        EXPECT_EQ(setup.speedCode, c.speedCode);
        EXPECT_EQ(setup.parity, c.parity);
        EXPECT_EQ(setup.factory, c.factory);
        EXPECT_EQ(setup.unit, c.unit);
    }
}

// A refused word stops the start with the reason, and "bus add" with the same words adds
// nothing.
TEST(ModuleWords, TheProgramRefusesABadWordAtStartAndInBusAdd) {
    TempDir dir;
    SimProcess refused;
    std::string error;
    EXPECT_FALSE(
        refused.Start(SimPath(), {"--udp", "127.0.0.1:0", "--module", "5:9600:mark"}, &error));
    EXPECT_TRUE(WIFEXITED(refused.WaitStatus()) && WEXITSTATUS(refused.WaitStatus()) == 2);
    EXPECT_NE(error.find("\"mark\""), std::string::npos) << error;

    SimProcess sim;
    ASSERT_TRUE(sim.Start(SimPath(), {"--udp", "127.0.0.1:0", "--module", "5:9600"}, &error))
        << error;
    EXPECT_EQ(sim.Command("bus add 6:9600:unit=x").rfind("error ", 0), 0u);
    EXPECT_EQ(sim.Command("bus add 6:9601").rfind("error ", 0), 0u);
    EXPECT_EQ(sim.Command("bus"), "ok 5:9600");
}

// Units differ on every output, with small words; and each unit's words correct its own
// converters across the range, on every output.
TEST(Units, EachHasWordsOfItsOwnThatCorrectItsConverters) {
    for (int i = 0; i < sim::kOutputCount; ++i) {
        std::set<std::pair<int, int>> seen;
        for (int unit = 1; unit <= sim::kUnitsApart; ++unit) {
            const sim::UnitWords words = sim::UnitCalibration(static_cast<uint16_t>(unit), i);
            ASSERT_TRUE(seen.emplace(words.offset, words.gain).second)
                << "unit " << unit << " output " << i;
            ASSERT_TRUE(words.offset != 0 && std::abs(words.offset) <= 16) << words.offset;
            ASSERT_TRUE(words.gain >= 9980 && words.gain <= 10020) << words.gain;
        }
    }
    const sim::Faults faults;
    for (const uint16_t unit : std::initializer_list<uint16_t>{1, 2, 77, 1312, 1313, 65535}) {
        sim::Memory memory = sim::FactoryMemory();
        sim::SetUnitCalibration(memory, unit);
        for (int i = 0; i < sim::kOutputCount; ++i) memory[static_cast<size_t>(i)] = 0x10;  // mV
        sim::Module module(memory, "VELTA-AO", "1.03");
        for (int i = 0; i < sim::kOutputCount; ++i) module.Error(i) = sim::UnitError(unit, i);
        for (int mv = -9900; mv <= 9900; mv += 450) {  // full scale is beyond a weak converter
            const int magnitude = std::abs(mv);
            for (int i = 0; i < sim::kOutputCount; ++i) {
                const sim::Frame request = {1,
                                            1,
                                            static_cast<uint8_t>(i),
                                            0,
                                            static_cast<uint8_t>(magnitude & 0xFF),
                                            static_cast<uint8_t>(magnitude >> 8),
                                            static_cast<uint8_t>(mv < 0 ? 0x80 : 0),
                                            0};
                ASSERT_EQ(module.Handle(request, faults)[2], 0);
                // The nominal code and the corrected code are each rounded: within a code.
                ASSERT_NEAR(module.Volts(i), mv / 1000.0, 1.01 * 5.0 / 16384)
                    << "unit " << unit << " output " << i << " " << mv << " mV";
            }
        }
    }
}

int Word(SimProcess& sim, uint8_t address, int at) {
    const std::string prefix = "module " + std::to_string(address) + " mem ";
    const std::string low = sim.Command(prefix + std::to_string(at));
    const std::string high = sim.Command(prefix + std::to_string(at + 1));
    if (low.rfind("ok ", 0) != 0 || high.rfind("ok ", 0) != 0) return -1;
    return std::stoi(low.substr(3)) + 256 * std::stoi(high.substr(3));
}

// Offset and gain word of each output's calibration block.
std::vector<std::pair<int, int>> CalibrationWords(SimProcess& sim, uint8_t address) {
    std::vector<std::pair<int, int>> words;
    for (int i = 0; i < 4; ++i)
        words.emplace_back(Word(sim, address, 7680 + 128 * i), Word(sim, address, 7682 + 128 * i));
    return words;
}

double Volts(SimProcess& sim, uint8_t address, int output) {
    const std::string answer =
        sim.Command("module " + std::to_string(address) + " volt " + std::to_string(output));
    return answer.rfind("ok ", 0) == 0 ? std::stod(answer.substr(3)) : 1e9;
}

class Site : public SimOnBusTest {
protected:
    void Start(const std::vector<std::string>& extra) {
        SimOnBusTest::Start(extra);
        ASSERT_TRUE(udp_.Open(sim_.UdpPort()));
    }
    // Sends a frame behind the LAN converter; the reply's status, -1 when none came.
    int Ask(const Bytes& frame) {
        ++transaction_;
        if (!udp_.Send(Lan(transaction_, frame))) return -1;
        const std::optional<Bytes> reply = udp_.Receive(300);
        if (!reply || reply->size() != 12 || (*reply)[0] != transaction_ >> 8 ||
            (*reply)[1] != (transaction_ & 0xFF))
            return -1;
        return (*reply)[4];
    }
    bool Answers(uint8_t address) { return Ask({address, 200, 0, 0, 0, 0, 0, 0}) == 0; }
    // Drives output i of a module set to integer mV.
    void SetMillivolts(uint8_t address, int output, int mv) {
        const std::string module = "module " + std::to_string(address);
        ASSERT_EQ(sim_.Command(module + " mem " + std::to_string(output) + " 16"), "ok");
        const int magnitude = std::abs(mv);
        ASSERT_EQ(Ask({address, 1, static_cast<uint8_t>(output), 0,
                       static_cast<uint8_t>(magnitude & 0xFF), static_cast<uint8_t>(magnitude >> 8),
                       static_cast<uint8_t>(mv < 0 ? 0x80 : 0), 0}),
                  0);
    }

    UdpClient udp_;
    uint16_t transaction_ = 0x100;
};

TEST_F(Site, EachUnitCarriesItsOwnCalibrationAndItsOutputsReadRight) {
    Start({"--module", "1:9600:unit=1", "--module", "2:9600:unit=2", "--module", "3:9600"});
    const auto one = CalibrationWords(sim_, 1);
    const auto two = CalibrationWords(sim_, 2);
    const auto factory = CalibrationWords(sim_, 3);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("output " + std::to_string(i));
        EXPECT_EQ(factory[i], std::make_pair(0, 10000));
        EXPECT_NE(one[i], two[i]);
        EXPECT_NE(one[i], factory[i]);
        // Within a few mV and 0.2 %: sign and magnitude in the offset word.
        EXPECT_LE(one[i].first & 0x7FFF, 17);
        EXPECT_NEAR(two[i].second, 10000, 20);
    }

    // One code is 0.305 mV: each unit's output reads what was asked within two codes.
    constexpr double kTwoCodes = 2 * 5.0 / 16384;
    const int requests[] = {9000, -7333, 1, 0};
    for (const uint8_t address : std::initializer_list<uint8_t>{1, 2, 3})
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("module " + std::to_string(address) + " output " + std::to_string(i));
            SetMillivolts(address, i, requests[i]);
            EXPECT_NEAR(Volts(sim_, address, i), requests[i] / 1000.0, kTwoCodes);
        }

    // Without its words a unit's converters show their errors: the words do the correcting.
    double worst = 0;
    for (int i = 0; i < 4; ++i) {
        const int factoryBlock[4] = {0, 0, 10000 & 0xFF, 10000 >> 8};
        for (int at = 0; at < 4; ++at)
            ASSERT_EQ(sim_.Command("module 2 mem " + std::to_string(7680 + 128 * i + at) + " " +
                                   std::to_string(factoryBlock[at])),
                      "ok");
        SetMillivolts(2, i, 9000 - i);  // a new value, so the converter is driven again
        worst = std::max(worst, std::abs(Volts(sim_, 2, i) - (9000 - i) / 1000.0));
    }
    EXPECT_GT(worst, 3 * kTwoCodes);
}

// Modules join and leave the running bus; a moved or restarted module answers at once under
// what its memory holds, on the line and behind the converter alike.
TEST_F(Site, ModulesJoinLeaveAndMoveWhileItRuns) {
    const std::string memory = dir_.File("mem");
    Start({"--module", "5:9600", "--module", "17:9600:unit=4", "--memory", memory});
    EXPECT_EQ(sim_.Command("bus"), "ok 5:9600 17:9600");

    ASSERT_EQ(sim_.Command("bus add 30:19200:unit=9"), "ok");
    EXPECT_TRUE(Answers(30));
    EXPECT_TRUE(std::filesystem::exists(memory + "/module-30.mem"));
    PtyClient line;
    ASSERT_TRUE(line.Open(sim_.PtyLink(), B19200));
    ASSERT_TRUE(line.Write(Orbis({30, 200, 0, 0, 0, 0, 0, 0})));
    EXPECT_TRUE(IsReply(line.Read(10), 200));

    ASSERT_EQ(sim_.Command("module 5 mem 64 33"), "ok");
    ASSERT_EQ(sim_.Command("bus remove 5"), "ok");
    EXPECT_FALSE(Answers(5));
    EXPECT_EQ(sim_.Command("bus remove 5").rfind("error ", 0), 0u);
    EXPECT_EQ(sim_.Command("bus"), "ok 17:9600 30:19200");
    // Put back, it finds its memory as it left it.
    ASSERT_EQ(sim_.Command("bus add 5:9600"), "ok");
    EXPECT_EQ(sim_.Command("module 5 mem 64"), "ok 33");
    ASSERT_EQ(sim_.Command("bus remove 5"), "ok");

    // Re-addressed and power-cycled: gone from its old place, there at the new one.
    const auto words = CalibrationWords(sim_, 17);
    ASSERT_EQ(sim_.Command("module 17 move 40 19200"), "ok");
    EXPECT_FALSE(Answers(17));
    EXPECT_TRUE(Answers(40));
    EXPECT_EQ(sim_.Command("module 40 addr"), "ok 40 5");
    EXPECT_EQ(sim_.Command("module 40 mem 63"), "ok 40");
    EXPECT_EQ(CalibrationWords(sim_, 40), words);
    line.SetSpeed(B19200);
    ASSERT_TRUE(line.Write(Orbis({40, 200, 0, 0, 0, 0, 0, 0})));
    EXPECT_TRUE(IsReply(line.Read(10), 200));
    EXPECT_EQ(sim_.Command("module 40 move 41 14400").rfind("error ", 0), 0u);
    EXPECT_EQ(sim_.Command("module 40 move 41 9600 mark").rfind("error ", 0), 0u);

    // A written address takes effect at the next power cycle, and PWR is set again.
    ASSERT_EQ(Ask({30, 101, 0, 0, 0, 0, 0, 0}), 0);
    EXPECT_EQ(sim_.Command("module 30 status"), "ok 0 0 0 0");
    ASSERT_EQ(sim_.Command("module 30 mem 63 31"), "ok");
    EXPECT_TRUE(Answers(30));
    ASSERT_EQ(sim_.Command("module 30 restart"), "ok");
    EXPECT_FALSE(Answers(30));
    EXPECT_TRUE(Answers(31));
    EXPECT_EQ(sim_.Command("module 31 status"), "ok 16 0 0 0");

    // The last module stays: the bus is never empty.
    ASSERT_EQ(sim_.Command("bus remove 31"), "ok");
    EXPECT_EQ(sim_.Command("bus remove 40").rfind("error ", 0), 0u);
    EXPECT_TRUE(Answers(40));
}

// One SCPI query to the meter on its TCP port; the answer line, empty when none came.
std::string AskMeter(uint16_t port, const std::string& query) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    const std::string line = query + "\n";
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        send(fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size())) {
        char c = 0;
        pollfd p = {fd, POLLIN, 0};
        while (poll(&p, 1, 2000) > 0 && recv(fd, &c, 1, 0) == 1 && c != '\n') answer.push_back(c);
    }
    if (fd >= 0) close(fd);
    return answer;
}

// The meter stays on the module its leads are on while others leave and join the bus, and
// goes to the first module when its own leaves.
TEST_F(Site, TheMeterFollowsItsModuleAsTheBusChanges) {
    Start({"--module", "5:9600", "--module", "17:9600", "--meter-tcp", "127.0.0.1:0", "--meter-tau",
           "0"});
    ASSERT_EQ(sim_.Command("meter module 17"), "ok");
    ASSERT_EQ(sim_.Command("bus remove 5"), "ok");
    EXPECT_EQ(sim_.Command("meter"), "ok module 17 output 0 fault none");
    ASSERT_EQ(sim_.Command("bus add 9:9600"), "ok");
    SetMillivolts(17, 0, 2500);
    SetMillivolts(9, 0, -1250);
    EXPECT_NEAR(std::stod(AskMeter(sim_.MeterPort(), "MEAS:VOLT:DC?")), 2.5, 0.001);
    ASSERT_EQ(sim_.Command("bus remove 17"), "ok");
    EXPECT_EQ(sim_.Command("meter"), "ok module 9 output 0 fault none");
    EXPECT_NEAR(std::stod(AskMeter(sim_.MeterPort(), "MEAS:VOLT:DC?")), -1.25, 0.001);
}

// "factory" puts a unit back to factory settings with its own calibration; a factory-fresh
// module from the start replaces what its memory file held.
TEST_F(Site, AFactoryModuleKeepsItsUnitsCalibration) {
    const std::string memory = dir_.File("mem");
    {
        Start({"--module", "7:19200:unit=12", "--memory", memory});
        const auto words = CalibrationWords(sim_, 7);
        ASSERT_EQ(sim_.Command("module 7 mem 0 16"), "ok");
        ASSERT_EQ(sim_.Command("module 7 mem 64 100"), "ok");
        ASSERT_EQ(sim_.Command("module 7 factory"), "ok");
        EXPECT_FALSE(Answers(7));
        ASSERT_TRUE(Answers(1));
        EXPECT_EQ(sim_.Command("bus"), "ok 1:9600");
        EXPECT_EQ(sim_.Command("module 1 mem 0"), "ok 0");
        EXPECT_EQ(sim_.Command("module 1 mem 64"), "ok 0");
        EXPECT_EQ(sim_.Command("module 1 mem 62"), "ok 4");
        EXPECT_EQ(CalibrationWords(sim_, 1), words);
        // The memory file is the factory one too: a restart of the simulator finds it.
        ASSERT_EQ(sim_.Command("module 1 move 7 19200"), "ok");
        ASSERT_EQ(sim_.Command("module 7 mem 64 55"), "ok");
        sim_.Stop();
    }
    SimProcess again;
    std::string error;
    ASSERT_TRUE(again.Start(
        SimPath(), {"--udp", "127.0.0.1:0", "--module", "7:19200:factory", "--memory", memory},
        &error))
        << error;
    EXPECT_EQ(again.Command("module 7 mem 64"), "ok 0") << "the file was replaced";
    const std::vector<std::pair<int, int>> factoryWords(4, {0, 10000});
    EXPECT_EQ(CalibrationWords(again, 7), factoryWords);
}

}  // namespace
