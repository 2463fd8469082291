// A simulated module on a pseudo-terminal as COM1, and a TData connected to it through the
// real driver library.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "connection/Pripojeni.h"
#include "link/RBxxx.h"
#include "shell/Dekl.h"
#include "shell/StatusSink.h"
#include "tests/support/SimProcess.h"

// Records every status text in order.
class RecordingSink : public StatusSink {
public:
    void Status(const std::string& text) override { texts.push_back(text); }
    void ProcessEvents() override { ++eventRuns; }
    void Wait(int ms) override { waited += ms; }
    std::string Last() const { return texts.empty() ? std::string() : texts.back(); }

    std::vector<std::string> texts;
    int eventRuns = 0;
    int waited = 0;
};

class SimModule : public ::testing::Test {
protected:
    // Starts the simulator with extra args and connects data to it over COM1.
    void StartAndConnect(const std::vector<std::string>& extra = {}) {
        Start(extra);
        Connect();
    }

    void Start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--pty", dir_.File("COM1")};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(sim_.Start(VeltaBinDir() + "/velta-sim", args, &error)) << error;
        setenv("VELTA_COM1", sim_.PtyLink().c_str(), 1);
    }

    void Connect(const std::string& address = "1") {
        ConnectionEntries entries;
        entries.edit1 = address;
        entries.edit2 = "1";
        entries.kind = itCom;
        entries.speed = 4;
        RecordingSink sink;
        ConnectModule(data_, entries, sink);
        ASSERT_TRUE(data_.Connected) << sink.Last();
    }

    void TearDown() override {
        if (data_.Connected) {
            uint32_t handle = data_.LinkHandle;
            DrvDone(data_.InterfaceType, handle);
        }
        sim_.Stop();
        unsetenv("VELTA_COM1");
    }

    // A configuration byte of the simulated module.
    int Mem(int address) {
        const std::string reply = sim_.Command("mem " + std::to_string(address));
        EXPECT_EQ(reply.rfind("ok ", 0), 0u) << reply;
        return std::stoi(reply.substr(3));
    }
    void SetMem(int address, int value) {
        EXPECT_EQ(sim_.Command("mem " + std::to_string(address) + " " + std::to_string(value)), "ok");
    }
    double Volt(int output) {
        const std::string reply = sim_.Command("volt " + std::to_string(output));
        EXPECT_EQ(reply.rfind("ok ", 0), 0u) << reply;
        return std::stod(reply.substr(3));
    }
    int Count() { return std::stoi(sim_.Command("count").substr(3)); }
    void Fault(const std::string& what) { EXPECT_EQ(sim_.Command("fault " + what), "ok") << what; }

    TempDir dir_;
    SimProcess sim_;
    TData data_;
};
