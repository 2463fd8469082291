// A reading that can be trusted: taken only once the output had time to settle after it
// changed, as the mean of several readings whose spread stays below a limit. A series whose
// spread is too wide is taken again a few times before the point fails.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "meter/Instrument.h"

namespace meter {

struct SettleOptions {
    std::chrono::milliseconds settle{200};  // after the output changed
    int readings = 3;                       // in one series
    double spreadLimitV = 0.0002;           // largest minus smallest of a series, below this
    int series = 4;                         // series tried before the point fails
};

struct SettledReading {
    double volts = 0.0;            // mean of the accepted series
    double spreadV = 0.0;          // its spread
    int series = 0;                // series taken, the accepted one included
    std::vector<double> readings;  // the accepted series (or the last one, on failure)
};

// Returns true when the run is to stop; asked while waiting and between readings.
using StopFn = std::function<bool()>;

// Waits until changedAt + settle, then takes series of readings until one has a spread below
// the limit. 0 with the reading; meUnsettled with a text giving the spread; meStopped; or the
// instrument's code (meTimeout, meOverload, meNotANumber, meErrorQueue, …) with its text.
// An instrument typed by hand gives one reading, taken as it is.
int TakeSettledReading(Instrument& instrument, const SettleOptions& options,
                       Clock::time_point changedAt, SettledReading& reading, std::string& error,
                       const StopFn& stop = {});

}  // namespace meter
