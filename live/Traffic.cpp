/*
 * Turns recorded module exchanges into readable lines, formats those lines as plain text or CSV,
 * and keeps a bounded list of them. Decode fills a line from one record and leaves the explanation
 * to Meaning, which branches on the command. Meaning also learns the output modes from
 * configuration traffic, so records have to be decoded in the order they happened, or an output
 * write is explained with an outdated mode. The history owns its lines and hands out pointers to
 * them, which end when a line is dropped or the history is cleared.
 */
#include "live/Traffic.h"

#include <cstdio>
#include <ctime>

#include "base/Dekl.h"
#include "base/Sheet.h"
#include "base/Text.h"
#include "link/ConfigMap.h"
#include "link/OutputValue.h"
#include "link/RBxxx.h"
#include "link/StatusBits.h"
#include "platform/Time.h"

namespace {

std::string Hex(const uint8_t* bytes, size_t n) {
    std::string out;
    // Room for the longest piece: a space, two hex digits and the terminating zero.
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        out += b;
    }
    return out;
}

// A decimal number with a comma, as the saved CSV always has it.
std::string CommaDecimal(double value, int places, bool sign) {
    char b[48];
    std::snprintf(b, sizeof b, sign ? "%+.*f" : "%.*f", places, value);
    std::string s = b;
    for (char& c : s)
        if (c == '.') c = ',';
    return s;
}

// A decimal number as the language of the texts writes it.
std::string Decimal(double value, int places, bool sign) {
    char b[48];
    std::snprintf(b, sizeof b, sign ? "%+.*f" : "%.*f", places, value);
    // The leading :: is needed: without it the lookup would stop at this three-argument function
    // and miss the global one that takes a string.
    return ::Decimal(std::string(b));
}

std::string Output(int i) { return "AOUT" + std::to_string(i); }

// What a configuration address holds.
std::string ConfigName(uint16_t address) {
    if (address >= cfgOutputMode && address < cfgOutputMode + 4)
        return TrF("režim {1}", Output(address - cfgOutputMode));
    if (address == cfgSpeedCode) return Tr("rychlost");
    if (address == cfgModuleAddress) return Tr("adresa modulu");
    if (address >= cfgInitialValue && address < cfgInitialValue + 4 * kInitialValueBytes) {
        const char* const part[] = {Tr("nižší bajt"), Tr("vyšší bajt"), Tr("znaménko"),
                                    Tr("rezerva")};
        // k counts bytes from the start of the block. The quotient is the output and the remainder
        // picks the part, so kInitialValueBytes must not exceed the four names in the array.
        const int k = address - cfgInitialValue;
        return TrF("počáteční hodnota {1}, {2}", Output(k / kInitialValueBytes),
                   part[k % kInitialValueBytes]);
    }
    if (address >= cfgCalibration && address < cfgCalibration + 4 * kCalibrationStride) {
        const int k = (address - cfgCalibration) % kCalibrationStride;
        // Calibration blocks lie kCalibrationStride apart; an address past the named bytes of its
        // block gets the empty name below.
        if (k < kCalibrationBytes) {
            const char* const part[] = {Tr("offset, nižší bajt"),
                                        Tr("offset, vyšší bajt"),
                                        Tr("zisk, nižší bajt"),
                                        Tr("zisk, vyšší bajt"),
                                        Tr("konstanta, nižší bajt"),
                                        Tr("konstanta, vyšší bajt"),
                                        Tr("rezerva"),
                                        Tr("rezerva")};
            return TrF("kalibrace {1}, {2}",
                       Output((address - cfgCalibration) / kCalibrationStride), part[k]);
        }
    }
    return {};
}

// What a configuration byte's value means, where it has a meaning of its own.
std::string ConfigValue(uint16_t address, uint8_t value) {
    std::string text = std::to_string(value);
    if (address >= cfgOutputMode && address < cfgOutputMode + 4)
        return text + " (" + OutputModeLabel(value) + ")";
    // The value is a raw byte and indexes the baud table, so it is compared with the table's size
    // before the lookup.
    if (address == cfgSpeedCode)
        return text + (value < kSpeedCodeBaud.size()
                           ? " (" + std::to_string(kSpeedCodeBaud[value]) + " Bd)"
                           : std::string(Tr(" (neplatná)")));
    return text;
}

std::string StatusBits(const std::array<uint8_t, 5>& d) {
    std::string set;
    for (int byte = 0; byte < 4; ++byte)
        for (int bit = 0; bit < 8; ++bit) {
            // Register byte 0 is d[1]. With d[1] = 05 and the rest zero, bits 0 and 2 of byte 0
            // are listed.
            if (!(d[static_cast<size_t>(byte + 1)] & (1u << bit))) continue;
            const std::string name = StatusBitNamed(byte, bit) ? StatusBitName(byte, bit)
                                                               : TrF("bajt {1} bit {2}", byte, bit);
            set += (set.empty() ? "" : ", ") + name;
        }
    return set.empty() ? Tr("žádný bit") : set;
}

