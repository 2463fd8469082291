// calibrate: the outputs against a measuring instrument, with a record and a certificate.

#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

#include "base/Text.h"
#include "cli/Command.h"
#include "cli/Connection.h"
#include "config/Certificate.h"
#include "config/MeterCalibration.h"
#include "meter/ChannelMap.h"
#include "meter/MeterResult.h"
#include "meter/MeterTarget.h"
#include "platform/File.h"

namespace {

// "0,2" -> {0, 2}; each 0..3, none twice.
std::optional<std::vector<int>> OutputsOf(const std::string& text) {
    // Walks the text piece by piece, with at marking where the next piece starts. For "0,2" the
    // first comma is at 1 and gives 0; the next search finds none, so comma becomes the size 3 and
    // gives 2, and at = 4 ends the loop.
    std::vector<int> outputs;
    size_t at = 0;
    // The test is <= and not <, so a trailing comma is not dropped silently: "0," leaves at = 2,
    // equal to the size, and the empty piece after the comma still goes to Number.
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const auto n = Number(text.substr(at, comma - at), 0, 3);
        if (!n) return std::nullopt;
        // A linear search is enough here, because a list without repeats from 0..3 holds at most
        // four entries.
        for (int o : outputs)
            if (o == *n) return std::nullopt;
        outputs.push_back(static_cast<int>(*n));
        at = comma + 1;
    }
    return outputs;
}

std::optional<double> DecimalOf(const std::string& text) {
    double v = 0;
    if (!ParseDecimal(text, v)) return std::nullopt;
    return v;
}

// A line typed on the terminal after a prompt on standard error; nothing at the end of input.
std::optional<std::string> AskLine(const std::string& prompt) {
    // The prompt is passed as an argument and not as the format, so a percent sign in translated
    // text is printed as it stands. The flush matters because prompts do not end with a newline.
    std::fprintf(stderr, "%s", prompt.c_str());
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
}

// Signed number with a fixed count of decimals, e.g. 1.25 with 4 places is formatted as "+1.2500"
// and then handed to Decimal. Also used for the error in millivolts, so no unit is added here.
std::string Volts(double v, int places) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.*f", places, v);
    return Decimal(text);
}

