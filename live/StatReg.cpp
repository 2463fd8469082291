/*
 * Runs one status register exchange with a module, a read or a clear, and turns the outcome into
 * text for the caller's view. Both calls check for a link first, so nothing is sent without one,
 * and then share Request for the exchange itself.
 */
#include "live/StatReg.h"

#include "base/Text.h"
#include "link/RBxxx.h"

std::string BitText(uint8_t statusByte, int bit) {
    if (bit < 0 || bit > 7) return "0";
    return (statusByte >> bit) & 1 ? "1" : "0";
}

namespace StatReg {

namespace {

uint8_t Request(ModuleSession& session, uint8_t pollAddress, uint8_t command,
                std::array<uint8_t, 4>& bytes) {
    const ModuleAnswer answer = session.Exchange(pollAddress, ModuleCommand{command, 0, {}});
    // d[0] is skipped: register byte 0 arrives in d[1] and byte 3 in d[4].
    bytes = {answer.d[1], answer.d[2], answer.d[3], answer.d[4]};
    return answer.result;
}

}  // namespace

bool Poll(ModuleSession& session, const TData& data, uint8_t pollAddress,
          std::array<uint8_t, 4>& bytes, RegisterView& view) {
    if (!HasLink(data)) {
        view.Status(Tr(kNoLinkText));
        return false;
    }
    std::array<uint8_t, 4> read{};
    const uint8_t result = Request(session, pollAddress, cmdReadStatus, read);
    const std::string text = session.ResultText(result);
    if (result != 0) {
        view.Status(" " + text);
        return false;
    }
    // Copied after the result check, so a failed poll leaves the caller's bytes as they were.
    bytes = read;
    view.Bits(bytes);
    view.Status(" " + text);
    return true;
}

Result Clear(ModuleSession& session, const TData& data, uint8_t pollAddress, StatusSink& sink) {
    if (!HasLink(data)) {
        sink.Status(Tr(kNoLinkText));
        return NoLinkResult();
    }
    std::array<uint8_t, 4> ignored{};
    const uint8_t result = Request(session, pollAddress, cmdClearStatus, ignored);
    if (result == 0) return Result::Success();
    Result r = Result::Failure(result, session.ResultText(result));
    sink.Status(" " + r.text);
    return r;
}

}  // namespace StatReg
