// The simulator's side of the line: any byte stream on the pseudo-terminal (either line
// form), cut into reads anywhere, goes through the deframer and the module. The memory the
// fuzzer gives the module at power-up may be anything, as a memory file may be.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/Crc16.h"
#include "sim/Faults.h"
#include "sim/Framing.h"
#include "sim/Module.h"

// data[0]: bit 0 Modbus, bits 1-6 the size of each read less one, bit 7 the rest is frames
// of 8 bytes that get their framing and CRC here (so the fuzzer reaches the module's commands
// without finding CRCs); data[1..]: pairs of (offset, value) patched into factory memory
// until an offset byte 0xFF; then the bytes on the line.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const sim::LineForm form = data[0] & 1 ? sim::LineForm::Modbus : sim::LineForm::Orbis;
    const size_t chunk = ((data[0] >> 1) & 0x3F) + 1u;
    const bool frames = data[0] & 0x80;
    size_t at = 1;
    sim::Memory memory = sim::FactoryMemory();
    // Offsets reach the output modes, the speed and address bytes and the initial values.
    while (at + 1 < size && data[at] != 0xFF) {
        memory[data[at]] = data[at + 1];
        at += 2;
    }
    ++at;

    std::vector<uint8_t> line(data + std::min(at, size), data + size);
    if (frames) {
        std::vector<uint8_t> built;
        for (size_t k = 0; k + 8 <= line.size(); k += 8) {
            std::vector<uint8_t> one;
            if (form == sim::LineForm::Modbus) one = {line[k], sim::kModbusFunction, 0, 8};
            one.insert(one.end(), line.begin() + static_cast<std::ptrdiff_t>(k),
                       line.begin() + static_cast<std::ptrdiff_t>(k + 8));
            one.resize(one.size() + 2);
            sim::AppendCrc(one.data(), one.size() - 2);
            built.insert(built.end(), one.begin(), one.end());
        }
        line = std::move(built);
    }

    sim::Module module(memory, "VELTA-AO", "1.03");
    sim::Faults faults;
    sim::Deframer deframer(form);
    size_t requests = 0;
    for (size_t pos = 0; pos < line.size();) {
        const size_t n = std::min(chunk, line.size() - pos);
        deframer.Feed(line.data() + pos, n);
        pos += n;
        while (auto request = deframer.Next()) {
            ++requests;
            if (request->length == 0 || request->length > 256) std::abort();
            std::vector<uint8_t> reply;
            if (request->exception != 0) {
                reply =
                    sim::ModbusException(request->address, request->function, request->exception);
            } else {
                const sim::Frame answer = module.Handle(request->frame, faults);
                // Address and command always echo the request.
                if (answer[0] != request->frame[0] || answer[1] != request->frame[1]) std::abort();
                reply = form == sim::LineForm::Orbis ? sim::OrbisReply(answer)
                                                     : sim::ModbusReply(request->address, answer);
            }
            if (reply.size() < 4 || !sim::CrcMatches(reply.data(), reply.size() - 2)) std::abort();
        }
    }
    for (int i = 0; i < sim::kOutputCount; ++i) {
        const double volts = module.Volts(i);
        if (!(volts >= -10.5 && volts <= 10.5)) std::abort();
    }
    (void)requests;
    return 0;
}
