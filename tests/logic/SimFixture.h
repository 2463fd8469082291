// The logic tests' fixture: a simulated module on COM1 and a TData connected to it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/SimOnCom1.h"

class SimModule : public ::testing::Test {
protected:
    // Starts the simulator with extra args and connects data to it over COM1.
    void StartAndConnect(const std::vector<std::string>& extra = {}) {
        Start(extra);
        Connect();
    }

    void Start(const std::vector<std::string>& extra = {}) {
        ASSERT_TRUE(com1_.Start(extra)) << com1_.Error();
    }

    void Connect(const std::string& address = "1") {
        std::string status;
        ASSERT_TRUE(com1_.Connect(data_, address, &status)) << status;
    }

    void TearDown() override { com1_.Disconnect(data_); }

    // A configuration byte of the simulated module.
    int Mem(int address) {
        const std::string reply = sim_.Command("mem " + std::to_string(address));
        EXPECT_EQ(reply.rfind("ok ", 0), 0u) << reply;
        return std::stoi(reply.substr(3));
    }
    void SetMem(int address, int value) {
        EXPECT_EQ(sim_.Command("mem " + std::to_string(address) + " " + std::to_string(value)),
                  "ok");
    }
    double Volt(int output) {
        const std::string reply = sim_.Command("volt " + std::to_string(output));
        EXPECT_EQ(reply.rfind("ok ", 0), 0u) << reply;
        return std::stod(reply.substr(3));
    }
    int Count() { return com1_.Count(); }
    void Fault(const std::string& what) { EXPECT_EQ(sim_.Command("fault " + what), "ok") << what; }

    SimOnCom1 com1_;
    SimProcess& sim_ = com1_.Process();
    ModuleSession& session_ = com1_.Session();
    const TempDir& dir_ = com1_.Dir();
    TData data_;
};
