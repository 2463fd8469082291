/*
 * Loads the library of one interface kind, resolves its entry points by name and forwards calls to
 * them, hiding whether the kind uses plain words or a Modbus frame around the same eight bytes.
 * Init sets entries_ and row_ together and Unload clears both; until a library is bound, the
 * forwarding calls answer kDrvNotAvailable. Request builds the frame by the row's protocol, and
 * Send brings a Modbus reply back to the plain layout. ErrorText can explain Init's load and
 * binding failures with no library bound.
 */
#include "link/DriverBinding.h"

#include <algorithm>
#include <array>

#include "base/Cp1250.h"
#include "base/Files.h"
#include "base/Text.h"
#include "drivers/VeltaDriver.h"
#include "platform/Library.h"

// Entry points of a form the bound row does not use stay empty.
struct DriverBinding::Entries {
    // The pointers below lead into this library and are dead once it is unloaded, so Unload drops
    // the whole struct along with it.
    velta::platform::Library library;
    VeltaVersionFn version = nullptr;
    VeltaInitWordFn initWord = nullptr;
    VeltaInitPlainFn initPlain = nullptr;
    VeltaInitBlockFn initBlock = nullptr;
    VeltaInitLanFn initLan = nullptr;
    VeltaSetConfigFn setConfig = nullptr;
    VeltaSetConfigMbFn setConfigMb = nullptr;
    VeltaGetConfigFn getConfig = nullptr;
    VeltaGetConfigMbFn getConfigMb = nullptr;
    VeltaSendFn send = nullptr;
    VeltaSendMbFn sendMb = nullptr;
    VeltaDoneFn done = nullptr;
    VeltaErrorFn error = nullptr;
    // Optional: a library without them still binds.
    VeltaSetMarginFn setMargin = nullptr;
    VeltaGetMarginFn getMargin = nullptr;

    bool Load(const char* name) {
        const std::string folder = ExecutableFolder();
        if (!folder.empty() && library.Load(folder + "/" + name)) return true;
        // A bare name (no "/") goes to the dynamic linker's search, which skips the working
        // directory unless the user's library path names it.
        return library.Load(name);
    }

    // Leaves fn as it was when the symbol is missing, so an optional entry stays null. The
    // symbol's name says nothing of its signature: the caller has to pick the Fn that fits the
    // row.
    template <typename Fn>
    bool Bind(Fn& fn, const std::string& stem, const char* suffix) {
        void* symbol = library.Symbol(stem + suffix);
        if (symbol == nullptr) return false;
        fn = reinterpret_cast<Fn>(symbol);
        return true;
    }

    // All four init forms share the name _Init, and both protocols share _SetConfig, _GetConfig
    // and _Send, so the row alone decides which pointer type receives the symbol. The first
    // missing required entry ends the binding, since && skips the lookups after it.
    bool BindAll(const InterfaceKindInfo& row) {
        const std::string stem = row.stem;
        bool ok = Bind(version, stem, "_Version") && Bind(done, stem, "_Done") &&
                  Bind(error, stem, "_Error");
        switch (row.init) {
            case InitForm::PortWord:
                ok = ok && Bind(initWord, stem, "_Init");
                break;
            case InitForm::Plain:
                ok = ok && Bind(initPlain, stem, "_Init");
                break;
            case InitForm::Lan:
                ok = ok && Bind(initLan, stem, "_Init");
                break;
            case InitForm::Block:
                ok = ok && Bind(initBlock, stem, "_Init");
                break;
        }
        // Just one of the two sets is filled; SetConfig and Send later tell the protocol by which
        // pointer is not null.
        if (row.protocol == Protocol::ModbusRtu) {
            ok = ok && Bind(setConfigMb, stem, "_SetConfig") &&
                 Bind(getConfigMb, stem, "_GetConfig") && Bind(sendMb, stem, "_Send");
        } else {
            ok = ok && Bind(setConfig, stem, "_SetConfig") && Bind(getConfig, stem, "_GetConfig") &&
                 Bind(send, stem, "_Send");
        }
        if (!ok) return false;
        // The results are ignored on purpose: a missing margin entry stays null and is answered in
        // SetMargin and GetMargin.
        Bind(setMargin, stem, "_SetMargin");
        Bind(getMargin, stem, "_GetMargin");
        return true;
    }
};

