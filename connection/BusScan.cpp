#include "connection/BusScan.h"

#include <algorithm>
#include <cmath>

#include "base/Cp1250.h"
#include "base/Text.h"
#include "connection/Pripojeni.h"
#include "link/RBxxx.h"

namespace {

using Micro = std::chrono::microseconds;

constexpr size_t kOrbisBytes = 10;    // request and reply on a serial line
constexpr size_t kModbusBytes = 14;   // request and normal reply
constexpr size_t kUdpLineBytes = 20;  // request and reply on the converter's own line

Micro Chars(double chars, uint32_t baud) { return Micro(std::llround(chars * 11.0 * 1e6 / baud)); }

// The silence by which a Modbus RTU module knows the request has ended.
Micro ModbusSilence(uint32_t baud) { return baud > 19200 ? Micro(1750) : Chars(3.5, baud); }

std::string Chars4(const ModuleAnswer& a) {
    std::string s;
    for (int k = 1; k < 5; ++k) s.push_back(static_cast<char>(a.d[static_cast<size_t>(k)]));
    return s;
}

}  // namespace

LinkSettings LinkSettingsOf(const TData& data) {
    const uint8_t code = BaudToSpeedCode(data.BaudRate);
    return LinkSettings{SpeedCodeToBaud(code), SpeedCodeToWaitTime(code),
                        ParityToDriverCode(data.Parity)};
}

uint32_t ProbeWaitMs(uint8_t kind, uint32_t baud, uint32_t allowanceMs) {
    Micro reply;
    if (IsModbus(kind))
        reply = ModbusSilence(baud) + Chars(kModbusBytes, baud);
    else if (IsUdp(kind))
        reply = Chars(kUdpLineBytes, baud);
    else
        reply = Chars(kOrbisBytes, baud);
    const Micro wait = reply + std::chrono::milliseconds(allowanceMs);
    return static_cast<uint32_t>((wait.count() + 999) / 1000);
}

Micro ProbeLineFloor(uint8_t kind, uint32_t baud, uint32_t allowanceMs) {
    // The request's line time (and the silence after it) plus the allowance: request and
    // reply are equally long, so this is the wait time itself.
    return std::chrono::milliseconds(ProbeWaitMs(kind, baud, allowanceMs));
}

std::vector<uint8_t> ScanSpeeds(uint8_t kind, const std::vector<uint8_t>& chosen) {
    std::vector<uint8_t> speeds;
    for (uint8_t code : kScanSpeedOrder)
        if (chosen.empty() || std::find(chosen.begin(), chosen.end(), code) != chosen.end())
            speeds.push_back(code);
    // Behind the LAN converter the line speed is the converter's: one pass, timed at it.
    if (IsUdp(kind) && speeds.size() > 1) speeds.resize(1);
    return speeds;
}

namespace {

class Scan {
public:
    Scan(ModuleSession& session, const ScanOptions& options, const ScanCallbacks& callbacks,
         const std::atomic<bool>& stop)
        : session_(session), options_(options), callbacks_(callbacks), stop_(stop) {}

    ScanOutcome Run() {
        const auto started = std::chrono::steady_clock::now();
        link_ = session_.Link();
        ownLink_ = link_.handle == 0;
        if (ownLink_ && !Open()) {
            outcome_.next = options_.start.value_or(ScanPoint{0, options_.firstAddress});
            outcome_.elapsed = std::chrono::steady_clock::now() - started;
            return outcome_;
        }
        Passes();
        Restore();
        outcome_.elapsed = std::chrono::steady_clock::now() - started;
        return outcome_;
    }

private:
    struct Pass {
        uint32_t baud;
        int parityCode;
    };

    bool Open() {
        const int r = session_.OpenLink(options_.open, 0);
        if (r != 0) {
            Fail(r, Tr(kInitFailedPrefix));
            session_.CloseLink();  // a failed _Init leaves its library bound
            return false;
        }
        link_ = session_.Link();
        return true;
    }

    void Fail(int code, const std::string& prefix = {}) {
        outcome_.result = code;
        outcome_.text = prefix + session_.ResultText(code);
    }

