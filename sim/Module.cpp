/*
 * Simulates the module's command handling and analog outputs over one memory image. Handle answers
 * a frame; a voltage write goes through WriteOutput, RequestedVoltage and CalibratedCode to
 * SetCode, which stores the converter code. Volts then applies the converter's own error to that
 * code, so the calibration words matter only on the way in. PowerUp loads address, speed and
 * initial outputs from memory, and later writes to those bytes wait for the next PowerUp. The unit
 * functions derive calibration words and the matching converter error from one unit number.
 */
#include "sim/Module.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// The index is the speed code, so the order must stay: code 4 is 9600 Bd.
constexpr std::array<uint32_t, 9> kBauds = {600,   1200,  2400,  4800,  9600,
                                            19200, 38400, 57600, 115200};

struct Range {
    double lo;
    double hi;
};

// Only the two low bits count, so callers may pass a whole mode byte.
Range RangeOf(int rangeCode) {
    switch (rangeCode & 3) {
        case 0:
            return {-10.0, 10.0};
        case 1:
            return {0.0, 10.0};
        case 2:
            return {-5.0, 5.0};
        default:
            return {0.0, 5.0};
    }
}

// The clamp comes before the cast, because converting an out-of-range double to uint16_t is
// undefined.
uint16_t ClampCode(double code) {
    // Round half to even, as the converter's arithmetic does.
    return static_cast<uint16_t>(std::clamp(std::nearbyint(code), 0.0, 65535.0));
}

int Word(const Memory& memory, int address) {
    return memory[static_cast<size_t>(address)] + 256 * memory[static_cast<size_t>(address + 1)];
}

// Longer text is cut to N and shorter text is padded with spaces, so there is no terminating zero.
template <size_t N>
std::array<char, N> PadText(const std::string& text) {
    std::array<char, N> out;
    out.fill(' ');
    std::copy_n(text.begin(), std::min(text.size(), N), out.begin());
    return out;
}

}  // namespace

uint32_t BaudOfSpeedCode(int code) {
    return (code >= 0 && code < static_cast<int>(kBauds.size())) ? kBauds[static_cast<size_t>(code)]
                                                                 : 0;
}

// Bytes not set here stay zero: mode 0 (-10..10 V), an initial value of 0 mV and an offset word of
// 0.
Memory FactoryMemory() {
    Memory memory{};
    memory[kSpeedByte] = kDefaultSpeedCode;
    memory[kAddressByte] = 1;
    for (int i = 0; i < kOutputCount; ++i) {
        const size_t block = static_cast<size_t>(kCalibrationBase + kCalibrationStride * i);
        memory[block + 2] = 10000 & 0xFF;  // gain 10000
        memory[block + 3] = 10000 >> 8;
        memory[block + 4] = 10000 & 0xFF;
        memory[block + 5] = 10000 >> 8;
    }
    return memory;
}

UnitWords UnitCalibration(uint16_t unit, int output) {
    // Each output walks its own way through the words: an odd step prime to 41 visits every
    // one of the kUnitsApart pairs (E in -16..-1 and 1..16, G in 9980..10020) once.
    static constexpr std::array<int, kOutputCount> kStep = {411, 707, 1031, 257};
    static constexpr std::array<int, kOutputCount> kStart = {97, 533, 1201, 660};
    const size_t i = static_cast<size_t>(output);
    // The unit must be 1 or more, as 0 would make k negative. Unit 1, output 0 gives k = 97, so e
    // = 2 and the words are E = -14 and G = 9980 + 15 = 9995.
    const int k = ((unit - 1) % kUnitsApart * kStep[i] + kStart[i]) % kUnitsApart;
    const int e = k / 41;
    return {e < 16 ? e - 16 : e - 15, 9980 + k % 41};
}

ConverterError UnitError(uint16_t unit, int output) {
    if (unit == 0) return {};
    const UnitWords words = UnitCalibration(unit, output);
    // Chosen so that the words correct it exactly: gain G / 10000 cancels it, and E codes
    // at that gain cancel the offset.
    const double gain = 10000.0 / words.gain;
    // For E = -14 and G = 9995 the gain is about 1.0005 and the offset about +4.27 mV. The offset
    // is scaled by the gain because Volts multiplies the E codes by it too.
    return {-words.offset * 5.0 / 16384.0 * gain, gain};
}

