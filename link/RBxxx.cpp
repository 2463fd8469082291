/*
 * Loads the driver library of an interface kind at run time and carries module exchanges through
 * its entry points. DrvInit looks up the kind's row, loads the library and fills gBinding; the
 * other Drv calls go through those pointers and answer kDrvNotAvailable when the one they need is
 * empty; DrvDone unloads and empties them. ModuleRequest lays a command out for the kind's
 * protocol, sends it with DrvSend and unpacks the reply. The binding is one global without a lock,
 * so callers must not use it from two threads at once.
 */
#include "link/RBxxx.h"

#include <algorithm>
#include <array>

#include "base/Cp1250.h"
#include "base/Files.h"
#include "base/Text.h"
#include "drivers/VeltaDriver.h"
#include "platform/Library.h"

namespace {

// The one binding. Entry points of a form the bound kind does not use stay empty.
struct Binding {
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
};

Binding gBinding;
// The bound library. Never destroyed: one still bound at the program's end stays loaded, as it
// always did.
velta::platform::Library& gLibrary = *new velta::platform::Library();

void EmptyEntryPoints() { gBinding = Binding{}; }

void Unload() {
    gLibrary.Unload();
    // The pointers lead into the unloaded library; emptied, they make later calls answer
    // kDrvNotAvailable instead of jumping there.
    gBinding = Binding{};
}

bool LoadLibrary(const char* name) {
    const std::string folder = ExecutableFolder();
    // The program's own folder comes first, so that a library beside the program is preferred to
    // one found by the search.
    if (!folder.empty() && gLibrary.Load(folder + "/" + name)) return true;
    // A bare name (no "/") goes to the dynamic linker's search, which skips the working
    // directory unless the user's library path names it.
    return gLibrary.Load(name);
}

// Looks up stem + suffix and writes fn only when the symbol exists, so a missing entry leaves the
// pointer null.
template <typename Fn>
bool Bind(Fn& fn, const std::string& stem, const char* suffix) {
    void* symbol = gLibrary.Symbol(stem + suffix);
    if (symbol == nullptr) return false;
    fn = reinterpret_cast<Fn>(symbol);
    return true;
}

bool IsOrbisKind(uint8_t kind) {
    const InterfaceKindInfo* k = KindInfo(kind);
    return k && k->protocol == Protocol::Orbis2;
}

}  // namespace

const char* DriverLibraryName(uint8_t kind) {
    const InterfaceKindInfo* k = KindInfo(kind);
    return k ? k->library : nullptr;
}

// Gives 0 or the library's own code from _Init, or a code of this file with the kind added when
// the library does not load or lacks an entry. After a failing _Init the library stays bound, so
// that DrvErrorText can still ask it for the text.
int DrvInit(uint8_t kind, uint32_t& handle, const InitParamBlock& params, const std::string& ipText,
            const std::string& device) {
    const InitParamBlock block = params;
    // Only a library whose _Init failed can still be bound here; it must not leak.
    Unload();
    EmptyEntryPoints();
    const InterfaceKindInfo* k = KindInfo(kind);
    if (k == nullptr) return kDrvNotAvailable;

    // The kind is added to the base so that DrvErrorText can take it off again and name the
    // library.
    if (!LoadLibrary(k->library)) return kDrvCannotLoad + kind;

    const std::string stem = k->stem;
    bool ok = Bind(gBinding.version, stem, "_Version") && Bind(gBinding.done, stem, "_Done") &&
              Bind(gBinding.error, stem, "_Error");
    switch (k->init) {
        case InitForm::PortWord:
            ok = ok && Bind(gBinding.initWord, stem, "_Init");
            break;
        case InitForm::Plain:
            ok = ok && Bind(gBinding.initPlain, stem, "_Init");
            break;
        case InitForm::Lan:
            ok = ok && Bind(gBinding.initLan, stem, "_Init");
            break;
        case InitForm::Block:
            ok = ok && Bind(gBinding.initBlock, stem, "_Init");
            break;
    }
    // The Modbus entries have other signatures: _SetConfig also takes a parity code and _Send a
    // length. A pointer of the wrong form would be called with the wrong arguments, so each form
    // has its own field.
    if (k->protocol == Protocol::ModbusRtu) {
        ok = ok && Bind(gBinding.setConfigMb, stem, "_SetConfig") &&
             Bind(gBinding.getConfigMb, stem, "_GetConfig") && Bind(gBinding.sendMb, stem, "_Send");
    } else {
        ok = ok && Bind(gBinding.setConfig, stem, "_SetConfig") &&
             Bind(gBinding.getConfig, stem, "_GetConfig") && Bind(gBinding.send, stem, "_Send");
    }
    if (!ok) {
        // A partly bound library is dropped whole, so that no later call finds some of its entries
        // filled.
        Unload();
        return kDrvMissingEntry + kind;
    }
    // The results are ignored on purpose: without these entries DrvSetMargin and DrvGetMargin
    // answer kDrvNotAvailable and the link still works.
    Bind(gBinding.setMargin, stem, "_SetMargin");
    Bind(gBinding.getMargin, stem, "_GetMargin");

    // Device and address text reach the library in code page 1250; the pointers hold only for the
    // duration of the call.
    const std::string path = Utf8ToCp1250(device);
    switch (k->init) {
        case InitForm::Lan:
            return gBinding.initLan(&handle, block.data(), Utf8ToCp1250(ipText).c_str());
        case InitForm::Plain:
            return gBinding.initPlain(&handle, path.c_str());
        case InitForm::Block:
            return gBinding.initBlock(&handle, block.data(), path.c_str());
        case InitForm::PortWord:
            break;
    }
    // This form takes only the first word of the parameter block.
    return gBinding.initWord(&handle, block[0], path.c_str());
}