std::string IdentText(const std::array<uint8_t, 5>& d) {
    std::string s = "\"";
    // Bytes outside printable ASCII become dots, so 41 00 42 43 gives "A.BC" in quotes.
    for (size_t i = 1; i < 5; ++i) s += (d[i] >= 0x20 && d[i] < 0x7F) ? char(d[i]) : '.';
    return s + "\"";
}

}  // namespace

std::optional<std::string> OutputValueText(uint8_t mode, const std::array<uint8_t, 4>& bytes) {
    if (!OutputScaleOf(mode)) return std::nullopt;
    const int magnitude = bytes[0] | (bytes[1] << 8);
    // Sign and magnitude, not two's complement: bytes C4 09 80 hold the magnitude 2500 and a set
    // sign bit, which makes -2500.
    const int value = (bytes[2] & 0x80) ? -magnitude : magnitude;
    // Bits 4 and 5 of the mode choose the notation. Mode 0x20 gives 2, where the value counts
    // thousandths: 2500 is shown as 2.5 volts with three decimals.
    switch ((mode >> 4) & 3) {
        case 0:
            return std::to_string(magnitude);
        case 1:
            // to_string writes the minus itself, so only the plus is added; zero stays without a
            // sign.
            return (value > 0 ? "+" : "") + std::to_string(value) + " mV";
        case 2:
            return Decimal(value / 1000.0, 3, true) + " V";
        default:
            return Decimal(value / 100.0, 2, true) + " %";
    }
}

std::string TrafficDecoder::Meaning(const TrafficRecord& r) {
    const ModuleCommand& q = r.request;
    const std::array<uint8_t, 5>& a = r.reply.d;
    const bool ok = r.reply.result == 0;
    // The first record from an address creates its entry with all four modes unknown.
    auto& modes = modes_[r.address];
    switch (q.command) {
        case cmdWriteOutput: {
            if (q.param < 4) {
                const std::array<uint8_t, 4> bytes{q.d[1], q.d[2], q.d[3], q.d[4]};
                const std::optional<uint8_t> mode = modes[q.param];
                std::string text = TrF("zápis výstupu {1} ← ", Output(q.param));
                // The real format carries its own marker, so it reads without a known mode.
                if (!mode && bytes[3] == 131)
                    return TrF("{1}{2} (reálný formát)", text, *OutputValueText(0x20, bytes));
                // Empty when the mode has not been seen yet or has no known scale. The raw bytes
                // are shown in both cases, so *mode is set wherever *value is used below.
                const auto value = mode ? OutputValueText(*mode, bytes) : std::nullopt;
                if (!value)
                    return TrF("{1}bajty {2} (režim výstupu neznámý)", text, Hex(bytes.data(), 4));
                return text + *value + " (" + OutputModeLabel(*mode) + ")";
            }
            if (q.param >= kCalibrationChannel && q.param < kCalibrationChannel + 4) {
                // Low byte first, with 32768 as zero volts: code 49152 gives (49152 - 32768) * 10
                // / 32768 = +5 V, and code 0 gives -10 V.
                const int code = q.d[1] | (q.d[2] << 8);
                return TrF("kalibrační kanál {1} ← kód {2} ({3} V jmenovitě)",
                           Output(q.param - kCalibrationChannel), code,
                           Decimal((code - 32768) * 10.0 / 32768, 3, true));
            }
            return TrF("zápis výstupu, neznámý parametr {1}", q.param);
        }
        case cmdReadStatus:
            return ok ? TrF("čtení stavového registru → {1}: {2}", Hex(&a[1], 4), StatusBits(a))
                      : Tr("čtení stavového registru");
        case cmdClearStatus:
            return Tr("nulování stavového registru");
        case cmdReadConfig:
        case cmdWriteConfig: {
            // Param is the high byte of the address: Param 1 with d[1] = 4 means 260.
            const auto address = static_cast<uint16_t>((q.param << 8) | q.d[1]);
            std::string name = ConfigName(address);
            std::string text =
                (q.command == cmdReadConfig ? Tr("čtení konfigurace ") : Tr("zápis konfigurace ")) +
                std::to_string(address) + (name.empty() ? "" : " (" + name + ")");
            if (q.command == cmdWriteConfig) {
                // Remembered after a successful reply only; a failed write leaves the mode known
                // so far.
                if (ok && address < cfgOutputMode + 4) modes[address] = q.d[3];
                return text + " ← " + ConfigValue(address, q.d[3]);
            }
            // After a failure the reply holds no value to show or to learn from.
            if (!ok) return text;
            if (address < cfgOutputMode + 4) modes[address] = a[3];
            return text + " → " + ConfigValue(address, a[3]);
        }
        case cmdReadIdent: {
            const char* const part[] = {Tr("název 1–4"), Tr("název 5–8"), Tr("verze")};
            // Names exist for parts 0 to 2. A larger Param is shown as a bare number instead of
            // reading past the array.
            std::string text = TrF("identifikace, část {1}{2}", q.param,
                                   (q.param < 3 ? std::string(" (") + part[q.param] + ")" : ""));
            return ok ? text + " → " + IdentText(a) : text;
        }
        default:
            return TrF("neznámý příkaz {1}", q.command);
    }
}

