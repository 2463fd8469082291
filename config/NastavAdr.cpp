/*
 * Reads and writes two bytes of the module's configuration memory, the address first and the speed
 * code second, and maps window entries to those bytes and back. A sequence starts with a check for
 * a link, reports percentages and texts through the StatusSink, and ends at its first failure,
 * whose Result goes to the caller. Both public writers go through WriteBoth; the confirming one
 * reads the module again when a byte write failed. TakeEntries and SpeedPositionOf convert between
 * list position and speed code in opposite directions, and PowerCycleHint compares a record with
 * the link values in data.
 */
#include "config/NastavAdr.h"

#include "base/Text.h"
#include "link/ConfigMemory.h"
#include "link/RBxxx.h"

namespace NastavAdr {

namespace {

std::string ReadProgress(int percent) {
    return TrF(" Probíhá čtení konfigurace z modulu ({1} %)", percent);
}

std::string WriteProgress(int percent) {
    return TrF(" Probíhá zápis konfigurace do modulu ({1} %)", percent);
}

// The module wants a moment between the requests of this sequence.
void Pause(StatusSink& sink) { sink.Wait(1); }

// Writes value to byte cfg and reads it back (the read-back carries 0 in D4 and D5), with a
// pause between the two.
Result WriteAndVerify(ModuleSession& session, uint16_t cfg, uint8_t value, StatusSink& sink) {
    Result r = WriteVerifiedByte(session, cfg, value, ReadBack::Zero, Tr(kWriteMismatchText),
                                 [&sink] { Pause(sink); });
    // The failure text reaches the sink here, so WriteBoth only has to name the field and pass the
    // result on.
    if (!r.Ok()) sink.Status(" " + r.text);
    return r;
}

// A failed read: its text in the sink and in the result.
Result ReadFailure(ModuleSession& session, uint8_t code, StatusSink& sink) {
    Result r = Result::Failure(code, session.ResultText(code));
    sink.Status(" " + r.text);
    return r;
}

}  // namespace

Result ReadAddressAndSpeed(ModuleSession& session, const TData& data, ModuleConfig& record,
                           StatusSink& sink) {
    if (!HasLink(data)) return NoLinkResult();
    sink.Status(ReadProgress(0));
    uint8_t value = 0;
    if (uint8_t r = ReadConfigByte(session, cfgModuleAddress, value); r != 0)
        return ReadFailure(session, r, sink);
    // The address goes into record before the speed is read, so a failure at the second byte
    // leaves a new address beside the old speed code. Use record only after a success.
    record.Address = value;
    sink.Status(ReadProgress(50));
    Pause(sink);
    if (uint8_t r = ReadConfigByte(session, cfgSpeedCode, value); r != 0)
        return ReadFailure(session, r, sink);
    record.SpeedCode = value;
    sink.Status(ReadProgress(100));
    sink.Status(Tr(" Konfigurace přečtena."));
    return Result::Success();
}

namespace {

// failedField may be null. It is set only when a byte write fails, so it stays untouched after a
// success and without a link.
Result WriteBoth(ModuleSession& session, const TData& data, const ModuleConfig& record,
                 StatusSink& sink, std::string* failedField) {
    if (!HasLink(data)) return NoLinkResult();
    sink.Status(WriteProgress(0));
    if (Result r = WriteAndVerify(session, cfgModuleAddress, record.Address, sink); !r.Ok()) {
        if (failedField) *failedField = Tr("adresa modulu");
        return r;
    }
    sink.Status(WriteProgress(50));
    Pause(sink);
    if (Result r = WriteAndVerify(session, cfgSpeedCode, record.SpeedCode, sink); !r.Ok()) {
        if (failedField) *failedField = Tr("komunikační rychlost");
        return r;
    }
    sink.Status(WriteProgress(100));
    sink.Status(Tr(" Konfigurace zapsána."));
    return Result::Success();
}

}  // namespace

Result WriteAddressAndSpeed(ModuleSession& session, const TData& data, const ModuleConfig& record,
                            StatusSink& sink) {
    return WriteBoth(session, data, record, sink, nullptr);
}

WriteOutcome WriteAddressAndSpeedAndConfirm(ModuleSession& session, const TData& data,
                                            const ModuleConfig& record, StatusSink& sink) {
    WriteOutcome out;
    out.module = record;
    out.result = WriteBoth(session, data, record, sink, &out.field);
    // Without a link WriteBoth returns before it names a field, so there is nothing to read back
    // and no note to build.
    if (out.result.Ok() || !HasLink(data)) return out;
    SilentSink quiet;
    // out.module began as a copy of record, so a read that fails at the speed byte leaves it with
    // the module's address and the requested speed. readBack is false then, and module must not be
    // shown as the module's state.
    const Result read = ReadAddressAndSpeed(session, data, out.module, quiet);
    out.readBack = read.Ok();
    out.note = TrF("Nezapsáno: {1}. {2}", out.field,
                   (out.readBack ? Tr("Okno ukazuje hodnoty přečtené z modulu.")
                                 : TrF("Hodnoty v modulu nelze přečíst: {1}", read.text)));
    return out;
}

bool TakeEntries(const std::string& addressText, int speedPosition, ModuleConfig& record,
                 StatusSink& sink) {
    const auto address = ParseInteger(addressText);
    if (!address || *address < 0 || *address > 255) {
        sink.Status(Tr(kAddressRangeText));
        return false;
    }
    record.Address = static_cast<uint8_t>(*address);
    // An empty list is refused rather than taken as code 1 (1200 Bd), which the list
    // never offers.
    const int code = speedPosition + 2;
    // Position 0 is code 2 (2400 Bd) and position 6 is code 8 (115200 Bd), the end of the list;
    // position 7 would give 9 and is refused.
    if (speedPosition < 0 || code > 8) {
        sink.Status(Tr(kSpeedRangeText));
        return false;
    }
    record.SpeedCode = static_cast<uint8_t>(code);
    // The blank replaces the text of an earlier refusal.
    sink.Status(" ");
    return true;
}

int SpeedPositionOf(uint8_t speedCode) {
    const int position = static_cast<int>(speedCode) - 2;
    // Code 4 gives position 2, "9600 Bd". Code 0 gives -2 and code 9 gives 7, so both end as -1.
    return position >= 0 && position < kSpeedItemCount ? position : -1;
}

std::string PowerCycleHint(const TData& data, const ModuleConfig& record) {
    if (!HasLink(data)) return {};
    const bool newAddress = record.Address != data.ModuleAddress;
    const bool knownSpeed = record.SpeedCode < kSpeedCodeBaud.size();
    // An unknown code gets rate 0, which differs from any real link rate, so it counts as a new
    // speed.
    const uint32_t baud = knownSpeed ? kSpeedCodeBaud[record.SpeedCode] : 0;
    const bool newSpeed = baud != data.BaudRate;
    if (!newAddress && !newSpeed) return {};
    // "s kódem N" stands where the speed is unknown.
    const std::string speed =
        knownSpeed ? std::to_string(baud) + " Bd" : TrF("s kódem {1}", record.SpeedCode);
    const std::string nowSpeed = std::to_string(data.BaudRate) + " Bd";
    if (newAddress && newSpeed)
        return TrF(
            "Modul odpovídá na nové adrese {1} a rychlosti {2} až po vypnutí a zapnutí "
            "napájení; do té doby na adrese {3} a rychlosti {4}.",
            record.Address, speed, data.ModuleAddress, nowSpeed);
    if (newAddress)
        return TrF(
            "Modul odpovídá na nové adrese {1} až po vypnutí a zapnutí napájení; do té "
            "doby na adrese {2}.",
            record.Address, data.ModuleAddress);
    return TrF(
        "Modul odpovídá na nové rychlosti {1} až po vypnutí a zapnutí napájení; do té "
        "doby na rychlosti {2}.",
        speed, nowSpeed);
}

}  // namespace NastavAdr
