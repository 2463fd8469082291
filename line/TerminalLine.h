// A byte line on a local terminal: a serial port or a pseudo-terminal, opened for this program
// alone, raw.
#pragma once

#include "line/ByteLine.h"
#include "platform/Terminal.h"

namespace velta::line {

class TerminalLine final : public ByteLine {
public:
    ~TerminalLine() override { TerminalLine::CloseLine(); }
    bool IsOpen() const override { return terminal_.IsOpen(); }
    size_t Waiting() override { return terminal_.Waiting(); }

protected:
    int OpenLine(bool fresh) override;
    void CloseLine() override { terminal_.Close(); }
    int ApplySettings(const Settings& settings) override;
    int ReadNow(uint8_t* data, size_t size, size_t* got) override;
    int WaitReadable(Clock::time_point deadline) override;
    int WriteAll(const uint8_t* data, size_t size, Clock::time_point deadline) override;
    int PurgeInput() override;

private:
    platform::Terminal terminal_;
};

}  // namespace velta::line
