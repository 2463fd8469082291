/*
 * Translates the four outputs' settings between a ModuleConfig and single bytes in the module's
 * configuration memory, and moves those bytes over a session. Reading and writing go output by
 * output, report progress to a StatusSink and end at the first failure. The plain and the
 * confirming write share WriteFields; the confirming one follows a failed write with a full read,
 * so that its caller learns what the module holds. TakeEntries turns window entries into a record
 * without touching the module.
 */
#include "config/NastavAOUT.h"

#include <cstdlib>
#include <iterator>

#include "base/Text.h"
#include "link/ConfigMemory.h"
#include "link/RBxxx.h"

// The mask keeps bits 0-1 and 4-5 and drops the rest. Range 1 with format 2 gives 32 + 1 = 0x21,
// which DecodeOutputMode splits back into 1 and 2.
uint8_t EncodeOutputMode(uint8_t range, uint8_t format) {
    return static_cast<uint8_t>(((format << 4) + range) & 0x33);
}

void DecodeOutputMode(uint8_t mode, uint8_t& range, uint8_t& format) {
    range = mode & 3;
    format = (mode >> 4) & 3;
}

// For -500 the magnitude is 500 = 0x01F4, so the bytes are 0xF4, 0x01, 0x80, 0. Two bytes hold
// magnitudes up to 65535; the -10000..10000 that TakeEntries accepts fits.
std::array<uint8_t, 4> EncodeInitialValue(int32_t millivolts) {
    // Widened to 64 bits first, because the absolute value of the lowest int32_t does not fit in
    // 32 bits.
    const auto magnitude = static_cast<uint16_t>(std::abs(static_cast<int64_t>(millivolts)));
    return {static_cast<uint8_t>(magnitude & 0xFF), static_cast<uint8_t>(magnitude >> 8),
            static_cast<uint8_t>(millivolts < 0 ? 0x80 : 0), 0};
}

// Undoes EncodeInitialValue: 0xF4, 0x01, 0x80 give 1 * 256 + 244 = 500, then -500. A set sign bit
// with zero magnitude gives plain 0.
int32_t DecodeInitialValue(uint8_t low, uint8_t high, uint8_t sign) {
    const int32_t magnitude = high * 256 + low;
    return (sign & 0x80) ? -magnitude : magnitude;
}

// Both limits are accepted. On false, value keeps what it held before the call.
bool ParseIntInRange(const std::string& text, int32_t lo, int32_t hi, int32_t& value) {
    const auto v = ParseInteger(text);
    if (!v || *v < lo || *v > hi) return false;
    value = *v;
    return true;
}

