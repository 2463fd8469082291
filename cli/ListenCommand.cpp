// listen: the exchanges of another master on the line, heard without a byte sent; it opens
// the device itself, read-only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "base/Text.h"
#include "cli/Command.h"
#include "cli/TerminalText.h"
#include "connection/Pripojeni.h"
#include "link/ListenPort.h"
#include "live/LineDetect.h"
#include "live/ListenMonitor.h"
#include "live/Listener.h"
#include "live/Traffic.h"
#include "live/TrafficLog.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds to one decimal place as a number for JSON: 12.345 ms becomes 123.45, rounds to 123
// and gives 12.3.
double Ms(SteadyClock::duration d) {
    return std::round(std::chrono::duration<double, std::milli>(d).count() * 10) / 10;
}

// The same precision as Ms but as text for people, with the decimal place kept: 12 ms is formatted
// as "12.0 ms" before Decimal gets it.
std::string MsText(SteadyClock::duration d) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f ms", std::chrono::duration<double, std::milli>(d).count());
    return Decimal(b);
}

// Run settles the device and the line's settings, opens the log and the port, and then moves bytes
// from ListenPort into the Listener and takes noise and exchanges out of it for the log and the
// output. All of this happens in one loop on one thread, so the state needs no locking. The
// session in the Context is left alone.
class Listen : public Command {
public:
    const char* Name() const override { return "listen"; }
    const char* Help() const override {
        return Tr(
            "poslouchá provoz jiného řídicího systému na lince a dekóduje jeho výměny; na "
            "linku nic neposílá");
    }
    const char* Usage() const override {
        return Tr(
            "  listen [--duration S] [--wait MS] [--detect] [--log FILE]\n"
            "                                 poslouchá cizí provoz na lince (nic neposílá);\n"
            "                                 --device, --speed, --kind com|modbus, --parity\n");
    }
    // RunCommand therefore calls Run once, with no Connection and no loop over addresses.
    bool NeedsModule() const override { return false; }
    void AddOptions(CLI::App& sub) override {
        // The upper bound also keeps the conversion to clock ticks in Run within range: 1e7 s is
        // 1e16 ns, and a signed 64-bit count holds about 9.2e18.
        sub.add_option("--duration", duration_,
                       Tr("jak dlouho poslouchat v sekundách (výchozí do Ctrl+C)"))
            ->option_text("S")
            ->check(CLI::Range(0.0, 1e7))
            ->group(Tr(kCommandOptionGroup));
        sub.add_option("--wait", waitMs_,
                       Tr("jak dlouho po dotazu čekat na odpověď v ms (výchozí 500)"))
            ->option_text("MS")
            ->check(CLI::Range(1, 60000))
            ->group(Tr(kCommandOptionGroup));
        sub.add_option("--log", logPath_,
                       Tr("zapisuje každý řádek průběžně do souborů (FILE-RRRR-MM-DD.přípona, nebo "
                          "FILE-001.přípona… podle --log-rotate)"))
            ->option_text("FILE")
            ->group(Tr(kCommandOptionGroup));
        sub.add_option("--log-format", logFormat_,
                       Tr("formát záznamu: text nebo csv (výchozí podle přípony FILE)"))
            ->option_text("text|csv")
            ->check(CLI::IsMember({"text", "csv"}))
            ->group(Tr(kCommandOptionGroup));
        sub.add_option("--log-rotate", logRotate_,
                       Tr("nový soubor každý den (day, výchozí) nebo před překročením velikosti "
                          "(např. 500k, 10M)"))
            ->option_text("day|SIZE")
            ->check(
                [](const std::string& text) {
                    // CLI11 reads an empty string from a check as passed and any other as the
                    // error text. The size found here is dropped; Run parses the same text again
                    // with the same function, so the check and the use agree.
                    uint64_t bytes = 0;
                    return ParseLogRotation(text, &bytes)
                               ? std::string()
                               : Tr("čekám day nebo velikost aspoň 1024 bajtů (např. 500k, 10M)");
                },
                "day|SIZE")
            ->group(Tr(kCommandOptionGroup));
        sub.add_flag("--detect", detect_,
                     Tr("nejdřív zjistí rychlost, paritu a protokol linky (zkouší všechny)"))
            ->group(Tr(kCommandOptionGroup));
    }
    // Without --duration, listening ends only by Ctrl+C: that is its normal end.
    bool EndsOnStop() const override { return !duration_; }
    int Run(Context& c) override {
        const InterfaceKindInfo* kind = KindInfo(c.data.InterfaceType);
        if (kind == nullptr || kind->transport != KindTransport::Serial)
            return c.out.Fail(kExitUsage,
                              Tr("poslouchat lze jen na sériové lince (--kind com nebo modbus)"));
        // The device as a library would open it: the variable, the chosen one, the own rule.
        std::string device;
        // An unset variable gives null and leaves device empty, as does one set to nothing, so the
        // next source gets its turn.
        if (const std::string variable = DeviceVariable(c.data); !variable.empty())
            if (const char* value = std::getenv(variable.c_str())) device = value;
        if (device.empty()) device = ChosenDevice(c.data);
        // COM ports count from 1 and these devices from 0, so --port 1 is /dev/ttyS0. Serial kinds
        // without a COM port number have no such rule and need a device named.
        if (device.empty() && kind->parameter == KindParameter::ComPort)
            device = "/dev/ttyS" + std::to_string(c.data.ComPort - 1);
        if (device.empty())
            return c.out.Fail(kExitUsage, Tr("chybí sériové zařízení (--device PATH)"));

        // Not const, because --detect may change it below. Orbis starts with no parity; for
        // Modbus, driver code 1 is even and 2 is odd, and anything else, an unknown position
        // included, stays at none.
        bool modbus = kind->protocol == Protocol::ModbusRtu;
        ListenParity parity = ListenParity::None;
        if (modbus) {
            const ParityInfo* p = ParityAtPosition(c.data.Parity);
            if (p != nullptr && p->driverCode == 1) parity = ListenParity::Even;
            if (p != nullptr && p->driverCode == 2) parity = ListenParity::Odd;
        }
        // Protocol, rate and wait go to the Listener in this record, while parity is kept apart
        // and goes straight to port.Open.
        ListenSettings settings;
        settings.protocol = modbus ? ListenProtocol::Modbus : ListenProtocol::Orbis;
        settings.baud = c.data.BaudRate;
        settings.waitTime = std::chrono::milliseconds(waitMs_);
        // The log is opened first: a name it refuses ends the run before the line is touched.
        TrafficLog log;
        if (logPath_) {
            TrafficLogSettings ls;
            ls.path = *logPath_;
            // --log-format wins over the name. Otherwise the last four characters decide, with
            // case: "line.csv" is CSV and "line.CSV" is text. The size test has to come first,
            // since size() - 4 would wrap for a shorter name and compare would throw.
            const bool csv = logFormat_ ? *logFormat_ == "csv"
                                        : ls.path.size() >= 4 &&
                                              ls.path.compare(ls.path.size() - 4, 4, ".csv") == 0;
            ls.format = csv ? LogFormat::Csv : LogFormat::Text;
            // The result needs no test: the option's check has passed this text, or it is the
            // default.
            ParseLogRotation(logRotate_, &ls.maxBytes);
            if (log.Open(ls) != 0) return c.out.Fail(kExitUsage, log.Error());
        }

        if (detect_) {
            CatchStopSignals();
            DetectedLine line;
            std::string error;
            // The first callback lets Ctrl+C end the search between tries; the second reports each
            // combination of rate and parity as it is tried.
            const int code = DetectLine(
                device, DetectSettings{}, &line, &error, [] { return StopAsked(); },
                [&](const DetectStep& step) {
                    c.progress.Show(TrF("Zkouším {1} Bd, parita {2}…", step.baud,
                                        ListenParityText(step.parity)));
                });
            // Ends the progress display before any outcome below prints.
            c.progress.End();
            // A stop is no failure here. If --duration was given, RunCommand replaces this code
            // with the interrupted one; otherwise it stands.
            if (code == kDetectStopped) return kExitOk;
            if (code == kDetectNothing)
                return c.out.Fail(kExitFailure,
                                  TrF("Na {1} se při žádné rychlosti ani paritě neobjevily rámce s "
                                      "platným CRC: běží na lince provoz?",
                                      device));
            if (code != 0) return c.out.Fail(kExitFailure, error);
            const bool isModbus = line.protocol == ListenProtocol::Modbus;
            // From here the detected values replace those from the options. The port takes rate
            // and parity, the Listener protocol and rate, and the opening message modbus, so all
            // four have to change together.
            settings.protocol = line.protocol;
            settings.baud = line.baud;
            parity = line.parity;
            modbus = isModbus;
            // In JSON mode the run writes a sequence of documents, not one: detected, listening,
            // then noise and exchanges as they come, and statistics at the end. A reader tells
            // them apart by their keys.
            if (c.out.Json())
                c.out.Document({{"detected",
                                 {{"protocol", isModbus ? "modbus" : "orbis"},
                                  {"speed_Bd", line.baud},
                                  {"parity", ListenParityWord(line.parity)},
                                  {"frame_count", line.frames}}}},
                               false);
            else
                c.out.Line(TrF("Zjištěno: {1}, {2} Bd, parita {3}.",
                               isModbus ? "Modbus RTU" : "ORBIS-2", line.baud,
                               ListenParityText(line.parity)));
        }

        ListenPort port;
        if (port.Open(device, settings.baud, parity) != 0)
            return c.out.Fail(kExitFailure, port.ErrorText());
        // The first line says listening has begun: what comes on the line from now is heard.
        if (c.out.Json())
            c.out.Document({{"listening", device},
                            {"speed_Bd", settings.baud},
                            {"protocol", modbus ? "modbus" : "orbis"}},
                           false);
        else
            c.out.Line(ForStdout(
                TrF("Poslouchám na {1}, {2} Bd (Ctrl+C ukončí).", device, settings.baud)));

        Listener listener(settings);
        TrafficDecoder decoder;
        bool logFailed = false;
        // Does nothing without --log. The first failed write is reported once and sets logFailed;
        // the rest of that batch is still shown but not logged, and then the loop ends.
        auto logLine = [&](const TrafficLine& line) {
            if (!log.IsOpen() || logFailed) return;
            if (log.Write(line) != 0) {
                std::fprintf(stderr, "velta: %s\n", log.Error().c_str());
                logFailed = true;
            }
        };
        auto show = [&] {
            // Noise and exchanges come out in the order of their times.
            std::vector<ListenedNoise> noise = listener.TakeNoise();
            std::vector<ListenedExchange> exchanges = listener.TakeExchanges();
            // Merges the two lists, each in order of time. With noise at 5 and 9 and exchanges at
            // 5 and 7, the output is noise 5, exchange 5, exchange 7, noise 9: at equal times
            // noise goes first.
            size_t n = 0;
            for (const ListenedExchange& q : exchanges) {
                for (; n < noise.size() && noise[n].time <= q.time; ++n)
                    ShowNoise(c, noise[n], device, logLine);
                ShowExchange(c, decoder, q, settings.protocol, device, logLine);
            }
            // n goes on from the merge, so this shows just the noise later than the last exchange,
            // or all of it when there was no exchange.
            for (; n < noise.size(); ++n) ShowNoise(c, noise[n], device, logLine);
        };
        // Taken after detection and opening, so --duration counts listening alone. The steady
        // clock keeps a change of the system time from moving the end; without --duration the
        // largest time point lets the same comparison serve.
        const auto end =
            duration_ ? SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                 std::chrono::duration<double>(*duration_))
                      : SteadyClock::time_point::max();
        int code = kExitOk;
        while (!StopAsked() && !logFailed && SteadyClock::now() < end) {
            ListenChunk chunk;
            // The time-out comes from the Listener, so on a silent line the loop still gets round
            // to Advance and to the test for Ctrl+C.
            if (port.Read(&chunk, listener.ReadTimeoutMs(SteadyClock::now(), 20)) != 0) {
                std::fprintf(stderr, "velta: %s\n", port.ErrorText().c_str());
                code = kExitFailure;
                // Leaves the loop, not Run, so that what was heard before the error is still shown
                // and counted below.
                break;
            }
            if (!chunk.bytes.empty())
                listener.Feed(chunk.bytes.data(), chunk.bytes.size(), chunk.arrival, chunk.since);
            // Runs on every turn, with bytes or without, because time alone can settle an
            // exchange: a request nobody answers brings no further bytes.
            listener.Advance(SteadyClock::now());
            show();
        }
        // What the Listener still holds at the end comes out through the show below, and the
        // statistics are read last so that they cover it.
        listener.Finish();
        show();
        ShowStats(c, listener);
        // Read after the last show, which writes to the log too. A failed log counts even when the
        // loop itself ended well.
        return logFailed ? kExitFailure : code;
    }

