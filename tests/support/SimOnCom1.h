// A simulated module on a pseudo-terminal published as COM1, and a TData connected to it
// through the real driver library: shared by the logic tests and the window tests.
// Header-only: its users link velta_core themselves.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include "base/Dekl.h"
#include "base/StatusSink.h"
#include "connection/Pripojeni.h"
#include "link/ModuleSession.h"
#include "link/RBxxx.h"
#include "tests/support/SimProcess.h"

// Records every status text in order.
class RecordingSink : public StatusSink {
public:
    void Status(const std::string& text) override { texts.push_back(text); }
    void Wait(int ms) override { waited += ms; }
    std::string Last() const { return texts.empty() ? std::string() : texts.back(); }

    std::vector<std::string> texts;
    int waited = 0;
};

class SimOnCom1 {
public:
    SimOnCom1() = default;
    SimOnCom1(const SimOnCom1&) = delete;
    SimOnCom1& operator=(const SimOnCom1&) = delete;
    ~SimOnCom1() {
        sim_.Stop();
        unsetenv("VELTA_COM1");
    }

    // Starts (or restarts) the simulator on COM1 with extra arguments; false with Error().
    bool Start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--pty", dir_.File("COM1")};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!sim_.Start(VeltaBinDir() + "/velta-sim", args, &error_)) return false;
        setenv("VELTA_COM1", sim_.PtyLink().c_str(), 1);
        return true;
    }

    // Connects data and the session over COM1 at 9600 Bd as the connection dialog does, here
    // on the calling thread; the last status text goes to status.
    bool Connect(TData& data, const std::string& address = "1", std::string* status = nullptr) {
        ConnectionEntries entries{address, "1", "", "", 4, itCom, 0, 0, std::nullopt};
        RecordingSink sink;
        ConnectModule(session_, data, entries, sink);
        if (status) *status = sink.Last();
        return data.Connected;
    }

    // Closes the link of data and the session (after any job still running on it).
    void Disconnect(TData& data) {
        session_.WaitIdle();
        if (!data.Connected) {
            session_.SetLink({});
            return;
        }
        session_.CloseLink();
        session_.WriteLinkState(data);
        data.LinkHandle = 0;
    }

    // The session the tests talk through, as the main window's is for the program.
    ModuleSession& Session() { return session_; }

    std::string Command(const std::string& line) { return sim_.Command(line); }
    int Count() { return std::stoi(sim_.Command("count").substr(3)); }
    const std::string& Error() const { return error_; }
    SimProcess& Process() { return sim_; }
    const TempDir& Dir() const { return dir_; }

private:
    TempDir dir_;
    SimProcess sim_;
    ModuleSession session_;
    std::string error_;
};