int DrvSetConfig(uint8_t kind, uint32_t handle, uint32_t rate, uint32_t waitTime, uint32_t constant,
                 uint32_t parityCode) {
    // The parity code goes no further here: this protocol's _SetConfig has no argument for it.
    if (IsOrbisKind(kind)) {
        if (gBinding.setConfig == nullptr) return kDrvNotAvailable;
        return gBinding.setConfig(handle, rate, waitTime, constant);
    }
    if (IsModbus(kind)) {
        if (gBinding.setConfigMb == nullptr) return kDrvNotAvailable;
        return gBinding.setConfigMb(handle, rate, waitTime, constant, parityCode);
    }
    return kDrvNotAvailable;
}

int DrvSend(uint8_t kind, uint32_t handle, const MessageBuffer& request, MessageBuffer& reply,
            uint32_t& d1, uint32_t& error) {
    if (IsOrbisKind(kind)) {
        if (gBinding.send == nullptr) return kDrvNotAvailable;
        return gBinding.send(handle, request.data(), reply.data(), &d1, &error);
    }
    if (!IsModbus(kind) || gBinding.sendMb == nullptr) return kDrvNotAvailable;

    MessageBuffer sendBuffer{};
    // Twelve words are the whole request: the four header words and eight frame words that
    // ModuleRequest lays out.
    std::copy_n(request.begin(), 12, sendBuffer.begin());
    MessageBuffer receive{};
    uint32_t extra = 0;
    uint32_t e = 0;
    const int r = gBinding.sendMb(handle, sendBuffer.data(), 12, receive.data(), &extra, &e);
    d1 = 0;
    error = e;
    // On an error the reply buffer is left as it was and d1 is 0.
    if (e != 0) return r;
    d1 = receive[7];
    // A byte count past the end of the buffers is cut to what fits; the program reads only
    // words 0..3, and the exchange keeps its real result.
    constexpr size_t kFirstData = 8;
    // High byte first: words 1 and 4 make 260. The data begins at word 8, so reply[0] to reply[3]
    // become D2 to D5 in ModuleRequest, while D1 came from word 7.
    const size_t count = static_cast<size_t>(receive[2]) * 256 + receive[3];
    const size_t n = std::min(count, receive.size() - kFirstData);
    std::copy_n(receive.begin() + kFirstData, n, reply.begin());
    return r;
}

int DrvSetMargin(uint32_t handle, int32_t marginUs) {
    if (gBinding.setMargin == nullptr) return kDrvNotAvailable;
    return gBinding.setMargin(handle, marginUs);
}

int DrvGetMargin(uint32_t handle, uint32_t& marginUs, uint32_t& source) {
    if (gBinding.getMargin == nullptr) return kDrvNotAvailable;
    return gBinding.getMargin(handle, &marginUs, &source);
}

int DrvDone(uint8_t kind, uint32_t& handle) {
    if (kind >= kInterfaceKindCount || gBinding.done == nullptr) return kDrvNotAvailable;
    const int result = gBinding.done(&handle);
    // Unloaded whatever _Done answered, so the library can no longer give the text of that result.
    Unload();
    return result;
}

