#include "live/OkamAOUT.h"

#include "link/ConfigMap.h"
#include "link/ConfigMemory.h"
#include "link/RBxxx.h"

namespace OkamAOUT {

OutputModes ReadOutputModes(ModuleSession& session, const TData& data, uint8_t moduleAddress) {
    OutputModes modes;
    for (int i = 0; i < 4; ++i) {
        // Without a handle nothing is sent and every read counts as failed.
        if (data.LinkHandle == 0) {
            modes.label[i] = "???";
            continue;
        }
        if (uint8_t mode = 0;
            ReadConfigByte(session, moduleAddress, OutputModeAddress(i), mode) == 0)
            modes.mode[i] = mode;
        modes.label[i] = modes.mode[i] ? OutputModeLabel(*modes.mode[i]) : "???";
    }
    return modes;
}

Result WriteOutputs(ModuleSession& session, const TData& data, uint8_t moduleAddress,
                    const ModeBytes& modes, const std::array<std::string, 4>& texts,
                    StatusSink& sink, int* refusedOutput) {
    if (refusedOutput) *refusedOutput = -1;
    if (!HasLink(data)) {
        sink.Status(kNoLinkText);
        return NoLinkResult();
    }
    std::array<std::array<uint8_t, 4>, 4> values{};
    for (int i = 0; i < 4; ++i) {
        auto encoded = modes[i] ? EncodeOutputValue(texts[i], *modes[i]) : std::nullopt;
        if (!encoded) {
            if (refusedOutput) *refusedOutput = i;
            sink.Status(" Chyba zadané hodnoty.");
            return Result::Refusal("Chyba zadané hodnoty.");
        }
        values[i] = *encoded;
    }
    sink.Status(" Probíhá komunikace");
    for (int i = 0; i < 4; ++i) {
        const auto& v = values[i];
        const ModuleCommand write{
            cmdWriteOutput, static_cast<uint8_t>(i), {0, v[0], v[1], v[2], v[3]}};
        const uint8_t result = session.Exchange(moduleAddress, write).result;
        if (result != 0) {
            Result r = Result::Failure(result, session.ResultText(result));
            sink.Status(" " + r.text);
            return r;
        }
    }
    sink.Status(" Hodnota zapsána");
    return Result::Success();
}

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
        if (r != 0) break;
        modes.mode[o] = mode;
        modes.label[o] = OutputModeLabel(mode);
        learned = true;
    }
    return learned;
}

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
