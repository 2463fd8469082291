// Result codes of the instrument link: 0 success, each failure its own code. The object that
// failed keeps a Czech text with the detail (device, answer, reason); MeterResultText gives the
// general text of a code.
#pragma once

#include <string>

enum MeterResult : int {
    meOk = 0,
    meBadTarget = 1,      // the instrument string is not one of the known forms
    meOpenFailed = 2,     // the device could not be opened
    meAccessDenied = 3,   // no permission for the device
    meBusy = 4,           // another program holds the device
    meConnectFailed = 5,  // no TCP connection to the instrument
    meWriteFailed = 6,
    meReadFailed = 7,
    meTimeout = 8,         // no answer within the time allowed
    meDisconnected = 9,    // the instrument closed the link
    meLineTooLong = 10,    // an answer without its line end
    meOverload = 11,       // the instrument reports an overload (9.9E37)
    meNotANumber = 12,     // an answer that is not a number
    meErrorQueue = 13,     // an entry in the instrument's error queue
    meUnsettled = 14,      // the readings did not settle
    meStopped = 15,        // the operator stopped (or refused to go on)
    meBadChannelMap = 16,  // an output without a channel, or a malformed map
    meNotOpen = 17,        // used after Close or before a successful open
};

// The general Czech text of a code ("Měřidlo neodpovídá." …).
std::string MeterResultText(int code);
