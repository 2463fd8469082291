/*
 * Produces the texts that explain driver failures and hands them out in Windows-1250. A failing
 * call records its code and a specific text with Fail; ErrorText prefers that text when asked
 * about the same code and otherwise takes the general one from a table. The recorded detail is a
 * single slot shared by all threads under a mutex, so a later Fail replaces an earlier one. Texts
 * are UTF-8 until WriteErrorText converts them, and FitDevice measures them in converted
 * characters when it decides how much of a device path to keep.
 */
#include "drivers/transport/Errors.h"

#include <mutex>

#include "drivers/VeltaDriver.h"
#include "drivers/transport/Text.h"
#include "platform/Encoding.h"
#include "platform/Error.h"

namespace velta::drv {

namespace {

struct Cp1250Char {
    char32_t code;
    uint8_t byte;
};

// The characters of Czech and Slovak texts and a few punctuation marks.
constexpr Cp1250Char kCp1250[] = {
    {U'á', 0xE1}, {U'č', 0xE8}, {U'ď', 0xEF}, {U'é', 0xE9}, {U'ě', 0xEC}, {U'í', 0xED},
    {U'ň', 0xF2}, {U'ó', 0xF3}, {U'ř', 0xF8}, {U'š', 0x9A}, {U'ť', 0x9D}, {U'ú', 0xFA},
    {U'ů', 0xF9}, {U'ý', 0xFD}, {U'ž', 0x9E}, {U'Á', 0xC1}, {U'Č', 0xC8}, {U'Ď', 0xCF},
    {U'É', 0xC9}, {U'Ě', 0xCC}, {U'Í', 0xCD}, {U'Ň', 0xD2}, {U'Ó', 0xD3}, {U'Ř', 0xD8},
    {U'Š', 0x8A}, {U'Ť', 0x8D}, {U'Ú', 0xDA}, {U'Ů', 0xD9}, {U'Ý', 0xDD}, {U'Ž', 0x8E},
    {U'ä', 0xE4}, {U'ö', 0xF6}, {U'ü', 0xFC}, {U'ô', 0xF4}, {U'ľ', 0xBE}, {U'ĺ', 0xE5},
    {U'ŕ', 0xE0}, {U'Ľ', 0xBC}, {U'„', 0x84}, {U'“', 0x93}, {U'–', 0x96}, {U'…', 0x85},
};

// ASCII codes are the same in both sets. Other characters are searched in the table, and one
// without an entry becomes '?', so a character yields exactly one byte either way.
char ToCp1250Char(char32_t c) {
    if (c < 0x80) return static_cast<char>(c);
    for (const auto& e : kCp1250)
        if (e.code == c) return static_cast<char>(e.byte);
    return '?';
}

const char* TableText(int code) {
    switch (code) {
        case deOk:
            return DTr("Bez chyby.");
        case deBadHandle:
            return DTr("Spojení není otevřeno nebo už bylo zavřeno: otevřete je znovu.");
        case deTooManyLinks:
            return DTr("Příliš mnoho otevřených spojení: zavřete nepotřebná spojení.");
        case deNoDevice:
            return DTr("Zařízení rozhraní nebylo nalezeno: zkontrolujte nastavení rozhraní.");
        case deOpenFailed:
            return DTr("Zařízení rozhraní nelze otevřít.");
        case deAccessDenied:
            return DTr("Chybí oprávnění k sériovému portu: přidejte uživatele do skupiny dialout.");
        case deNotTerminal:
            return DTr("Zadané zařízení není sériový port.");
        case deBadSpeed:
            return DTr("Tuto rychlost linky nelze nastavit: zvolte jinou rychlost.");
        case deLineSetup:
            return DTr("Parametry sériové linky nelze nastavit: zkontrolujte port.");
        case deNotAvailable:
            return DTr("Funkce nebo rozhraní není k dispozici.");
        case deBadArgument:
            return DTr("Chybný parametr ovladače: zkontrolujte nastavení rozhraní.");
        case deTimeout:
            return DTr("Modul neodpovídá: zkontrolujte připojení, adresu a rychlost modulu.");
        case deShortReply:
            return DTr("Odpověď modulu není úplná: zkontrolujte rychlost linky a vedení.");
        case deBadCrc:
            return DTr("Chybný kontrolní součet odpovědi: zkontrolujte vedení a rušení.");
        case deWrongEcho:
            return DTr("Odpověď nepatří k dotazu (jiná adresa nebo příkaz): zkontrolujte adresy.");
        case deWriteFailed:
            return DTr("Dotaz nelze odeslat: zkontrolujte zařízení rozhraní.");
        case deReadFailed:
            return DTr("Chyba při čtení z linky: zkontrolujte, zda je rozhraní připojeno.");
        case deUnknownCommand:
            return DTr("Modul nezná tento příkaz: zkontrolujte typ modulu.");
        case deOutOfRange:
            return DTr("Modul odmítl parametr nebo adresu mimo rozsah.");
        case deMemoryWrite:
            return DTr("Modul nemohl zapsat konfigurační paměť: zkuste zápis znovu.");
        case deRefused:
            return DTr("Modul odmítl požadavek s neznámým stavem.");
        case deMbIllegalFunction:
            return DTr("Modbus: modul nezná funkci 69 (výjimka 1): zkontrolujte typ modulu.");
        case deMbIllegalAddress:
            return DTr("Modbus: neplatná adresa dat (výjimka 2).");
        case deMbIllegalValue:
            return DTr("Modbus: neplatná hodnota dat (výjimka 3).");
        case deMbDeviceFailure:
            return DTr("Modbus: porucha modulu (výjimka 4): vypněte a zapněte modul.");
        case deMbException:
            return DTr("Modbus: modul hlásí neznámou výjimku.");
        case deBadReply:
            return DTr("Odpověď modulu má nečekaný tvar: zkontrolujte protokol a rychlost.");
        case deBadIpAddress:
            return DTr("Chybná IP adresa: zadejte adresu IPv4 ve tvaru a.b.c.d.");
        case deSocket:
            return DTr("Síťové spojení s převodníkem nelze otevřít.");
        case deConnectionRefused:
            return DTr("Převodník LAN odmítl spojení: zkontrolujte adresu a port UDP.");
        case deBusy:
            return DTr("Sériový port používá jiný program: zavřete jej nebo zvolte jiný port.");
        case deDisconnected:
            return DTr(
                "Sériový převodník byl odpojen: připojte jej, další dotaz port otevře znovu.");
        // Null tells ErrorText that the code has no text, so that it can show the number instead.
        default:
            return nullptr;
    }
}

// Guards the two variables below, which must change together: a code paired with another call's
// text would explain the wrong failure.
std::mutex gDetailMutex;
int gDetailCode = -1;
std::string gDetailText;

}  // namespace

std::string ToCp1250(std::string_view utf8) {
    std::string out;
    // Each output byte uses up at least one input byte, so this reservation is enough.
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // The top bits of the lead byte give the number of continuation bytes: 110 means one, 1110
        // two, 11110 three. Zero marks a byte that cannot start a character and is refused below.
        const size_t extra = (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 0;
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07. For 'č', bytes C4 8D, c
        // starts as 4 and becomes (4 << 6) | 0x0D = 0x10D, which the table maps to 0xE8.
        char32_t c = b & (0x3F >> extra);
        // The last continuation byte must lie inside the text, or the loop would read past its
        // end.
        bool ok = extra != 0 && i + extra < utf8.size();
        for (size_t k = 1; ok && k <= extra; ++k) {
            const auto n = static_cast<unsigned char>(utf8[i + k]);
            ok = (n & 0xC0) == 0x80;
            c = (c << 6) | (n & 0x3F);
        }
        if (!ok) {
            // Only one byte is given up, so decoding resumes at the next one and a valid character
            // after a broken one survives.
            out.push_back('?');
            ++i;
            continue;
        }
        out.push_back(ToCp1250Char(c));
        i += extra + 1;
    }
    return out;
}

std::string FromCp1250(std::string_view cp1250) {
    using velta::platform::Charset;
    std::string out;
    // A byte without a character costs only itself.
    if (velta::platform::Convert(Charset::Windows1250, Charset::Utf8, cp1250, out,
                                 [](std::string& o, std::string_view) -> size_t {
                                     o.push_back('?');
                                     return 1;
                                 }))
        return out;
    // Without the converter only ASCII is certain.
    out.clear();
    for (char c : cp1250) out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
    return out;
}

// Words a system error as a fragment, without capital or full stop, because OpenFailureText sets
// it inside a sentence. Reasons without a wording of their own are shown by number.
std::string SystemReason(int err) {
    using velta::platform::Reason;
    switch (velta::platform::ReasonOf(err)) {
        case Reason::NotFound:
            return DTr("zařízení neexistuje");
        case Reason::AccessDenied:
            return DTr("chybí oprávnění, přidejte uživatele do skupiny dialout");
        case Reason::Busy:
            return DTr("zařízení používá jiný program");
        case Reason::NotConnected:
            return DTr("zařízení není připojeno");
        case Reason::InputOutput:
            return DTr("chyba vstupu/výstupu");
        case Reason::IsFolder:
            return DTr("je to složka, ne zařízení");
        case Reason::NotFolder:
        case Reason::TooManyLinks:
        case Reason::NameTooLong:
            return DTr("chybná cesta");
        case Reason::NotTerminal:
            return DTr("není to sériový port");
        case Reason::NoSpace:
            return DTr("na disku není místo");
        case Reason::ReadOnly:
            return DTr("systém souborů je jen pro čtení");
        case Reason::TooManyFiles:
            return DTr("příliš mnoho otevřených souborů");
        case Reason::OutOfMemory:
            return DTr("nedostatek paměti");
        case Reason::NetworkUnreachable:
            return DTr("síť je nedostupná");
        case Reason::HostUnreachable:
            return DTr("cíl je nedostupný");
        case Reason::AddressUnavailable:
            return DTr("adresa není k dispozici");
        default: {
            const std::string number = std::to_string(err);
            return FitDevice(DTr("neznámá chyba systému (číslo {1})"), number);
        }
    }
}

// Missing permission and a port in use have codes of their own; for other errors the difference
// survives only in the text from SystemReason.
int OpenFailureCode(int err) {
    using velta::platform::Reason;
    if (velta::platform::Is(err, Reason::AccessDenied)) return deAccessDenied;
    if (velta::platform::Is(err, Reason::Busy)) return deBusy;
    return deOpenFailed;
}

// Fills {1} with device and {2} with second, and shortens only device when the whole exceeds
// kMaxTextChars. Lengths are taken after ToCp1250, since 'č' is two bytes in UTF-8 but one
// character in the result. A pattern without {1} gets the device at its end.
std::string FitDevice(std::string_view pattern, std::string_view device, std::string_view second) {
    std::string head(pattern);
    std::string tail;
    // The pattern is split at {1} before {2} is replaced, so a "{1}" inside second or a "{2}"
    // inside the device path stays plain text.
    const size_t at = head.find("{1}");
    if (at != std::string::npos) {
        tail = head.substr(at + 3);
        head.erase(at);
    }
    for (std::string* part : {&head, &tail}) {
        size_t p = part->find("{2}");
        while (p != std::string::npos) {
            part->replace(p, 3, second);
            // The search resumes behind the inserted text; a second that itself held "{2}" would
            // otherwise be replaced without end.
            p = part->find("{2}", p + second.size());
        }
    }
    const size_t fixed = ToCp1250(head).size() + ToCp1250(tail).size();
    std::string dev(device);
    if (fixed + ToCp1250(dev).size() > kMaxTextChars) {
        // The 3 pays for the dots. With fixed 20 below the limit, room is 17: the dots and the
        // last 17 bytes of the path. When fixed leaves no room, the comparison keeps the unsigned
        // subtraction from wrapping, and only the dots remain.
        const size_t room = kMaxTextChars > fixed + 3 ? kMaxTextChars - fixed - 3 : 0;
        // Keep the end of the path: its last part names the device.
        dev = "..." + dev.substr(dev.size() > room ? dev.size() - room : 0);
        while (fixed + ToCp1250(dev).size() > kMaxTextChars && dev.size() > 3) dev.erase(3, 1);
    }
    return head + dev + tail;
}

// The reason counts towards the fixed part, so a long path is cut while the reason stays whole.
std::string OpenFailureText(std::string_view device, int err) {
    return FitDevice(DTr("Nelze otevřít {1}: {2}."), device, SystemReason(err));
}

// Returns the code it was given, so a caller can record the text and return in one statement. Once
// another code is recorded, ErrorText answers for the earlier one from the table.
int Fail(int code, std::string text) {
    std::lock_guard lock(gDetailMutex);
    gDetailCode = code;
    gDetailText = std::move(text);
    return code;
}

std::string ErrorText(int code) {
    {
        // The lock covers both the comparison and the copy into the returned string, so a Fail on
        // another thread cannot change the text halfway.
        std::lock_guard lock(gDetailMutex);
        if (code == gDetailCode) return gDetailText;
    }
    if (const char* text = TableText(code)) return text;
    return FitDevice(DTr("Neznámý kód chyby ovladače {1}."), std::to_string(code));
}

// buffer needs kMaxTextChars + 1 elements: one for each character and one for the closing zero. An
// unknown code still gets a text and deOk; only a null buffer is refused.
int32_t WriteErrorText(int32_t code, uint32_t* buffer) {
    if (buffer == nullptr) return deBadArgument;
    std::string text = ToCp1250(ErrorText(code));
    // A text handed straight to Fail has not been through FitDevice and may be longer. Cutting
    // after the conversion cannot split a character, since each is one byte by then.
    if (text.size() > kMaxTextChars) text.resize(kMaxTextChars);
    size_t i = 0;
    // Going through unsigned char stores 'č' (0xE8) as 232; where char is signed, it would
    // otherwise widen to 0xFFFFFFE8.
    for (; i < text.size(); ++i) buffer[i] = static_cast<unsigned char>(text[i]);
    buffer[i] = 0;
    return deOk;
}

}  // namespace velta::drv