    std::vector<Pass> Plan() const {
        std::vector<Pass> passes;
        std::vector<uint32_t> parities = {0};
        const bool modbus = IsModbus(link_.kind);
        if (modbus)
            parities =
                options_.parityCodes.empty() ? std::vector<uint32_t>{1} : options_.parityCodes;
        for (uint8_t code : ScanSpeeds(link_.kind, options_.speedCodes))
            for (uint32_t p : parities)
                passes.push_back(Pass{SpeedCodeToBaud(code), modbus ? static_cast<int>(p) : -1});
        return passes;
    }

    void Passes() {
        const std::vector<Pass> passes = Plan();
        const int first = options_.firstAddress;
        const int last = options_.lastAddress;
        const int perPass = last >= first ? last - first + 1 : 0;
        // A continued scan begins at its start point; what lies before it was made before.
        ScanPoint at{0, first};
        if (options_.start) at = *options_.start;
        at.pass = std::clamp(at.pass, 0, static_cast<int>(passes.size()));
        at.address = std::clamp(at.address, first, last + 1);
        if (at.address > last) at = ScanPoint{at.pass + 1, first};
        const int skipped = std::min(perPass * static_cast<int>(passes.size()),
                                     at.pass * perPass + (at.address - first));
        ScanProgress progress;
        progress.total = perPass * static_cast<int>(passes.size());
        Micro floorLeft{0};
        for (size_t p = static_cast<size_t>(at.pass); p < passes.size(); ++p)
            floorLeft += perPass * ProbeLineFloor(link_.kind, passes[p].baud, options_.allowanceMs);
        if (static_cast<size_t>(at.pass) < passes.size())
            floorLeft -= (at.address - first) *
                         ProbeLineFloor(link_.kind, passes[static_cast<size_t>(at.pass)].baud,
                                        options_.allowanceMs);
        Micro floorDone{0};
        const auto started = std::chrono::steady_clock::now();

        for (size_t p = static_cast<size_t>(at.pass); p < passes.size(); ++p) {
            const Pass& pass = passes[p];
            const int passIndex = static_cast<int>(p);
            const uint32_t wait = ProbeWaitMs(link_.kind, pass.baud, options_.allowanceMs);
            const int from = passIndex == at.pass ? at.address : first;
            const int r = session_.ConfigureLink(LinkSettings{
                pass.baud, wait, pass.parityCode < 0 ? 0 : static_cast<uint32_t>(pass.parityCode)});
            if (r != 0) {
                Fail(r);
                outcome_.next = ScanPoint{passIndex, from};
                return;
            }
            const Micro floor = ProbeLineFloor(link_.kind, pass.baud, options_.allowanceMs);
            for (int address = from; address <= last; ++address) {
                progress.baud = pass.baud;
                progress.parityCode = pass.parityCode;
                progress.address = static_cast<uint8_t>(address);
                progress.done = skipped + outcome_.probes;
                // What is left at the line's pace, stretched by how much slower it went so far.
                const auto spent =
                    std::chrono::duration_cast<Micro>(std::chrono::steady_clock::now() - started);
                const double pace = floorDone.count() > 0
                                        ? std::max(1.0, static_cast<double>(spent.count()) /
                                                            static_cast<double>(floorDone.count()))
                                        : 1.0;
                progress.left = std::chrono::milliseconds(
                    std::llround(static_cast<double>(floorLeft.count()) * pace / 1000.0));
                if (callbacks_.progress) callbacks_.progress(progress);
                if (stop_) {
                    outcome_.stopped = true;
                    outcome_.next = ScanPoint{passIndex, address};
                    return;
                }

                const Step step = Probe(static_cast<uint8_t>(address), pass, wait);
                if (step != Step::EndBefore) ++outcome_.probes;
                floorDone += floor;
                floorLeft -= floor;
                if (step != Step::Go) {
                    // A failed probe is made again, and so is one that ended at the module
                    // before it; after the first module found, the next one.
                    if (outcome_.result != 0 || step == Step::EndBefore)
                        outcome_.next = ScanPoint{passIndex, address};
                    else if (address < last)
                        outcome_.next = ScanPoint{passIndex, address + 1};
                    else if (p + 1 < passes.size())
                        outcome_.next = ScanPoint{passIndex + 1, first};
                    return;
                }
            }
        }
        if (callbacks_.progress) {
            progress.done = skipped + outcome_.probes;
            progress.left = std::chrono::milliseconds(0);
            callbacks_.progress(progress);
        }
    }

