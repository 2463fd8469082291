// output: one output's range, data format and power-up value, written and verified as the
// output dialog writes them.
#include <array>

#include "base/Text.h"
#include "cli/Command.h"
#include "config/NastavAOUT.h"
#include "link/ConfigMap.h"
#include "link/ConfigMemory.h"

namespace {

// A word's position in these two tables is the number that EncodeOutputMode takes and
// DecodeOutputMode gives back, so reordering the words would change what is written to the module.
constexpr const auto& kRanges = kProfileRangeWords;
constexpr const auto& kFormats = kProfileFormatWords;

// Changes only what the options name on one output. The options are kept as text; Check refuses
// bad ones before any exchange with the module and sets index_, which Run relies on. Run then
// reads the current bytes, merges the new values into them, writes what is needed and reports the
// result.
class OutputConfig : public Command {
public:
    const char* Name() const override { return "output"; }
    const char* Help() const override {
        return Tr(
            "nastaví rozsah, formát dat a počáteční hodnotu jednoho výstupu a ověří je čtením");
    }
    const char* Usage() const override {
        return Tr(
            "  output I [--range R] [--format F] [--initial VALUE]\n"
            "                                 rozsah, formát a počáteční hodnota výstupu "
            "AOUTI\n");
    }
    void AddOptions(CLI::App& sub) override {
        sub.add_option("I", output_, Tr("výstup 0 až 3 (nebo AOUT0 až AOUT3)"))
            ->required()
            ->type_name("");
        // Registers an option that stores its text in the given member. The member stays empty
        // when the option is absent, which is how Check and Run tell "leave it" from a value. The
        // stored callback refers to the member itself, so this command has to live until parsing
        // is done.
        auto text = [&sub](const char* name, std::optional<std::string>& target, const char* value,
                           const char* help) {
            sub.add_option_function<std::string>(
                   name, [&target](const std::string& v) { target = v; }, help)
                ->option_text(value)
                ->group(Tr(kCommandOptionGroup));
        };
        text("--range", range_, "R", Tr("rozsah: +/-10V, 0-10V, +/-5V nebo 0-5V"));
        text("--format", format_, "F", Tr("formát dat: bin, integer, real nebo percent"));
        text("--initial", initial_, "VALUE",
             Tr("počáteční hodnota po zapnutí v mV, -10000 až 10000 (zápornou jako "
                "--initial=-1500)"));
    }
    int Check(const Output& out) override {
        std::string t = output_;
        constexpr std::array<const char*, 4> kOutputs = {"AOUT0", "AOUT1", "AOUT2", "AOUT3"};
        // A full name is cut to its last digit, "AOUT2" to "2", so both spellings go through the
        // same range check below.
        if (ProfileWordIndex(kOutputs, t) >= 0) t = t.substr(t.size() - 1);
        const auto n = Number(t, 0, 3);
        if (!n)
            return out.Fail(kExitUsage,
                            TrF("výstup {1} musí být 0 až 3 (AOUT0 až AOUT3)", output_));
        index_ = static_cast<int>(*n);
        // Without any of the three there would be nothing to change, so it counts as wrong usage.
        if (!range_ && !format_ && !initial_)
            return out.Fail(kExitUsage,
                            Tr("zadejte aspoň jednu z voleb --range, --format, --initial"));
        if (range_ && ProfileWordIndex(kRanges, *range_) < 0)
            return out.Fail(
                kExitUsage,
                TrF("rozsah --range {1} musí být +/-10V, 0-10V, +/-5V nebo 0-5V", *range_));
        if (format_ && ProfileWordIndex(kFormats, *format_) < 0)
            return out.Fail(
                kExitUsage,
                TrF("formát --format {1} musí být bin, integer, real nebo percent", *format_));
        // The parsed number is dropped here, as only its validity matters; Run parses the same
        // text again.
        int32_t value = 0;
        if (initial_ && !ParseIntInRange(*initial_, -10000, 10000, value))
            return out.Fail(
                kExitUsage,
                TrF("počáteční hodnota --initial {1} musí být celé číslo -10000 až 10000 mV",
                    *initial_));
        return kExitOk;
    }
    int Run(Context& c) override {
        const std::string name = "AOUT" + std::to_string(index_);
        // The failures below pass this document on, so their JSON names the module and the output
        // too.
        Json doc{{"address", c.data.ModuleAddress}, {"output", name}};
        // What the output holds now: the bytes not asked for stay as they are.
        std::array<uint8_t, 3> held{};
        // Both the value and the mode are read whatever the options are, because the report at the
        // end gives all three settings. A read that fails ends the run before anything is written.
        uint8_t mode = 0;
        for (int k = 0; k < 3; ++k)
            if (const uint8_t r = ReadConfigByte(c.session, InitialValueAddress(index_, k),
                                                 held[static_cast<size_t>(k)]);
                r != 0)
                return c.out.Fail(kExitFailure,
                                  TrF("čtení {1}: {2}", name, c.session.ResultText(r)), doc);
        if (const uint8_t r = ReadConfigByte(c.session, OutputModeAddress(index_), mode); r != 0)
            return c.out.Fail(kExitFailure, TrF("čtení {1}: {2}", name, c.session.ResultText(r)),
                              doc);
        uint8_t range = 0, format = 0;
        // Range and format share one byte, so the one not asked for has to come from the byte just
        // read; with --range alone the old format is encoded again unchanged.
        DecodeOutputMode(mode, range, format);
        if (range_) range = static_cast<uint8_t>(ProfileWordIndex(kRanges, *range_));
        if (format_) format = static_cast<uint8_t>(ProfileWordIndex(kFormats, *format_));
        int32_t initial = DecodeInitialValue(held[0], held[1], held[2]);
        // The result needs no test, since Check has accepted this text with the same limits.
        if (initial_) ParseIntInRange(*initial_, -10000, 10000, initial);

        // The power-up value's bytes as the dialog writes them (with the fourth one, 0), then
        // the mode byte; a field is written whole, and Ctrl+C is looked at only between them.
        std::vector<std::pair<uint16_t, uint8_t>> valueBytes, modeBytes;
        // With --initial its four bytes are written even if the output already holds that value;
        // the mode byte below is written only when it differs. So --initial with a changed range
        // writes 5 bytes, and --range naming the current range writes none.
        if (initial_) {
            const auto bytes = EncodeInitialValue(initial);
            for (int k = 0; k < 4; ++k)
                valueBytes.push_back(
                    {InitialValueAddress(index_, k), bytes[static_cast<size_t>(k)]});
        }
        const uint8_t newMode = EncodeOutputMode(range, format);
        if ((range_ || format_) && newMode != mode)
            modeBytes.push_back({OutputModeAddress(index_), newMode});
        Json written = Json::array();
        int bytes = 0;
        // The value goes first and the mode second; a field with no bytes to write is skipped and
        // isn't listed as written.
        for (const auto& [field, writes] : {std::pair{std::string("initial_value_mV"), valueBytes},
                                            std::pair{std::string("mode"), modeBytes}}) {
            if (writes.empty()) continue;
            // This is also looked at before the first field, so a stop that came during the reads
            // ends the run with nothing written and an empty list.
            if (StopAsked()) {
                doc["interrupted"] = true;
                doc["fields_written"] = written;
                return c.out.Fail(InterruptedExitCode(),
                                  TrF("zápis {1} {2} mezi položkami", name, InterruptedText()),
                                  doc);
            }
            // The first byte that fails ends the run. Bytes written before it stay in the module,
            // but "fields_written" lists only the fields completed earlier, not the one cut short.
            for (const auto& [address, byte] : writes) {
                const Result r = WriteVerifiedByte(c.session, address, byte, ReadBack::Echo,
                                                   Tr(kWriteMismatchText));
                if (!r.Ok()) {
                    doc["fields_written"] = written;
                    return c.out.Fail(
                        r.kind == Result::Kind::Mismatch ? kExitMismatch : kExitFailure,
                        TrF("{1} (bajt {2}): {3}", name, address, r.text), doc);
                }
                ++bytes;
            }
            // The mode byte holds the range and the format.
            const std::string at = "outputs[" + std::to_string(index_) + "].";
            // Both names are listed even if only one of the two options was given, as the whole
            // byte was written.
            if (field == "mode") {
                written.push_back(at + "range");
                written.push_back(at + "format");
            } else {
                written.push_back(at + field);
            }
        }
        // Reached only after each write has succeeded, so the merged values stand for what the
        // output now holds and aren't read again.
        doc["range"] = kRanges[range];
        doc["format"] = kFormats[format];
        doc["initial_value_mV"] = initial;
        doc["written"] = bytes;
        doc["fields_written"] = written;
        if (c.out.Json()) {
            c.out.Document(doc);
            return kExitOk;
        }
        const std::string what =
            TrF("{1}, {2}, počáteční hodnota {3} mV", kRanges[range], kFormats[format], initial);
        // No bytes means that --initial wasn't given and the mode byte already had the requested
        // range and format.
        if (bytes == 0)
            c.out.Line(TrF("{1} už má {2}; nic se nezapsalo.", name, what));
        else
            c.out.Line(TrF("{1}: {2}; zapsáno {3}, ověřeno čtením.", name, what,
                           Bytes(static_cast<size_t>(bytes))));
        return kExitOk;
    }

private:
    std::string output_;
    std::optional<std::string> range_, format_, initial_;
    // Valid only after Check has accepted output_; the addresses in Run are worked out from it.
    int index_ = 0;
};

}  // namespace

std::unique_ptr<Command> OutputCommand() { return std::make_unique<OutputConfig>(); }