void SetUnitCalibration(Memory& memory, uint16_t unit) {
    for (int i = 0; i < kOutputCount; ++i) {
        const UnitWords words = UnitCalibration(unit, i);
        const size_t block = static_cast<size_t>(kCalibrationBase + kCalibrationStride * i);
        // The offset is stored as sign and magnitude, not two's complement: -14 becomes 0x800E,
        // bytes 0x0E and 0x80.
        const int offset = words.offset < 0 ? 0x8000 | -words.offset : words.offset;
        memory[block] = static_cast<uint8_t>(offset & 0xFF);
        memory[block + 1] = static_cast<uint8_t>(offset >> 8);
        memory[block + 2] = static_cast<uint8_t>(words.gain & 0xFF);
        memory[block + 3] = static_cast<uint8_t>(words.gain >> 8);
    }
}

Memory FactoryMemoryKeepingCalibration(const Memory& memory) {
    Memory fresh = FactoryMemory();
    for (int i = 0; i < kOutputCount; ++i) {
        const size_t block = static_cast<size_t>(kCalibrationBase + kCalibrationStride * i);
        std::copy_n(memory.begin() + static_cast<std::ptrdiff_t>(block), 8,
                    fresh.begin() + static_cast<std::ptrdiff_t>(block));
    }
    return fresh;
}

std::optional<double> RequestedVoltage(uint8_t mode, uint8_t low, uint8_t high, uint8_t sign,
                                       uint8_t marker) {
    (void)marker;  // the real format is told by the mode byte; the marker only confirms it
    // Bits 0-1 choose the range and bits 4-5 the format; any other bit set makes the mode invalid.
    if ((mode & 0xCC) != 0) return std::nullopt;
    const Range range = RangeOf(mode & 3);
    const double fullScale = range.hi;
    const int magnitude = low + 256 * high;
    const double value = (sign & 0x80) ? -magnitude : magnitude;
    double volts = 0.0;
    // Format 0 spreads 0..65535 over the whole range and ignores the sign byte. Formats 1 and 2
    // are signed millivolts. Format 3 is signed ten-thousandths of the upper limit: 5000 in mode
    // 0x31 (0..10 V) is 5 V.
    switch (mode >> 4) {
        case 0:
            volts = range.lo + (range.hi - range.lo) * magnitude / 65535.0;
            break;
        case 1:
        case 2:
            volts = value / 1000.0;
            break;
        default:
            volts = value / 10000.0 * fullScale;
            break;
    }
    return std::clamp(volts, range.lo, range.hi);
}

// 5 V gives 49152; 10 V would give 65536 and is held at 65535.
uint16_t NominalCode(double volts) { return ClampCode(32768.0 + volts * 16384.0 / 5.0); }

Module::Module(const Memory& memory, const std::string& name, const std::string& version,
               SaveFn save)
    : memory_(memory),
      name_(PadText<8>(name)),
      version_(PadText<4>(version)),
      save_(std::move(save)),
      address_(1),
      speedCode_(kDefaultSpeedCode) {
    // Replaces the placeholder address and speed above. No change callback is set yet, so these
    // first output values go unreported.
    PowerUp();
}

void Module::PowerUp() {
    address_ = memory_[kAddressByte];
    speedCode_ =
        BaudOfSpeedCode(memory_[kSpeedByte]) != 0 ? memory_[kSpeedByte] : kDefaultSpeedCode;
    status_ = {kStatusPwr, 0, 0, 0};
    // Every output takes its initial value (mV, sign and magnitude).
    for (int i = 0; i < kOutputCount; ++i) {
        // Each output has four bytes: low, high, sign, and one not read here. 0xC4 0x09 0x80 is
        // -2500 mV, or -2.5 V before the clamp to the output's range.
        const int base = kInitialValueBase + 4 * i;
        const int magnitude = Word(memory_, base);
        const double mv = (memory_[static_cast<size_t>(base + 2)] & 0x80) ? -magnitude : magnitude;
        const Range range = RangeOf(memory_[static_cast<size_t>(i)]);
        SetCode(i, CalibratedCode(i, std::clamp(mv / 1000.0, range.lo, range.hi)));
    }
}

// The gain works around mid-scale, so at 0 V only E moves the code. With E = -14 and G = 9995, 5 V
// goes from 49152 to 32768 - 14 + 16375.8, rounded to 49130, which Volts turns back into about
// 5.0001 V on the matching converter.
uint16_t Module::CalibratedCode(int output, double volts) const {
    const int block = kCalibrationBase + kCalibrationStride * output;
    const int offsetWord = Word(memory_, block);
    const double e = (offsetWord & 0x8000) ? -(offsetWord & 0x7FFF) : (offsetWord & 0x7FFF);
    const double g = Word(memory_, block + 2);
    const double n = NominalCode(volts);
    return ClampCode(32768.0 + e + (n - 32768.0) * g / 10000.0);
}