    // The identification at address with the wait set now: part 0, then parts 1 and 2 once it
    // answered. m.result is the failing exchange's code (a time-out of part 0: silence).
    FoundModule Ask(uint8_t address, const Pass& pass) {
        FoundModule m;
        m.address = address;
        m.baud = pass.baud;
        m.parityCode = pass.parityCode;
        std::string bytes;
        for (uint8_t part = 0; part < 3; ++part) {
            // Part 0 asks an unknown place: its silence is no failure.
            const ModuleAnswer a =
                session_.Exchange(address, ModuleCommand{cmdReadIdent, part, {}}, part == 0);
            m.result = a.result;
            if (a.result != 0) break;
            bytes += Chars4(a);
        }
        if (m.result == 0) {
            m.clean = true;
            m.ident = Cp1250ToUtf8(bytes.substr(0, 8));
            m.firmware = Cp1250ToUtf8(bytes.substr(8, 4));
        } else {
            m.text = session_.ResultText(m.result);
        }
        return m;
    }

    // What a probe leaves: go on, end here, or end with this address still to be made (the
    // first module found was the one before it).
    enum class Step { Go, End, EndBefore };

    // One address at one speed.
    Step Probe(uint8_t address, const Pass& pass, uint32_t probeWait) {
        const std::optional<DeliveryMarginInfo> marginBefore = session_.Margin();
        FoundModule m = Ask(address, pass);
        const bool silent = IsTimeout(m.result) && !m.clean;
        const int previous = lastSilent_;
        lastSilent_ = silent ? address : -1;
        if (IsLinkFailure(m.result)) return Failed(m.result);
        // A damaged or foreign answer, or a reply that came apart, may be the late reply to the
        // probe before; a line that just showed it holds bytes back (its delivery margin grew)
        // may have had the probe before's reply come after it was given up. The probe before,
        // when it was silent, and a doubtful answer are asked again with the full wait first.
        const bool doubtful = !silent && !m.clean;
        const std::optional<DeliveryMarginInfo> marginAfter = session_.Margin();
        using Source = DeliveryMarginInfo::Source;
        const bool heldBack = marginBefore && marginAfter &&
                              marginBefore->source != Source::HeldBack &&
                              marginAfter->source == Source::HeldBack;
        const bool askBefore = previous >= 0 && previous + 1 == address;
        if (doubtful || (heldBack && askBefore)) {
            const uint32_t full = options_.waitMs != 0
                                      ? options_.waitMs
                                      : SpeedCodeToWaitTime(BaudToSpeedCode(pass.baud));
            if (!SetWait(pass, full)) return Step::End;
            if (askBefore) {
                const FoundModule before = Ask(static_cast<uint8_t>(previous), pass);
                if (IsLinkFailure(before.result)) return Failed(before.result);
                if (before.clean && !Report(before)) {
                    SetWait(pass, probeWait);
                    return Step::EndBefore;
                }
            }
            if (doubtful) m = Ask(address, pass);
            if (!SetWait(pass, probeWait)) return Step::End;
            if (IsLinkFailure(m.result)) return Failed(m.result);
        }
        if (IsTimeout(m.result) && !m.clean) return Step::Go;
        return Report(m) ? Step::Go : Step::End;
    }

    Step Failed(int code) {
        Fail(code);
        return Step::End;
    }

    // A module found; false when the scan ends at it.
    bool Report(const FoundModule& m) {
        // A damaged reply: wrong speed or parity, two modules at one address, a module that
        // refuses, or one too slow even for the full wait.
        if (m.clean)
            ++outcome_.found;
        else
            ++outcome_.unclean;
        if (callbacks_.found) callbacks_.found(m);
        return !(m.clean && options_.stopAtFirst);
    }

    bool SetWait(const Pass& pass, uint32_t wait) {
        const int r = session_.ConfigureLink(LinkSettings{
            pass.baud, wait, pass.parityCode < 0 ? 0 : static_cast<uint32_t>(pass.parityCode)});
        if (r == 0) return true;
        if (outcome_.result == 0) Fail(r);
        return false;
    }

    void Restore() {
        if (ownLink_) {
            session_.CloseLink();
            return;
        }
        const int r = session_.ConfigureLink(options_.restore);
        if (r != 0) {
            outcome_.restored = false;
            if (outcome_.result == 0) Fail(r);
        }
    }

