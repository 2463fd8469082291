// What a calibration measures with: a SCPI meter over one of the transports, or the operator
// typing readings (the "manual" instrument). Both behind one interface, so the run is the same.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/Text.h"
#include "meter/ChannelMap.h"
#include "meter/MeterTarget.h"
#include "meter/Scpi.h"
#include "meter/Transport.h"

namespace meter {

// Asks the operator to put the leads on output N (a dialog, a terminal prompt). 0 when done,
// meStopped when the operator declines.
using MoveLeadsFn = std::function<int(int output)>;
// Asks the operator for the reading of output N in volts. 0 with volts set, meStopped.
using AskReadingFn = std::function<int(int output, double& volts)>;

class Instrument {
public:
    virtual ~Instrument() = default;
    Instrument() = default;
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    // Identifies the instrument, clears it and sets it up for DC volts; checks its error queue.
    virtual int Prepare() = 0;
    // Puts the instrument on output N: closes its scanner channel, or has the leads moved.
    virtual int SelectOutput(int output) = 0;
    // One reading in volts of the selected output.
    virtual int ReadVolts(double& volts) = 0;
    // The *IDN? answer (after Prepare), or the manual instrument's own words.
    virtual std::string Identity() const = 0;
    // "tcp:127.0.0.1:5025", "manual", …
    virtual std::string TransportName() const = 0;
    // A person types the readings: one reading a point, no spread to judge.
    virtual bool TypedByHand() const { return false; }
    // Closes the link (idempotent).
    virtual void Close() {}

    const std::string& ErrorText() const { return error_; }

protected:
    int Fail(int code, std::string text) {
        error_ = std::move(text);
        return code;
    }
    std::string error_;
};

struct ScpiOptions {
    double rangeVolts = 10.0;  // 0: autoranging
    std::chrono::milliseconds timeout{3000};
    ChannelMap channels;    // empty: moveLeads asks the operator
    MoveLeadsFn moveLeads;  // needed when channels is empty
};

class ScpiInstrument final : public Instrument {
public:
    ScpiInstrument(std::unique_ptr<Transport> transport, ScpiOptions options);
    ~ScpiInstrument() override { Close(); }

    int Prepare() override;
    int SelectOutput(int output) override;
    int ReadVolts(double& volts) override;
    std::string Identity() const override { return identity_; }
    std::string TransportName() const override { return transport_->Describe(); }
    void Close() override { transport_->Close(); }

    ScpiClient& Client() { return client_; }

private:
    std::unique_ptr<Transport> transport_;
    ScpiOptions options_;
    ScpiClient client_;
    std::string identity_;
};

class ManualInstrument final : public Instrument {
public:
    explicit ManualInstrument(AskReadingFn ask) : ask_(std::move(ask)) {}

    int Prepare() override { return 0; }
    int SelectOutput(int output) override;
    int ReadVolts(double& volts) override;
    std::string Identity() const override { return Tr("ruční zadání obsluhou"); }
    std::string TransportName() const override { return "manual"; }
    bool TypedByHand() const override { return true; }

private:
    AskReadingFn ask_;
    int output_ = 0;
};

struct InstrumentOptions {
    ScpiOptions scpi;
    SerialSettings serial;    // parity and line end; the speed comes from the target
    AskReadingFn askReading;  // for "manual"
};

// Opens the transport the target names (TCP connects within the timeout) and makes the
// instrument; Prepare is left to the caller. 0, or the transport's code with a Czech text.
int OpenInstrument(const MeterTarget& target, const InstrumentOptions& options,
                   std::unique_ptr<Instrument>& instrument, std::string& error);

}  // namespace meter
