#include "connection/BusScan.h"

#include <algorithm>
#include <cmath>
#include <future>

#include "base/Cp1250.h"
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
    if (kind == itModbusCom)
        reply = ModbusSilence(baud) + Chars(kModbusBytes, baud);
    else if (kind == itLan)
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
    if (kind == itLan && speeds.size() > 1) speeds.resize(1);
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
        const ScanInterface& i = options_.open;
        uint32_t handle = 0;
        const int r = DrvInit(i.kind, handle, i.params, i.ipText, i.device);
        if (r != 0) {
            Fail(i.kind, r, kInitFailedPrefix);
            DrvDone(i.kind, handle);  // a failed _Init leaves its library bound
            return false;
        }
        link_ = ModuleLink{i.kind, handle, 0};
        session_.SetLink(link_);
        return true;
    }

    void Fail(uint8_t kind, int code, const std::string& prefix = {}) {
        outcome_.result = code;
        outcome_.text = prefix + DrvErrorString(kind, code);
    }

    std::vector<Pass> Plan() const {
        std::vector<Pass> passes;
        std::vector<uint32_t> parities = {0};
        if (link_.kind == itModbusCom)
            parities =
                options_.parityCodes.empty() ? std::vector<uint32_t>{1} : options_.parityCodes;
        for (uint8_t code : ScanSpeeds(link_.kind, options_.speedCodes))
            for (uint32_t p : parities)
                passes.push_back(Pass{SpeedCodeToBaud(code),
                                      link_.kind == itModbusCom ? static_cast<int>(p) : -1});
        return passes;
    }

    void Passes() {
        const std::vector<Pass> passes = Plan();
        const int first = options_.firstAddress;
        const int last = options_.lastAddress;
        const int perPass = last >= first ? last - first + 1 : 0;
        ScanProgress progress;
        progress.total = perPass * static_cast<int>(passes.size());
        Micro floorLeft{0};
        for (const Pass& pass : passes)
            floorLeft += perPass * ProbeLineFloor(link_.kind, pass.baud, options_.allowanceMs);
        Micro floorDone{0};
        const auto started = std::chrono::steady_clock::now();

        for (const Pass& pass : passes) {
            const uint32_t wait = ProbeWaitMs(link_.kind, pass.baud, options_.allowanceMs);
            const int r =
                DrvSetConfig(link_.kind, link_.handle, pass.baud, wait, 2,
                             pass.parityCode < 0 ? 0 : static_cast<uint32_t>(pass.parityCode));
            if (r != 0) {
                Fail(link_.kind, r);
                return;
            }
            const Micro floor = ProbeLineFloor(link_.kind, pass.baud, options_.allowanceMs);
            for (int address = first; address <= last; ++address) {
                progress.baud = pass.baud;
                progress.parityCode = pass.parityCode;
                progress.address = static_cast<uint8_t>(address);
                progress.done = outcome_.probes;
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
                    return;
                }

                const bool goOn = Probe(static_cast<uint8_t>(address), pass);
                ++outcome_.probes;
                floorDone += floor;
                floorLeft -= floor;
                if (!goOn) return;
            }
        }
        if (callbacks_.progress) {
            progress.done = outcome_.probes;
            progress.left = std::chrono::milliseconds(0);
            callbacks_.progress(progress);
        }
    }

    // One address at one speed; false when the scan ends here.
    bool Probe(uint8_t address, const Pass& pass) {
        const ModuleAnswer part0 = session_.Exchange(address, ModuleCommand{cmdReadIdent, 0, {}});
        if (IsTimeout(part0.result)) return true;
        if (IsLinkFailure(part0.result)) {
            Fail(link_.kind, part0.result);
            return false;
        }
        FoundModule m;
        m.address = address;
        m.baud = pass.baud;
        m.parityCode = pass.parityCode;
        std::string bytes;
        int result = part0.result;
        if (result == 0) {
            bytes = Chars4(part0);
            for (uint8_t part = 1; part < 3 && result == 0; ++part) {
                const ModuleAnswer a =
                    session_.Exchange(address, ModuleCommand{cmdReadIdent, part, {}});
                result = a.result;
                bytes += Chars4(a);
            }
        }
        if (IsLinkFailure(result)) {
            Fail(link_.kind, result);
            return false;
        }
        if (result == 0) {
            m.clean = true;
            m.ident = Cp1250ToUtf8(bytes.substr(0, 8));
            m.firmware = Cp1250ToUtf8(bytes.substr(8, 4));
            ++outcome_.found;
        } else {
            // A damaged reply: wrong speed or parity, two modules at one address, a module that
            // refuses, or one too slow for the allowance.
            m.result = result;
            m.text = DrvErrorString(link_.kind, result);
            ++outcome_.unclean;
        }
        if (callbacks_.found) callbacks_.found(m);
        return !(m.clean && options_.stopAtFirst);
    }

    void Restore() {
        if (ownLink_) {
            session_.SetLink({});
            uint32_t handle = link_.handle;
            DrvDone(link_.kind, handle);
            return;
        }
        const LinkSettings& s = options_.restore;
        const int r = DrvSetConfig(link_.kind, link_.handle, s.rate, s.waitTime, 2, s.parityCode);
        if (r != 0) {
            outcome_.restored = false;
            if (outcome_.result == 0) Fail(link_.kind, r);
        }
    }

    ModuleSession& session_;
    const ScanOptions& options_;
    const ScanCallbacks& callbacks_;
    const std::atomic<bool>& stop_;
    ModuleLink link_;
    bool ownLink_ = false;
    ScanOutcome outcome_;
};

}  // namespace