double Module::Volts(int output) const {
    const ConverterError& error = errors_[static_cast<size_t>(output)];
    return error.offset +
           (codes_[static_cast<size_t>(output)] - 32768.0) * 5.0 / 16384.0 * error.gain;
}

uint8_t Module::WriteByte(int address, uint8_t value) {
    const size_t at = static_cast<size_t>(address);
    const uint8_t old = memory_[at];
    memory_[at] = value;
    // The saver takes the whole memory, so the byte is changed first and put back if saving fails.
    // Without a saver the write counts as done. The address is not checked here; it must be within
    // 0..8191.
    if (save_ && !save_(memory_)) {
        memory_[at] = old;
        return kStatusNotWritten;
    }
    return kStatusDone;
}

// One save covers all bytes, so address and speed changed together are kept or rolled back
// together.
uint8_t Module::WriteMemory(const Memory& memory) {
    const Memory old = memory_;
    memory_ = memory;
    if (save_ && !save_(memory_)) {
        memory_ = old;
        return kStatusNotWritten;
    }
    return kStatusDone;
}

uint8_t Module::WriteOutput(const Frame& request) {
    const int param = request[2];
    // Parameters 208..211 set a raw converter code, low byte first, without range or calibration.
    // They are tested first because the output check below would reject them.
    if (param >= kCalibrationParam && param < kCalibrationParam + kOutputCount) {
        SetCode(param - kCalibrationParam, static_cast<uint16_t>(request[4] + 256 * request[5]));
        return kStatusDone;
    }
    if (param >= kOutputCount) return kStatusOutOfRange;
    const std::optional<double> volts = RequestedVoltage(
        memory_[static_cast<size_t>(param)], request[4], request[5], request[6], request[7]);
    if (!volts) return kStatusOutOfRange;
    SetCode(param, CalibratedCode(param, *volts));
    return kStatusDone;
}

void Module::SetCode(int output, uint16_t code) {
    uint16_t& now = codes_[static_cast<size_t>(output)];
    if (now == code) return;
    // Volts reads codes_, so the old voltage must be taken before the new code is stored. The
    // callback runs afterwards and can read the new voltage through Volts.
    const double before = Volts(output);
    now = code;
    if (onChange_) onChange_(output, before);
}

Frame Module::Handle(const Frame& request, const Faults& faults) {
    Frame reply = request;  // address, command and data echo the request
    const uint8_t command = request[1];
    const uint8_t param = request[2];
    uint8_t status = kStatusDone;

    // A refused command is not carried out; only its status byte differs from the request.
    if (auto refused = faults.refuse.find(command); refused != faults.refuse.end()) {
        reply[2] = static_cast<uint8_t>(refused->second);
        return reply;
    }

    switch (command) {
        case cmdWriteOutput:
            status = WriteOutput(request);
            break;
        case cmdReadStatus:
            if (param != 0) {
                status = kStatusOutOfRange;
                break;
            }
            std::copy(status_.begin(), status_.end(), reply.begin() + 4);
            break;
        case cmdClearStatus:
            if (param != 0)
                status = kStatusOutOfRange;
            else
                status_.fill(0);
            break;
        case cmdReadConfig:
        case cmdWriteConfig: {
            // Parameter 30 with low byte 0 addresses byte 7680, the first calibration block. A
            // write to an address in ignoreWrite still answers kStatusDone.
            const int address = param * 256 + request[4];
            if (address >= kMemorySize) {
                status = kStatusOutOfRange;
            } else if (command == cmdReadConfig) {
                reply[6] = memory_[static_cast<size_t>(address)];
                reply[7] = 0;
            } else if (!faults.ignoreWrite.contains(address)) {
                status = WriteByte(address, request[6]);
            }
            break;
        }
        case cmdReadIdent:
            if (param > 2) {
                status = kStatusOutOfRange;
                break;
            }
            // Parameters 0 and 1 return the two halves of the name, 2 the version.
            for (size_t k = 0; k < 4; ++k)
                reply[4 + k] =
                    static_cast<uint8_t>(param == 2 ? version_[k] : name_[param * 4u + k]);
            break;
        default:
            status = kStatusUnknownCommand;
            break;
    }
    reply[2] = status;
    return reply;
}

}  // namespace sim