int DrvErrorText(uint8_t kind, int code, MessageBuffer& buffer) {
    const char* const kUnknown = Tr("neznámý chybový kód");
    // Codes below 100 belong to the bound library, which alone knows their text. The two ranges
    // after that carry the kind: kDrvMissingEntry + 2 names the library of kind 2.
    if (code < 100) {
        if (kind < kInterfaceKindCount && gBinding.error != nullptr)
            return gBinding.error(code, buffer.data());
        // Emptied, so that the caller does not show a text left from before.
        TextToBuffer("", buffer);
        return kDrvNotAvailable;
    }
    if (code >= kDrvCannotLoad && code < kDrvCannotLoad + kInterfaceKindCount) {
        TextToBuffer(TrF("chyba inicializace knihovny {1}",
                         DriverLibraryName(static_cast<uint8_t>(code - kDrvCannotLoad))),
                     buffer);
        return 0;
    }
    if (code >= kDrvMissingEntry && code < kDrvMissingEntry + kInterfaceKindCount) {
        TextToBuffer(TrF("chybná knihovna {1}",
                         DriverLibraryName(static_cast<uint8_t>(code - kDrvMissingEntry))),
                     buffer);
        return 0;
    }
    TextToBuffer(kUnknown, buffer);
    return 0;
}

std::string DrvErrorString(uint8_t kind, int code) {
    MessageBuffer buffer{};
    DrvErrorText(kind, code, buffer);
    return BufferToText(buffer);
}

void ModuleRequest(uint8_t kind, uint32_t linkHandle, uint8_t address, uint8_t command,
                   uint8_t param, uint8_t& d1, uint8_t& d2, uint8_t& d3, uint8_t& d4, uint8_t& d5,
                   uint8_t& result, MessageBuffer& reply) {
    // Leaves result and D1..D5 untouched, so a caller has to check the handle or preset result
    // itself.
    if (linkHandle == 0) return;

    // Copied before sending, because d1..d5 are also where the reply goes.
    const std::array<uint8_t, 8> frame = {address, command, param, d1, d2, d3, d4, d5};
    MessageBuffer request{};
    size_t at = 0;
    // Each word of the buffer holds one byte. Modbus puts four header words before the frame, so
    // it fills words 4 to 11; otherwise it starts at word 0.
    if (IsModbus(kind)) {
        request[0] = address;
        request[1] = 0x45;  // function 69
        request[2] = 0;     // byte count of the frame, high byte first
        request[3] = 8;
        at = 4;
    }
    for (uint8_t byte : frame) request[at++] = byte;

    uint32_t replyD1 = 0;
    uint32_t error = 0;
    const int r = DrvSend(kind, linkHandle, request, reply, replyD1, error);
    // A failing call outranks what the library left in error.
    if (r != 0) error = static_cast<uint32_t>(r);
    result = static_cast<uint8_t>(error & 0xFF);
    if (error == 0) {
        d1 = static_cast<uint8_t>(replyD1 & 0xFF);
        d2 = static_cast<uint8_t>(reply[0] & 0xFF);
        d3 = static_cast<uint8_t>(reply[1] & 0xFF);
        d4 = static_cast<uint8_t>(reply[2] & 0xFF);
        d5 = static_cast<uint8_t>(reply[3] & 0xFF);
    } else {
        // Zeroed so that the values sent are not taken for a reply.
        d1 = d2 = d3 = d4 = d5 = 0;
    }
}

bool IsLinkFailure(int code) {
    switch (code) {
        case deBadHandle:
        case deNoDevice:
        case deOpenFailed:
        case deAccessDenied:
        case deNotTerminal:
        case deBadSpeed:
        case deLineSetup:
        case deNotAvailable:
        case deBadArgument:
        case deWriteFailed:
        case deSocket:
        case deConnectionRefused:
        case deBusy:
        case deDisconnected:
            return true;
        default:
            // DrvInit adds the kind to kDrvCannotLoad, so a range is tested here, not a single
            // code.
            return code >= kDrvCannotLoad;
    }
}

bool IsTimeout(int code) { return code == deTimeout; }

// Decides what ModuleSession::Exchange sends again. The module may have carried out a command
// whose reply was lost, so a code added here can make a command run twice.
bool IsLostReply(int code) {
    switch (code) {
        case deTimeout:
        case deShortReply:
        case deBadCrc:
        case deWrongEcho:
        case deBadReply:
        case deReadFailed:
        case deWriteFailed:
        case deDisconnected:
            return true;
        default:
            return false;
    }
}