// Runs in three steps that must keep their order: AddOptions binds the raw option texts to string
// members, Check turns them into target_, channelMap_ and options_, and Run works from those
// parsed members. An empty string stands for an option that was not given.
class Calibrate : public Command {
public:
    const char* Name() const override { return "calibrate"; }
    const char* Help() const override {
        return Tr(
            "kalibrace a ověření výstupů měřidlem: body před kalibrací, seřízení, body po "
            "kalibraci, záznam a kalibrační list");
    }
    const char* Usage() const override {
        return Tr(
            "  calibrate --meter tcp:HOST[:PORT]|usbtmc:DEV|serial:DEV[:BAUD]|manual\n"
            "       [--channels 101,102,103,104] [--outputs 0,1,2,3] [--verify-only]\n"
            "       [--tolerance PERCENT] [--points 5] [--settle MS] [--operator NAME]\n"
            "       [--certificate FILE.pdf] [--record FILE.json]\n"
            "                                 kalibruje výstupy měřidlem, vydá kalibrační "
            "list\n");
    }
    void AddOptions(CLI::App& sub) override {
        // Binds by reference, so the target strings have to live until parsing is over; they are
        // members for that reason. The option is returned so that a caller can chain further
        // settings, as --meter does with required().
        auto option = [&sub](const char* name, std::string& target, const char* text,
                             const char* help) {
            return sub.add_option(name, target, help)
                ->option_text(text)
                ->group(Tr(kCommandOptionGroup));
        };
        option("--meter", meter_, "TARGET",
               Tr("měřidlo: tcp:HOST[:PORT] (SCPI, port 5025), usbtmc:/dev/usbtmc0, "
                  "serial:DEVICE[:BAUD], nebo manual (hodnoty zadává obsluha)"))
            ->required();
        option("--channels", channels_, "101,102,103,104",
               Tr("kanály přepínače měřidla pro AOUT0 až AOUT3; bez nich obsluha přepojuje hroty"));
        option("--outputs", outputs_, "0,1,2,3", Tr("výstupy ke kalibraci (výchozí všechny)"));
        sub.add_flag("--verify-only", verifyOnly_, Tr("jen ověří; do modulu nic nezapíše"))
            ->group(Tr(kCommandOptionGroup));
        option("--tolerance", tolerance_, "PERCENT", Tr("tolerance v % rozsahu (výchozí 0,05)"));
        option("--points", points_, "N", Tr("počet bodů ověření 2 až 21 (výchozí 5)"));
        option("--settle", settle_, "MS", Tr("čekání po změně výstupu v ms (výchozí 200)"));
        option("--operator", operator_, "NAME", Tr("jméno obsluhy do záznamu"));
        option("--note", note_, "TEXT", Tr("poznámka do záznamu"));
        option("--certificate", certificate_, "FILE.pdf", Tr("uloží kalibrační list (PDF)"));
        option("--record", record_, "FILE.json", Tr("uloží záznam kalibrace (JSON)"));
    }
    // Stops at the first bad value with the usage exit code. Optional values left out are skipped,
    // so options_ keeps its own defaults for them.
    int Check(const Output& out) override {
        std::string error;
        if (!meter::ParseMeterTarget(meter_, target_, error)) return out.Fail(kExitUsage, error);
        if (!meter::ParseChannelMap(channels_, channelMap_, error))
            return out.Fail(kExitUsage, error);
        if (!outputs_.empty()) {
            const auto outputs = OutputsOf(outputs_);
            if (!outputs)
                return out.Fail(
                    kExitUsage,
                    TrF("výstupy --outputs {1} mají být 0 až 3 oddělené čárkou, každý jednou",
                        outputs_));
            options_.outputs = *outputs;
        }
        if (!tolerance_.empty()) {
            const auto t = DecimalOf(tolerance_);
            // The lower bound is exclusive and the upper inclusive: 0 is refused, 10 is accepted.
            if (!t || *t <= 0 || *t > 10)
                return out.Fail(kExitUsage,
                                TrF("tolerance --tolerance {1} má být 0 až 10 %", tolerance_));
            options_.tolerancePercent = *t;
        }
        if (!points_.empty()) {
            const auto n = Number(points_, 2, 21);
            if (!n) return out.Fail(kExitUsage, Tr("počet bodů --points má být 2 až 21"));
            options_.points = static_cast<int>(*n);
        }
        if (!settle_.empty()) {
            const auto n = Number(settle_, 0, 60000);
            if (!n) return out.Fail(kExitUsage, Tr("čekání --settle má být 0 až 60000 ms"));
            options_.settle.settle = std::chrono::milliseconds(*n);
        }
        // Prompts need a person at a terminal: typed readings always, moved leads from the
        // second output on.
        const bool terminal = velta::platform::StandardInputIsTerminal();
        const bool manual = target_.kind == meter::MeterKind::Manual;
        if (manual && !terminal)
            return out.Fail(kExitUsage,
                            Tr("ruční zadávání hodnot (--meter manual) potřebuje terminál"));
        // Needs the parsed output list, so it has to come after --outputs is handled. Without a
        // terminal and a channel map, "--outputs 2" passes and "--outputs 0,2" is refused.
        if (!manual && channelMap_.Empty() && !terminal && options_.outputs.size() > 1)
            return out.Fail(kExitUsage,
                            Tr("bez --channels a bez terminálu lze kalibrovat jen jeden výstup "
                               "(--outputs N): hroty nemá kdo přepojit"));
        options_.verifyOnly = verifyOnly_;
        options_.operatorName = operator_;
        options_.note = note_;
        // The text as typed goes into the options; the parsed channelMap_ goes to the instrument
        // in Run.
        options_.channels = channels_;
        return kExitOk;
    }
    int Run(Context& c) override {
        meter::InstrumentOptions instrumentOptions;
        instrumentOptions.scpi.channels = channelMap_;
        const bool terminal = velta::platform::StandardInputIsTerminal();
        // Counts moveLeads calls when there is no terminal: the first one succeeds, a second one
        // stops the run, since nobody can move the leads.
        int asked = 0;
        instrumentOptions.scpi.moveLeads = [terminal, &asked](int output) {
            // Without a terminal the one output is already on the leads.
            if (!terminal)
                return asked++ == 0 ? static_cast<int>(meOk) : static_cast<int>(meStopped);
            const auto line = AskLine(
                TrF("Připojte měřidlo na výstup AOUT{1} a stiskněte Enter (q ukončí): ", output));
            // End of input counts as a stop, the same as a typed q.
            return line && *line != "q" ? static_cast<int>(meOk) : static_cast<int>(meStopped);
        };
        // Asks again until a number parses, so volts is set by a successful ParseDecimal whenever
        // meOk is returned.
        instrumentOptions.askReading = [](int output, double& volts) {
            for (;;) {
                const auto line = AskLine(TrF("Napětí na AOUT{1} ve V (q ukončí): ", output));
                if (!line || *line == "q") return static_cast<int>(meStopped);
                if (ParseDecimal(*line, volts)) return static_cast<int>(meOk);
                std::fputs(Tr("Neplatné číslo.\n"), stderr);
            }
        };
        std::string error;
        const CalibratedModule module = CalibratedModuleOf(c.data);
        std::atomic<bool> stop{false};
        // Ctrl+C reaches the run between points through the stop flag.
        std::atomic<bool> done{false};
        // Polls every 50 ms and uses locals of Run by reference, so it must be joined before they
        // go out of scope.
        std::thread watcher([&] {
            while (!done) {
                if (StopAsked()) stop = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        CalibrationRecord record;
        const bool human = !c.out.Json();
        const int result = CalibrateWithMeter(
            c.session, target_, instrumentOptions, module, options_, record, error, &stop,
            [&c, human, verifyOnly = options_.verifyOnly](const CalibrationProgress& p) {
                // JSON mode prints no progress lines, which keeps the output to the one document;
                // progress reports without a point are skipped too.
                if (!human || !p.point) return;
                const CalibrationPoint& q = *p.point;
                c.out.Line(TrF("AOUT{1}  {2}  {3} V  změřeno {4} V  chyba {5} mV  {6}", p.output,
                               CalibrationPassName(p.stage, verifyOnly), Volts(q.setV, 4),
                               Volts(q.measuredV, 4), Volts(q.errorMv, 3),
                               q.pass ? Tr("vyhovuje") : Tr("nevyhovuje")));
            });
        // Must be set before the join, because the watcher loop ends on nothing else. The join
        // then waits about one 50 ms sleep at most.
        done = true;
        watcher.join();

        std::string fileError;
        // Done before the result is examined, so a stopped or failed run that already has a record
        // number still leaves its files. A file that cannot be written gives a warning and does
        // not change the exit code.
        if (!record.number.empty()) {
            if (!certificate_.empty() && WriteCertificate(record, certificate_, fileError) != 0)
                c.out.Warn(fileError);
            if (!record_.empty() && SaveCalibrationRecord(record, record_, fileError) != 0)
                c.out.Warn(fileError);
        }
        if (c.out.Json() && !record.number.empty())
            c.out.Document(Json::parse(CalibrationRecordToJson(record)));
        switch (result) {
            case mcOk:
                break;
            case mcStopped:
                // A Ctrl+C stop gets the interrupted exit code, while a q typed at a prompt ends
                // as an ordinary failure.
                return c.out.Fail(StopAsked() ? InterruptedExitCode() : kExitFailure,
                                  error.empty() ? Tr(kCalibrationStoppedText) : error);
            case mcBadOptions:
                return c.out.Fail(kExitUsage, error);
            default:
                return c.out.Fail(kExitFailure, error);
        }
        if (!c.out.Json())
            c.out.Line(
                record.pass
                    ? TrF("Všechny výstupy jsou v toleranci (kalibrační list {1}).", record.number)
                    : TrF("Některý výstup není v toleranci (kalibrační list {1}).", record.number));
        // A finished run with an output out of tolerance has its own exit code, so scripts can
        // tell it from a run that failed.
        return record.pass ? kExitOk : kExitMismatch;
    }

private:
    // Option texts as typed, filled by the parser through the references given in AddOptions.
    std::string meter_, channels_, outputs_, tolerance_, points_, settle_, operator_, note_,
        certificate_, record_;
    bool verifyOnly_ = false;
    meter::MeterTarget target_;
    meter::ChannelMap channelMap_;
    MeterCalibrationOptions options_;
};

}  // namespace

// The class is local to this source, so callers reach it through the Command interface alone.
std::unique_ptr<Command> CalibrateCommand() { return std::make_unique<Calibrate>(); }