std::string TrafficClock(std::chrono::system_clock::time_point when) {
    // The milliseconds are split off by hand because std::tm ends at whole seconds: 1481 ms is
    // second 1 and ".481".
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    local = velta::platform::LocalTime(seconds);
    char b[32];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms % 1000));
    return b;
}

std::string TrafficDay(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    local = velta::platform::LocalTime(seconds);
    char b[40];
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026-12.
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return b;
}

TrafficLine TrafficDecoder::Decode(const TrafficRecord& r) {
    TrafficLine line;
    line.time = TrafficClock(r.started);
    line.date = TrafficDay(r.started);
    const InterfaceKindInfo* kind = KindInfo(r.kind);
    line.link = TrF("{1}, adresa {2}", std::string(kind ? kind->settingsName : "?"), r.address);
    const uint8_t frame[8] = {r.address,      r.request.command, r.request.param, r.request.d[0],
                              r.request.d[1], r.request.d[2],    r.request.d[3],  r.request.d[4]};
    line.request = Hex(frame, 8);
    line.failed = r.reply.result != 0;
    if (!line.failed) line.reply = Hex(r.reply.d.data(), 5);
    // Has to run for failed records too: it explains the request even when no reply came.
    line.meaning = Meaning(r);
    line.result = line.failed ? TrF("chyba {1}: {2}", r.reply.result, r.resultText) : "0";
    // A scan asks every address; most are silent, and that is what it found out.
    if (r.probe && IsTimeout(r.reply.result)) {
        // Takes back the failure and the error text set above. The reply stays empty, as for other
        // failures.
        line.failed = false;
        line.silent = true;
        line.result = Tr(kSilentProbeText);
    }
    line.durationMs = std::chrono::duration<double, std::milli>(r.duration).count();
    // The text is rounded to one decimal, while durationMs keeps the full value.
    line.duration = Decimal(line.durationMs, 1, false) + " ms";
    return line;
}

std::string TrafficText(const TrafficLine& l) {
    return l.time + "  " + l.link + "  > " + l.request + "  < " +
           (l.reply.empty() ? std::string("--") : l.reply) + "  " + l.meaning + "  [" + l.result +
           "]  " + l.duration;
}

std::string TrafficCsvHeader() {
    return Tr("čas;rozhraní;požadavek;odpověď;význam;výsledek;trvání");
}

std::string TrafficCsv(const TrafficLine& l) {
    return CsvField(l.time) + ";" + CsvField(l.link) + ";" + CsvField(l.request) + ";" +
           CsvField(l.reply) + ";" + CsvField(l.meaning) + ";" + CsvField(l.result) + ";" +
           CsvField(l.duration);
}

std::string TrafficResultWord(const TrafficLine& l) {
    if (l.silent) return Tr(kSilentProbeText);
    return l.failed ? l.result : std::string(Tr("v pořádku"));
}

std::string TrafficSheetHeader() {
    return Tr("datum a čas;rozhraní;požadavek;odpověď;význam;výsledek;trvání [ms]");
}

std::string TrafficSheetRow(const TrafficLine& l) {
    // A line without a date shows its time alone, with no leading space.
    const std::string when = l.date.empty() ? l.time : l.date + " " + l.time;
    // The duration goes in without CsvField: its comma cannot be taken for the separator, which is
    // a semicolon. 12.34 is written as 12,3 whatever the language of the texts.
    return CsvField(when) + ";" + CsvField(l.link) + ";" + CsvField(l.request) + ";" +
           CsvField(l.reply) + ";" + CsvField(l.meaning) + ";" + CsvField(TrafficResultWord(l)) +
           ";" + CommaDecimal(l.durationMs, 1, false);
}

void TrafficHistory::Add(TrafficLine line) {
    // Without this check a capacity of 0 would match the empty list below and pop from it.
    if (capacity_ == 0) return;
    if (lines_.size() == capacity_) {
        lines_.pop_front();
        ++dropped_;
    }
    // A deque keeps its other elements in place when one is added at the end or removed at the
    // front, so pointers to the remaining lines stay valid.
    lines_.push_back(std::move(line));
}

// The pointers come oldest first and refer to the history's own lines, so they must be let go
// before those lines are dropped or cleared.
std::vector<const TrafficLine*> TrafficHistory::Shown(bool failuresOnly) const {
    std::vector<const TrafficLine*> out;
    out.reserve(lines_.size());
    for (const TrafficLine& l : lines_)
        if (!failuresOnly || l.failed) out.push_back(&l);
    return out;
}