ScanOutcome ScanBus(ModuleSession& session, const ScanOptions& options,
                    const ScanCallbacks& callbacks, const std::atomic<bool>& stop) {
    return Scan(session, options, callbacks, stop).Run();
}

ScanOutcome RunBusScan(ModuleSession& session, const ScanOptions& options,
                       const ScanCallbacks& callbacks, const std::atomic<bool>& stop) {
    if (session.OnWorker()) return ScanBus(session, options, callbacks, stop);
    std::promise<ScanOutcome> promise;
    auto future = promise.get_future();
    session.Post([&] { promise.set_value(ScanBus(session, options, callbacks, stop)); });
    return future.get();
}

void PostBusScan(ModuleSession& session, ScanOptions options, ScanCallbacks callbacks,
                 std::shared_ptr<std::atomic<bool>> stop,
                 std::function<void(const ScanOutcome&)> done) {
    session.Post([&session, options = std::move(options), callbacks = std::move(callbacks),
                  stop = std::move(stop), done = std::move(done)] {
        const ScanOutcome outcome = ScanBus(session, options, callbacks, *stop);
        if (done) done(outcome);
    });
}

int ScanInterfaceFromEntries(const TData& data, int kind, const std::string& portOrAddress,
                             const std::string& udpPort, int euart, ScanInterface* out,
                             std::string* error) {
    // The entries read as a connection reads them, on copies: the scan stores nothing.
    TData chosen = data;
    ConnectionEntries entries;
    entries.kind = kind;
    entries.portOrAddress = portOrAddress;
    entries.udpPort = udpPort;
    entries.udpTimeout = "0";  // the scan bounds each probe's wait itself (below)
    entries.euart = euart;
    if (!TakeInterfaceEntries(chosen, entries, *error)) return kDrvNotAvailable;
    ScanInterface i;
    i.kind = chosen.InterfaceType;
    i.params = chosen.InitParams;
    if (i.kind == itLan) {
        i.ipText = chosen.IpAddress;
        i.params[2] = 0;  // each probe's own wait time bounds the wait
    }
    i.device = ChosenDevice(chosen);  // the device remembered for this port
    *out = i;
    return 0;
}

std::string DescribeInterface(const ScanInterface& i) {
    switch (i.kind) {
        case itCom:
            return "Standardní COM" + std::to_string(i.params[0]) + " (protokol ORBIS-2)";
        case itModbusCom:
            return "Standardní COM" + std::to_string(i.params[0]) + " (protokol Modbus RTU)";
        case itIsaCard:
            return "ISA karta RB-310, " + FormatBaseAddress(static_cast<uint16_t>(i.params[0]));
        case itPciCard:
            return "PCI karta RB-320";
        case itUsb:
            return "USB konvertor RB-330";
        case itLan:
            return "LAN konvertor RB-340, " + i.ipText + ":" + std::to_string(i.params[1]);
        case itPciEuart:
            return "PCI karta RB-350, EUART" + std::to_string(i.params[3] + 1);
        default:
            return "Neznámý typ rozhraní";
    }
}

std::string DurationText(std::chrono::milliseconds left) {
    const long long s = (left.count() + 999) / 1000;
    if (s < 60) return std::to_string(s) + " s";
    const long long rest = s % 60;
    return std::to_string(s / 60) + " min " + (rest < 10 ? "0" : "") + std::to_string(rest) + " s";
}

std::string ParityText(int parityCode) {
    switch (parityCode) {
        case 0:
            return "žádná";
        case 1:
            return "sudá";
        case 2:
            return "lichá";
        default:
            return {};
    }
}
