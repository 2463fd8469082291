// A Modbus RTU module answers only at its own parity, as the real RBMOD library sets the
// line: a scan finds it at one parity, not at all three.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>

#include "link/RBxxx.h"
#include "tests/support/SimProcess.h"

namespace {

struct ParityCase {
    const char* name;
    std::vector<std::string> simArgs;
    uint8_t address;
    std::array<bool, 3> answersAt;  // by the library's parity code: 0 none, 1 even, 2 odd
};

class ModbusParity : public ::testing::TestWithParam<ParityCase> {
protected:
    void TearDown() override {
        DrvDone(itModbusCom, handle_);
        unsetenv("VELTA_COM1");
    }
    uint32_t handle_ = 0;
};

TEST_P(ModbusParity, AModuleAnswersAtItsOwnParityOnly) {
    const ParityCase& c = GetParam();
    TempDir dir;
    SimProcess sim;
    std::vector<std::string> args = {"--pty", dir.File("line"), "--protocol", "modbus"};
    args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
    std::string error;
    ASSERT_TRUE(sim.Start(VeltaBinDir() + "/velta-sim", args, &error)) << error;
    setenv("VELTA_COM1", sim.PtyLink().c_str(), 1);
    InitParamBlock params{};
    params[0] = 1;
    ASSERT_EQ(DrvInit(itModbusCom, handle_, params, ""), 0);
    for (uint32_t parity = 0; parity < 3; ++parity) {
        SCOPED_TRACE("parity code " + std::to_string(parity));
        ASSERT_EQ(DrvSetConfig(itModbusCom, handle_, 9600, 150, 2, parity), 0);
        uint8_t d[5] = {};
        uint8_t result = 0xCC;
        MessageBuffer reply{};
        ModuleRequest(itModbusCom, handle_, c.address, cmdReadIdent, 0, d[0], d[1], d[2], d[3],
                      d[4], result, reply);
        if (c.answersAt[parity]) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(d[1], 'V');
        } else {
            EXPECT_TRUE(IsTimeout(result)) << int(result);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modules, ModbusParity,
    ::testing::Values(
        ParityCase{
            "Even", {"--module", "4:9600:even", "--module", "5:9600"}, 4, {false, true, false}},
        ParityCase{"None", {"--module", "4:9600:none"}, 4, {true, false, false}},
        ParityCase{"Odd", {"--module", "4:9600:odd"}, 4, {false, false, true}},
        // A module that names no parity answers at any, as before.
        ParityCase{
            "Unnamed", {"--module", "4:9600:even", "--module", "5:9600"}, 5, {true, true, true}},
        // --parity stands for the modules that name none; their own word wins.
        ParityCase{"LineOdd", {"--parity", "odd", "--module", "5:9600"}, 5, {false, false, true}},
        ParityCase{
            "OwnWins", {"--parity", "odd", "--module", "5:9600:none"}, 5, {true, false, false}}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