DriverBinding::DriverBinding() = default;

DriverBinding::~DriverBinding() { Unload(); }

void DriverBinding::Unload() {
    if (entries_) entries_->library.Unload();
    entries_.reset();
    row_ = nullptr;
}

int DriverBinding::Init(const InterfaceKindInfo* row, uint32_t& handle,
                        const InitParamBlock& params, const std::string& ipText,
                        const std::string& device) {
    const InitParamBlock block = params;
    // Only a library whose _Init failed can still be bound here; it must not leak.
    Unload();
    if (row == nullptr) return kDrvNotAvailable;

    auto entries = std::make_unique<Entries>();
    // The kind is added to the base code so that ErrorText can name the library later: kind 3
    // gives 103 here and 113 for a missing entry.
    if (!entries->Load(row->library)) return kDrvCannotLoad + row->kind;
    if (!entries->BindAll(*row)) {
        entries->library.Unload();
        return kDrvMissingEntry + row->kind;
    }
    // Stored before _Init is called, because after a failure ErrorText needs the library's own
    // _Error.
    entries_ = std::move(entries);
    row_ = row;

    const Entries& e = *entries_;
    const std::string path = Utf8ToCp1250(device);
    switch (row->init) {
        case InitForm::Lan:
            return e.initLan(&handle, block.data(), Utf8ToCp1250(ipText).c_str());
        case InitForm::Plain:
            return e.initPlain(&handle, path.c_str());
        case InitForm::Block:
            return e.initBlock(&handle, block.data(), path.c_str());
        case InitForm::PortWord:
            break;
    }
    // The PortWord form takes just the first word of the block, not the block itself.
    return e.initWord(&handle, block[0], path.c_str());
}

int DriverBinding::SetConfig(uint32_t handle, uint32_t rate, uint32_t waitTime, uint32_t constant,
                             uint32_t parityCode) {
    if (!entries_) return kDrvNotAvailable;
    // The plain form has no parity argument, so parityCode is dropped there.
    if (entries_->setConfigMb != nullptr)
        return entries_->setConfigMb(handle, rate, waitTime, constant, parityCode);
    return entries_->setConfig(handle, rate, waitTime, constant);
}

int DriverBinding::Send(uint32_t handle, const MessageBuffer& request, MessageBuffer& reply,
                        uint32_t& d1, uint32_t& error) {
    if (!entries_) return kDrvNotAvailable;
    if (entries_->send != nullptr)
        return entries_->send(handle, request.data(), reply.data(), &d1, &error);

    // Modbus form: 12 words are sent, the 4 of the header and the 8 of the frame that Request
    // placed after it. The reply is received in a buffer of its own, since its data has to move to
    // the front of reply.
    MessageBuffer sendBuffer{};
    std::copy_n(request.begin(), 12, sendBuffer.begin());
    MessageBuffer receive{};
    uint32_t extra = 0;
    uint32_t e = 0;
    const int r = entries_->sendMb(handle, sendBuffer.data(), 12, receive.data(), &extra, &e);
    d1 = 0;
    error = e;
    // It is e, not r, that stops the unpacking; reply then keeps its old content and d1 is 0.
    if (e != 0) return r;
    // The reply is read in the request's layout: the frame starts at word 4 with address, command
    // and param, which puts D1 at word 7 and D2 at word 8.
    d1 = receive[7];
    // A byte count past the end of the buffers is cut to what fits; the program reads only
    // words 0..3, and the exchange keeps its real result.
    constexpr size_t kFirstData = 8;
    // Words 2 and 3 hold the count, high byte first: 0 and 8 give 8, so words 8..15 land in reply
    // 0..7.
    const size_t count = static_cast<size_t>(receive[2]) * 256 + receive[3];
    const size_t n = std::min(count, receive.size() - kFirstData);
    std::copy_n(receive.begin() + kFirstData, n, reply.begin());
    return r;
}

int DriverBinding::SetMargin(uint32_t handle, int32_t marginUs) {
    // Also the answer of a bound library that lacks this optional entry.
    if (!entries_ || entries_->setMargin == nullptr) return kDrvNotAvailable;
    return entries_->setMargin(handle, marginUs);
}