    ModuleSession& session_;
    const ScanOptions& options_;
    const ScanCallbacks& callbacks_;
    const std::atomic<bool>& stop_;
    ModuleLink link_;
    bool ownLink_ = false;
    ScanOutcome outcome_;
    int lastSilent_ = -1;  // the address just probed when it was silent
};

}  // namespace

ScanOutcome ScanBus(ModuleSession& session, const ScanOptions& options,
                    const ScanCallbacks& callbacks, const std::atomic<bool>& stop) {
    return Scan(session, options, callbacks, stop).Run();
}

ScanOutcome RunBusScan(ModuleSession& session, const ScanOptions& options,
                       const ScanCallbacks& callbacks, const std::atomic<bool>& stop) {
    ScanOutcome failed;
    failed.result = kJobFailed;
    failed.text = Tr(kJobFailedText);
    failed.restored = false;
    return session.Call<ScanOutcome>([&] { return ScanBus(session, options, callbacks, stop); },
                                     failed);
}

int ScanInterfaceFromEntries(const TData& data, int kind, const std::string& portOrAddress,
                             const std::string& udpPort, int euart, LinkTarget* out,
                             std::string* error) {
    // The entries read as a connection reads them, on copies: the scan stores nothing.
    TData chosen = data;
    ConnectionEntries entries;
    entries.kind = kind;
    entries.portOrAddress = portOrAddress;
    entries.udpPort = udpPort;
    entries.udpTimeout = "0";  // the scan bounds each probe's wait itself (below)
    entries.euart = euart;
    if (Result r = TakeInterfaceEntries(chosen, entries); !r.Ok()) {
        *error = r.text;
        return kDrvNotAvailable;
    }
    LinkTarget i;
    i.kind = chosen.InterfaceType;
    i.params = chosen.InitParams;
    if (IsUdp(i.kind)) {
        i.ipText = chosen.IpAddress;
        i.params[2] = 0;  // each probe's own wait time bounds the wait
    }
    i.device = ChosenDevice(chosen);  // the device remembered for this port
    i.latencyMs = StatedLatency(chosen);
    *out = i;
    return 0;
}

std::string TakeScanEntries(const ScanEntries& e, ScanOptions& options) {
    const auto first = ParseInteger(e.first);
    const auto last = ParseInteger(e.last);
    if (!first || !last || *first < 0 || *last > 255 || *first > *last)
        return Tr(" Adresy musí být v rozsahu 0-255, první nejvýše poslední.");
    options.speedCodes.clear();
    for (size_t code = 0; code < e.speeds.size(); ++code)
        if (e.speeds[code]) options.speedCodes.push_back(static_cast<uint8_t>(code));
    if (options.speedCodes.empty()) return Tr(" Zvolte alespoň jednu rychlost.");
    options.parityCodes.clear();
    if (e.modbus) {
        for (size_t i = 0; i < e.parities.size(); ++i)
            if (e.parities[i]) options.parityCodes.push_back(kParities[i].driverCode);
        if (options.parityCodes.empty()) return Tr(" Zvolte alespoň jednu paritu.");
    }
    options.firstAddress = static_cast<uint8_t>(*first);
    options.lastAddress = static_cast<uint8_t>(*last);
    return {};
}

std::string DescribeInterface(const LinkTarget& i) {
    const InterfaceKindInfo* k = KindInfo(i.kind);
    if (k == nullptr) return Tr("Neznámý typ rozhraní");
    KindValues v;
    v.comPort = i.params[0];
    v.baseAddress = static_cast<uint16_t>(i.params[0]);
    v.ip = i.ipText;
    v.udpPort = i.params[1];
    v.euart = i.params[3] + 1;
    return ExpandKindText(k->description, v);
}

std::string DurationText(std::chrono::milliseconds left) {
    const long long s = (left.count() + 999) / 1000;
    if (s < 60) return std::to_string(s) + " s";
    const long long rest = s % 60;
    return TrF("{1} min {2} s", s / 60, (rest < 10 ? "0" : "") + std::to_string(rest));
}

std::string ParityText(int parityCode) {
    const ParityInfo* parity = ParityWithCode(parityCode);
    return parity ? Tr(parity->czech) : std::string();
}
