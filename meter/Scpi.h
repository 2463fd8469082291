// The few SCPI commands a calibration needs, over any transport: identification, clearing,
// DC volts configuration (checked against the error queue), a scanner channel, a reading.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "meter/Transport.h"

namespace meter {

// Anything at or above this magnitude is the SCPI overload value (9.9E37; 9.91E37 is NaN).
inline constexpr double kScpiOverload = 9.8e37;

// Parses a reading: 0 with volts set, meOverload for the overload value, meNotANumber for
// anything else that is not one finite number (a text naming the answer in *error).
int ParseReading(std::string_view answer, double& volts, std::string* error);

class ScpiClient {
public:
    // timeout bounds each command and each answer.
    explicit ScpiClient(Transport& transport,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(3000))
        : transport_(transport), timeout_(timeout) {}

    // Sends a command that has no answer.
    int Command(std::string_view command);
    // Sends a query and reads its answer line.
    int Query(std::string_view query, std::string& answer);

    // *IDN?: the instrument's identification, kept for the record.
    int Identify(std::string& identity);
    // *CLS: empties the error queue and the status.
    int Clear();
    // DC volts on a fixed range (rangeVolts > 0, e.g. 10) or with autoranging (0), then the
    // error queue.
    int ConfigureDcVolts(double rangeVolts);
    // ROUT:CLOS (@channel) on a scanner card, then the error queue.
    int CloseChannel(int channel);
    // READ?: one reading in volts. meOverload, meNotANumber as ParseReading.
    int Read(double& volts);
    // SYST:ERR? until the queue is empty: 0, or meErrorQueue with the first entry in the text
    // (after names the command that caused it).
    int CheckErrors(std::string_view after);

    const std::string& ErrorText() const { return error_; }
    Transport& Link() { return transport_; }

private:
    int FromTransport(int code);

    Transport& transport_;
    std::chrono::milliseconds timeout_;
    std::string error_;
};

}  // namespace meter