int DriverBinding::GetMargin(uint32_t handle, uint32_t& marginUs, uint32_t& source) {
    if (!entries_ || entries_->getMargin == nullptr) return kDrvNotAvailable;
    return entries_->getMargin(handle, &marginUs, &source);
}

int DriverBinding::Done(uint32_t& handle) {
    if (!entries_) return kDrvNotAvailable;
    const int result = entries_->done(&handle);
    // The library goes even when _Done reports a failure, so the result is taken first and its
    // text can no longer come from the library.
    Unload();
    return result;
}

// Codes split into three ranges: below 100 the library's own _Error, 100..109 a failed load, from
// 110 a missing entry. The check against kDrvMissingEntry keeps them apart: 113 less 100 would be
// kind 13, but it is meant as 110 + 3. This holds only while kinds stay below 10.
int DriverBinding::ErrorText(int code, MessageBuffer& buffer) const {
    if (code < 100) {
        if (entries_) return entries_->error(code, buffer.data());
        TextToBuffer("", buffer);
        return kDrvNotAvailable;
    }
    const InterfaceKindInfo* cannotLoad = KindInfo(code - kDrvCannotLoad);
    if (code < kDrvMissingEntry && cannotLoad != nullptr) {
        TextToBuffer(TrF("chyba inicializace knihovny {1}", cannotLoad->library), buffer);
        return 0;
    }
    const InterfaceKindInfo* missingEntry = KindInfo(code - kDrvMissingEntry);
    if (code >= kDrvMissingEntry && missingEntry != nullptr) {
        TextToBuffer(TrF("chybná knihovna {1}", missingEntry->library), buffer);
        return 0;
    }
    TextToBuffer(Tr("neznámý chybový kód"), buffer);
    return 0;
}

std::string DriverBinding::ErrorString(int code) const {
    MessageBuffer buffer{};
    ErrorText(code, buffer);
    return BufferToText(buffer);
}

void DriverBinding::Request(uint32_t handle, uint8_t address, uint8_t command, uint8_t param,
                            uint8_t& d1, uint8_t& d2, uint8_t& d3, uint8_t& d4, uint8_t& d5,
                            uint8_t& result, MessageBuffer& reply) {
    if (handle == 0) return;

    const std::array<uint8_t, 8> frame = {address, command, param, d1, d2, d3, d4, d5};
    MessageBuffer request{};
    size_t at = 0;
    // The Modbus header takes words 0..3 and moves the frame to words 4..11; in the plain form the
    // frame starts at word 0.
    if (row_ != nullptr && row_->protocol == Protocol::ModbusRtu) {
        request[0] = address;
        request[1] = 0x45;  // function 69
        request[2] = 0;     // byte count of the frame, high byte first
        request[3] = 8;
        at = 4;
    }
    for (uint8_t byte : frame) request[at++] = byte;

    uint32_t replyD1 = 0;
    uint32_t error = 0;
    const int r = Send(handle, request, reply, replyD1, error);
    // A non-zero return value of Send replaces the error it reported, so either one alone makes
    // the request fail.
    if (r != 0) error = static_cast<uint32_t>(r);
    result = static_cast<uint8_t>(error & 0xFF);
    if (error == 0) {
        d1 = static_cast<uint8_t>(replyD1 & 0xFF);
        // Send has already moved Modbus data to the front, so D2..D5 are in words 0..3 in both
        // forms, while D1 comes separately.
        d2 = static_cast<uint8_t>(reply[0] & 0xFF);
        d3 = static_cast<uint8_t>(reply[1] & 0xFF);
        d4 = static_cast<uint8_t>(reply[2] & 0xFF);
        d5 = static_cast<uint8_t>(reply[3] & 0xFF);
    } else {
        d1 = d2 = d3 = d4 = d5 = 0;
    }
}

// Callers share one bound library: an Init through this object unloads whatever another caller had
// bound.
DriverBinding& ProgramDriverBinding() {
    // Never destroyed, like the library it may hold at the program's end.
    static DriverBinding& binding = *new DriverBinding();
    return binding;
}