namespace NastavAOUT {

namespace {

// Shows the failure with a leading space, as the other status texts here have; the returned Result
// carries the text without it.
Result Fail(ModuleSession& session, uint8_t code, StatusSink& sink) {
    Result r = Result::Failure(code, session.ResultText(code));
    sink.Status(" " + r.text);
    return r;
}

}  // namespace

Result ReadOutputConfiguration(ModuleSession& session, const TData& data, ModuleConfig& record,
                               StatusSink& sink) {
    if (!HasLink(data)) return NoLinkResult();
    // Filled by the read lambda when a byte fails, so the loop below can chain reads with || and
    // return this one result.
    Result failed;
    sink.Status(Tr(" Probíhá čtení konfigurace z modulu (0 %)"));
    int n = 0;
    auto read = [&](uint16_t address, uint8_t& value) {
        if (uint8_t r = ReadConfigByte(session, address, value); r != 0) {
            failed = Fail(session, r, sink);
            return false;
        }
        ++n;
        // Integer division over the sixteen reads: the first byte shows 6 %, the eighth 50 %, the
        // last 100 %.
        sink.Status(
            TrF(" Probíhá čtení konfigurace z modulu ({1} %)", std::to_string(n * 100 / 16)));
        return true;
    };
    // An initial value is stored only once its three bytes have arrived, so a failure between them
    // leaves that output's old value whole rather than mixed. Outputs already finished keep their
    // new values.
    for (int i = 0; i < 4; ++i) {
        uint8_t low = 0, high = 0, sign = 0, mode = 0;
        if (!read(InitialValueAddress(i, 0), low) || !read(InitialValueAddress(i, 1), high) ||
            !read(InitialValueAddress(i, 2), sign))
            return failed;
        record.InitialValue[i] = DecodeInitialValue(low, high, sign);
        if (!read(OutputModeAddress(i), mode)) return failed;
        DecodeOutputMode(mode, record.Range[i], record.Format[i]);
    }
    sink.Status(Tr(" Konfigurace přečtena."));
    return Result::Success();
}

namespace {

Result WriteFields(ModuleSession& session, const TData& data, const ModuleConfig& record,
                   StatusSink& sink, std::string* failedField);

}  // namespace

Result WriteOutputConfiguration(ModuleSession& session, const TData& data,
                                const ModuleConfig& record, StatusSink& sink) {
    return WriteFields(session, data, record, sink, nullptr);
}

// On success, or without a link, field and note stay empty and readBack stays false. Only a
// failure with a link present leads to the read.
WriteOutcome WriteOutputConfigurationAndConfirm(ModuleSession& session, const TData& data,
                                                const ModuleConfig& record, StatusSink& sink) {
    WriteOutcome out;
    // Starting from the caller's record keeps the fields that the read does not fill.
    out.module = record;
    out.result = WriteFields(session, data, record, sink, &out.field);
    if (out.result.Ok() || !HasLink(data)) return out;
    SilentSink quiet;
    // The read can fail too, leaving module partly updated; readBack tells the caller whether to
    // use it.
    const Result read = ReadOutputConfiguration(session, data, out.module, quiet);
    out.readBack = read.Ok();
    out.note = TrF("Nezapsáno: {1}. {2}", out.field,
                   (out.readBack ? Tr("Okno ukazuje hodnoty přečtené z modulu.")
                                 : TrF("Hodnoty v modulu nelze přečíst: {1}", read.text)));
    return out;
}

namespace {

Result WriteFields(ModuleSession& session, const TData& data, const ModuleConfig& record,
                   StatusSink& sink, std::string* failedField) {
    if (!HasLink(data)) return NoLinkResult();
    sink.Status(Tr(" Probíhá zápis konfigurace do modulu (0 %)"));
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        const auto value = EncodeInitialValue(record.InitialValue[i]);
        // Four bytes of the initial value, then the mode byte. The failure text below relies on
        // this order: k below 4 names the initial value, k equal to 4 the range and format.
        const std::pair<uint16_t, uint8_t> writes[5] = {
            {InitialValueAddress(i, 0), value[0]},
            {InitialValueAddress(i, 1), value[1]},
            {InitialValueAddress(i, 2), value[2]},
            {InitialValueAddress(i, 3), 0},
            {OutputModeAddress(i), EncodeOutputMode(record.Range[i], record.Format[i])}};
        for (size_t k = 0; k < std::size(writes); ++k) {
            const auto& [address, byte] = writes[k];
            const Result r =
                WriteVerifiedByte(session, address, byte, ReadBack::Echo, Tr(kWriteMismatchText));
            // Bytes written before the failure are not rolled back, so the module can then hold a
            // mix of old and new settings.
            if (!r.Ok()) {
                sink.Status(" " + r.text);
                // Null when the caller does not want the field's name, as from
                // WriteOutputConfiguration.
                if (failedField)
                    *failedField =
                        "AOUT" + std::to_string(i) +
                        (k < 4 ? Tr(", počáteční hodnota") : Tr(", rozsah a formát dat"));
                return r;
            }
            ++n;
            sink.Status(
                TrF(" Probíhá zápis konfigurace do modulu ({1} %)", std::to_string(n * 100 / 20)));
        }
    }
    sink.Status(Tr(" Konfigurace zapsána."));
    return Result::Success();
}

}  // namespace

// Checks all four texts before it copies the list positions: a rejected text leaves every range
// and format in record unchanged, while initial values accepted before it stay stored.
bool TakeEntries(const std::array<std::string, 4>& initialValues, const std::array<int, 4>& ranges,
                 const std::array<int, 4>& formats, ModuleConfig& record, StatusSink& sink) {
    for (int i = 0; i < 4; ++i) {
        int32_t value = 0;
        if (!ParseIntInRange(initialValues[i], -10000, 10000, value)) {
            sink.Status(Tr(kInitialValueText));
            return false;
        }
        record.InitialValue[i] = value;
    }
    for (int i = 0; i < 4; ++i) {
        record.Range[i] = static_cast<uint8_t>(ranges[i]);
        record.Format[i] = static_cast<uint8_t>(formats[i]);
    }
    // Replaces an earlier complaint in the status text once the entries are accepted.
    sink.Status(" ");
    return true;
}

}  // namespace NastavAOUT
