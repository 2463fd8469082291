/*
 * Turns the result of a line operation into a library code and records a sentence for the failures
 * that have one. DriverCode picks the case and takes the errno or a ready detail from the line's
 * own failure record; the helpers choose the pattern, FitDevice puts the device in, and Fail keeps
 * the text for a later ErrorText. The record is believed only when its code equals the result
 * being translated.
 */
#include "drivers/transport/LineCodes.h"

#include "drivers/VeltaDriver.h"
#include "drivers/transport/Errors.h"
#include "drivers/transport/Text.h"
#include "platform/Error.h"
#include "platform/Lock.h"
#include "platform/Terminal.h"

namespace velta::drv {

namespace {

// The holder is looked up while the text is made, after the open has failed, so it may be gone by
// then; with no name found, the pattern without {2} is used.
std::string BusyText(const std::string& device) {
    const std::string holder = platform::LockHolder(device);
    if (holder.empty())
        return FitDevice(DTr("Port {1} používá jiný program: zavřete jej nebo zvolte jiný port."),
                         device);
    return FitDevice(DTr("Port {1} používá program {2}: zavřete jej."), device, holder);
}

// Why a server did not take the connection, as a user can act on it.
std::string ConnectReason(int err) {
    switch (platform::ReasonOf(err)) {
        case platform::Reason::ConnectionRefused:
            return DTr("spojení odmítnuto (na portu neběží server převodníku)");
        case platform::Reason::TimedOut:
            return DTr("server se neozval");
        case platform::Reason::ConnectionReset:
            return DTr("server spojení ukončil");
        default:
            return SystemReason(err);
    }
}

// A failure of a line already open, recorded with its device and the system's reason (err,
// or 0 for none), so that _Error never shows another device's detail of the same code.
int LineFailure(int code, const std::string& device, int err) {
    // With err 0 the reason stays empty and a pattern without {2} is chosen below, so that no
    // sentence ends in a colon with nothing after it.
    const std::string reason = err != 0 ? SystemReason(err) : std::string();
    switch (code) {
        case deLineSetup:
            return Fail(code, err != 0
                                  ? FitDevice(DTr("Nelze nastavit linku {1}: {2}."), device, reason)
                                  : FitDevice(DTr("Nelze nastavit linku {1}."), device));
        case deWriteFailed:
            return Fail(
                code, FitDevice(err != 0 ? DTr("Dotaz nelze odeslat na {1}: {2}.")
                                         : DTr("Dotaz nelze odeslat na {1}: linka nepřijímá data."),
                                device, reason));
        case deReadFailed:
            return Fail(code, err != 0
                                  ? FitDevice(DTr("Chyba při čtení z {1}: {2}."), device, reason)
                                  : FitDevice(DTr("Chyba při čtení z {1}."), device));
        // A code without a sentence here goes back unrecorded.
        default:
            return code;
    }
}

}  // namespace

int DriverCode(const line::ByteLine& line, int lineCode) {
    const std::string& device = line.name();
    const line::LineFailure& failure = line.failure();
    // An errno left by a different failure must not explain this one: unless the codes agree, err
    // is 0 and LineFailure words its text without a reason.
    const int err = failure.code == lineCode ? failure.err : 0;
    switch (lineCode) {
        case line::kLineOk:
            return 0;
        case line::kLineTimeout:
            // Not passed to Fail, so a detail kept from an earlier failure stays in place.
            return deTimeout;
        case line::kLineGone:
            return Fail(
                deDisconnected,
                FitDevice(DTr("Převodník {1} byl odpojen: připojte jej, další dotaz jej otevře."),
                          device));
        case line::kLineOpenFailed:
            // A ready detail wins over the errno, and the code is then deOpenFailed; without one,
            // OpenFailureCode may give deAccessDenied for a missing permission.
            if (failure.code == lineCode && !failure.detail.empty())
                return Fail(deOpenFailed, failure.detail);
            return Fail(OpenFailureCode(err), OpenFailureText(device, err));
        case line::kLineBusy:
            return Fail(deBusy, BusyText(device));
        case line::kLineNotTerminal:
            return Fail(deNotTerminal, FitDevice(DTr("{1} není sériový port."), device));
        case line::kLineSetupFailed:
            return LineFailure(deLineSetup, device, err);
        case line::kLineWriteFailed:
            return LineFailure(deWriteFailed, device, err);
        case line::kLineReadFailed:
            return LineFailure(deReadFailed, device, err);
        case line::kLineBadSpeed:
            return deBadSpeed;
        case line::kLineBadArgument:
            return deBadArgument;
        // An unknown host and a failed connection share deOpenFailed, so only the recorded text
        // tells them apart.
        case line::kLineUnknownHost:
            return Fail(deOpenFailed, FitDevice(DTr("Nelze najít počítač linky {1}."), device));
        case line::kLineConnectFailed:
            return Fail(deOpenFailed,
                        FitDevice(DTr("Nelze se spojit s {1}: {2}."), device, ConnectReason(err)));
        // The detail is used whole, with no device put in; without a matching record, the text
        // that deLineSetup already has is kept.
        case line::kLineRefused:
            return Fail(deLineSetup,
                        failure.code == lineCode ? failure.detail : ErrorText(deLineSetup));
        // A line code without a case above counts as a failed read, with no detail recorded.
        default:
            return deReadFailed;
    }
}

}  // namespace velta::drv
