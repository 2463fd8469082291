/*
 * Runs the request sequences that read the modes of four analogue outputs and write values to
 * them, and words the notes about what went wrong. The mode bytes come first, since a typed text
 * can be encoded only for a known mode. The caller holds the OutputModes between calls:
 * ReadOutputModes fills it, RereadUnknownModes completes it, WriteOutputs takes its mode bytes and
 * the two text functions explain it. SetOutput does the read, the encoding and the write for one
 * output by itself.
 */
#include "live/OkamAOUT.h"

#include "base/Text.h"
#include "link/ConfigMap.h"
#include "link/ConfigMemory.h"
#include "link/RBxxx.h"

namespace OkamAOUT {

// A failed read does not stop the loop, and only the first failure's text is kept. Without a
// handle failure stays empty, so UnknownModesText names the outputs but gives no reason.
OutputModes ReadOutputModes(ModuleSession& session, const TData& data, uint8_t moduleAddress) {
    OutputModes modes;
    for (int i = 0; i < 4; ++i) {
        // Without a handle nothing is sent and every read counts as failed.
        if (data.LinkHandle == 0) {
            modes.label[i] = "???";
            continue;
        }
        uint8_t mode = 0;
        if (const uint8_t r = ReadConfigByte(session, moduleAddress, OutputModeAddress(i), mode);
            r == 0)
            modes.mode[i] = mode;
        else if (modes.failure.empty())
            modes.failure = session.ResultText(r);
        modes.label[i] = modes.mode[i] ? OutputModeLabel(*modes.mode[i]) : "???";
    }
    return modes;
}

std::string UnknownModesText(const OutputModes& modes) {
    std::string names;
    int unknown = 0;
    for (int i = 0; i < 4; ++i)
        if (!modes.mode[static_cast<size_t>(i)]) {
            names += (names.empty() ? "AOUT" : ", AOUT") + std::to_string(i);
            ++unknown;
        }
    if (unknown == 0) return {};
    // Trailing full stops and spaces are cut because the reason goes in parentheses in the middle
    // of a sentence.
    std::string reason = modes.failure;
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
    const std::string why = reason.empty() ? std::string() : " (" + reason + ")";
    return unknown == 1
               ? TrF(" Režim výstupu {1} nelze přečíst{2}; jeho hodnotu nelze zapsat.", names, why)
               : TrF(" Režim výstupů {1} nelze přečíst{2}; jejich hodnotu nelze zapsat.", names,
                     why);
}

// A refusal is reported ahead of a failure. Indexes outside 0..3, such as the -1 that WriteOutputs
// sets, count as none.
std::string WriteNoteText(int refusedOutput, int failedOutput, const OutputModes& modes) {
    if (refusedOutput >= 0 && refusedOutput < 4) {
        const auto o = static_cast<size_t>(refusedOutput);
        const std::string name = "AOUT" + std::to_string(refusedOutput);
        if (!modes.mode[o])
            return TrF("{1}: režim výstupu není známý, hodnotu nelze převést; nic nebylo odesláno.",
                       name);
        // This mode was read but has no label, so its number is shown instead.
        if (modes.label[o] == "???")
            return TrF(
                "{1}: režim výstupu {2} není platný, hodnotu nelze převést; nic nebylo odesláno.",
                name, std::to_string(*modes.mode[o]));
        return TrF("{1}: hodnota neodpovídá režimu {2} nebo není číslo; nic nebylo odesláno.", name,
                   modes.label[o]);
    }
    if (failedOutput >= 0 && failedOutput < 4) {
        // "AOUT0, AOUT1 a AOUT2"
        auto list = [](int from, int to) {
            std::string text;
            for (int k = from; k <= to; ++k)
                text += (k == from ? std::string()
                         : k == to ? std::string(Tr(" a "))
                                   : std::string(", ")) +
                        "AOUT" + std::to_string(k);
            return text;
        };
        // Output 0 has no outputs before it, so list(0, -1) would be empty. For a failure at 2 the
        // lists are "AOUT0 a AOUT1" and "AOUT2 a AOUT3"; at 3 the second is just "AOUT3".
        if (failedOutput == 0)
            return TrF("Zápis AOUT{1} selhal; žádný výstup nebyl změněn.", failedOutput);
        return failedOutput == 1
                   ? TrF("Zápis AOUT{1} selhal; novou hodnotu má {2}, {3} ne.", failedOutput,
                         list(0, failedOutput - 1), list(failedOutput, 3))
                   : TrF("Zápis AOUT{1} selhal; novou hodnotu mají {2}, {3} ne.", failedOutput,
                         list(0, failedOutput - 1), list(failedOutput, 3));
    }
    return {};
}

// Works in two passes, so a bad entry for output 3 is found before output 0 is sent. A failed
// write is not undone: after a failure at 2, outputs 0 and 1 keep their new values and output 3 is
// not tried.
Result WriteOutputs(ModuleSession& session, const TData& data, uint8_t moduleAddress,
                    const ModeBytes& modes, const std::array<std::string, 4>& texts,
                    StatusSink& sink, int* refusedOutput, int* failedOutput) {
    // Reset ahead of the first return, so that a missing link does not leave an index from an
    // earlier call.
    if (refusedOutput) *refusedOutput = -1;
    if (failedOutput) *failedOutput = -1;
    if (!HasLink(data)) {
        sink.Status(Tr(kNoLinkText));
        return NoLinkResult();
    }
    std::array<std::array<uint8_t, 4>, 4> values{};
    for (int i = 0; i < 4; ++i) {
        auto encoded = modes[i] ? EncodeOutputValue(texts[i], *modes[i]) : std::nullopt;
        if (!encoded) {
            if (refusedOutput) *refusedOutput = i;
            sink.Status(Tr(" Chyba zadané hodnoty."));
            return Result::Refusal(Tr("Chyba zadané hodnoty."));
        }
        values[i] = *encoded;
    }
    sink.Status(Tr(" Probíhá komunikace"));
    for (int i = 0; i < 4; ++i) {
        const auto& v = values[i];
        // The output's number goes in Param, 0 in D1 and the four encoded bytes in D2..D5.
        const ModuleCommand write{
            cmdWriteOutput, static_cast<uint8_t>(i), {0, v[0], v[1], v[2], v[3]}};
        const uint8_t result = session.Exchange(moduleAddress, write).result;
        if (result != 0) {
            Result r = Result::Failure(result, session.ResultText(result));
            if (failedOutput) *failedOutput = i;
            sink.Status(" " + r.text);
            return r;
        }
    }
    sink.Status(Tr(" Hodnota zapsána"));
    return Result::Success();
}

// Known modes are not read again. Here failure takes the newest error text, while ReadOutputModes
// keeps the first. Modes learned before a failing read stay, and the result is then still true.
bool RereadUnknownModes(ModuleSession& session, const TData& data, uint8_t moduleAddress,
                        OutputModes& modes) {
    if (!HasLink(data)) return false;
    bool learned = false;
    for (int i = 0; i < 4; ++i) {
        const size_t o = static_cast<size_t>(i);
        if (modes.mode[o]) continue;
        uint8_t mode = 0;
        const uint8_t r = ReadConfigByte(session, moduleAddress, OutputModeAddress(i), mode);
        // A link that fails one read fails the next: no point in waiting for each.
        if (r != 0) {
            modes.failure = session.ResultText(r);
            break;
        }
        modes.mode[o] = mode;
        modes.label[o] = OutputModeLabel(mode);
        learned = true;
    }
    return learned;
}

// A nonzero result with mode empty means that the read failed; with bytes set, that the write did.
// A refusal leaves result at 0, so the caller has to check refused as well.
SetOutputResult SetOutput(ModuleSession& session, uint8_t moduleAddress, int output,
                          const std::string& text) {
    SetOutputResult out;
    uint8_t mode = 0;
    if (const uint8_t r = ReadConfigByte(session, moduleAddress, OutputModeAddress(output), mode);
        r != 0) {
        out.result = r;
        return out;
    }
    out.mode = mode;
    out.bytes = EncodeOutputValue(text, *out.mode);
    if (!out.bytes) {
        out.refused = true;
        return out;
    }
    const auto& v = *out.bytes;
    out.result = session
                     .Exchange(moduleAddress, ModuleCommand{cmdWriteOutput,
                                                            static_cast<uint8_t>(output),
                                                            {0, v[0], v[1], v[2], v[3]}})
                     .result;
    return out;
}

}  // namespace OkamAOUT