private:
    using LogFn = std::function<void(const TrafficLine&)>;

    // Logs noise, then shows it: the log never lags behind the screen.
    static void ShowNoise(Context& c, const ListenedNoise& noise, const std::string& device,
                          const LogFn& log) {
        log(ListenNoiseLine(noise, device));
        if (c.out.Json())
            c.out.Document({{"noise", ListenHex(noise.bytes)}, {"byte_count", noise.bytes.size()}},
                           false);
        else
            c.out.Line(TrF("šum: {1}: {2}", Bytes(noise.bytes.size()), ListenHex(noise.bytes)));
    }

    static void ShowExchange(Context& c, TrafficDecoder& decoder, const ListenedExchange& q,
                             ListenProtocol protocol, const std::string& device, const LogFn& log) {
        // Log, text and JSON take their wording from this one line, so they agree on the request
        // and its meaning.
        const TrafficLine line = ListenExchangeLine(decoder, q, protocol, device);
        log(line);
        if (!c.out.Json()) {
            c.out.Line(ForStdout(TrafficText(line)));
            return;
        }
        // reply_ms is present in every exchange, as null when there is no reply time. The keys
        // reply, exception and damaged_reply are added below just when they have content, so a
        // reader must test for them.
        Json doc{{"time", JsonTime(ListenWallTime(q.time))},
                 {"address", q.Address()},
                 {"command", q.Command()},
                 {"result", ListenResultName(q.result)},
                 {"reply_ms", q.replyTime ? Json(Ms(*q.replyTime)) : Json(nullptr)},
                 {"request", line.request},
                 {"meaning", line.meaning}};
        if (!line.reply.empty()) doc["reply"] = line.reply;
        if (q.exception != 0) doc["exception"] = q.exception;
        if (!q.damaged.empty()) doc["damaged_reply"] = ListenHex(q.damaged);
        c.out.Document(doc, false);
    }

    static void ShowStats(Context& c, const Listener& listener) {
        if (c.out.Json()) {
            // An explicit array, so that a run which heard nothing gives an empty list and not
            // null.
            Json rows = Json::array();
            for (const auto& [address, s] : listener.Stats())
                rows.push_back({{"address", address},
                                {"requests", s.requests},
                                {"answers", s.answers},
                                {"missing", s.missing},
                                {"damaged", s.damaged},
                                {"mean_reply_ms", std::round(s.MeanReply().count() * 10) / 10},
                                {"worst_reply_ms", Ms(s.replyWorst)}});
            c.out.Document({{"statistics", rows}, {"noise_byte_count", listener.NoiseBytes()}},
                           false);
            return;
        }
        // The headings go in as the first row, so Table lays them out together with the numbers.
        // When nothing was heard, they are the only row.
        std::vector<std::vector<std::string>> rows = {{Tr("adresa"), Tr("dotazy"), Tr("odpovědi"),
                                                       Tr("bez odpovědi"), Tr("poškozené"),
                                                       Tr("průměr"), Tr("nejdéle")}};
        // MsText takes clock ticks, so the mean is cast to them first; what the cast cuts off is
        // less than one tick.
        for (const auto& [address, s] : listener.Stats())
            rows.push_back(
                {std::to_string(address), std::to_string(s.requests), std::to_string(s.answers),
                 std::to_string(s.missing), std::to_string(s.damaged),
                 MsText(std::chrono::duration_cast<SteadyClock::duration>(s.MeanReply())),
                 MsText(s.replyWorst)});
        c.out.Line(Tr("Statistika:"));
        for (const std::string& row : Table(rows)) c.out.Line("  " + row);
        c.out.Line(TrF("Šum: {1}.", Bytes(listener.NoiseBytes())));
    }

    // Empty without --duration, which decides two things: Run sets no end time, and EndsOnStop
    // makes Ctrl+C the normal end.
    std::optional<double> duration_;
    int waitMs_ = 500;
    bool detect_ = false;
    std::optional<std::string> logPath_;
    // Empty means that the ending of the log's name chooses the format.
    std::optional<std::string> logFormat_;
    std::string logRotate_ = "day";
};

}  // namespace

// Listen is local to this file, so other code, such as MakeCommands, gets one through this
// function and knows it just as a Command.
std::unique_ptr<Command> ListenCommand() { return std::make_unique<Listen>(); }
