/*
 * Waits out the settling time, then takes whole series of readings until one is narrow enough, and
 * gives its mean. The result is filled in as the work goes on, so after a failure it holds what
 * the last series got to. A stop request or an instrument error ends the run at once; only a wide
 * spread leads to another series.
 */
#include "meter/SettledReading.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "base/Text.h"
#include "meter/MeterResult.h"

namespace meter {

namespace {

// Sleeps until the time, looking at the stop flag every 20 ms.
bool WaitUntil(Clock::time_point until, const StopFn& stop) {
    for (;;) {
        // The flag is asked before the clock, so a stop wins even when the time has already
        // passed. With 50 ms left the sleeps are at most 20, 20 and 10 ms.
        if (stop && stop()) return false;
        const Clock::time_point now = Clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(until - now, std::chrono::milliseconds(20)));
    }
}

std::string Millivolts(double volts) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", volts * 1000.0);
    return Decimal(std::string(text)) + " mV";
}

}  // namespace

int TakeSettledReading(Instrument& instrument, const SettleOptions& options,
                       Clock::time_point changedAt, SettledReading& reading, std::string& error,
                       const StopFn& stop) {
    reading = SettledReading{};
    if (!WaitUntil(changedAt + options.settle, stop)) {
        error = Tr("Měření zastaveno obsluhou.");
        return meStopped;
    }
    // Raising counts below 1 to 1 keeps the readings non-empty, which the dereferenced minimum and
    // maximum and the division below rely on.
    const int count = instrument.TypedByHand() ? 1 : std::max(1, options.readings);
    const int series = instrument.TypedByHand() ? 1 : std::max(1, options.series);
    for (int s = 1; s <= series; ++s) {
        reading.series = s;
        reading.readings.clear();
        for (int k = 0; k < count; ++k) {
            if (stop && stop()) {
                error = Tr("Měření zastaveno obsluhou.");
                return meStopped;
            }
            double volts = 0.0;
            if (int code = instrument.ReadVolts(volts)) {
                error = instrument.ErrorText();
                return code;
            }
            reading.readings.push_back(volts);
        }
        const auto [lo, hi] = std::minmax_element(reading.readings.begin(), reading.readings.end());
        reading.spreadV = *hi - *lo;
        double sum = 0.0;
        for (double v : reading.readings) sum += v;
        reading.volts = sum / static_cast<double>(reading.readings.size());
        // The comparison is strict: with a limit of 0.0002 V, readings 1.0000, 1.0001 and 1.0003
        // spread over 0.0003 V and are rejected. A single reading has spread 0 and is accepted
        // whatever the limit, even 0.
        if (count == 1 || reading.spreadV < options.spreadLimitV) return meOk;
    }
    error =
        TrF("Údaj měřidla se neustálil: rozptyl {1} čtení je {2}, smí být nejvýš {3} ({4} pokusy). "
            "Prodlužte dobu ustálení nebo zkontrolujte zapojení.",
            count, Millivolts(reading.spreadV), Millivolts(options.spreadLimitV), series);
    return meUnsettled;
}

}  // namespace meter
