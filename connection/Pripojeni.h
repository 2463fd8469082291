// Connection setup: the conversions, the per-kind layout of the parameter rows, and the
// procedure that opens the link and identifies the module. No window code here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Dekl.h"
#include "base/StatusSink.h"
#include "base/Text.h"
#include "link/ModuleSession.h"
#include "link/Result.h"
#include "link/SerialDevices.h"

// Speed codes 0..8 = 600..115200 Bd; list position -1 arrives as 255.
uint32_t SpeedCodeToBaud(uint8_t code);      // outside 0..8: 9600
uint8_t BaudToSpeedCode(uint32_t baud);      // not in the table: 4
uint32_t SpeedCodeToWaitTime(uint8_t code);  // 1000 for codes 0 and 1, else 500
uint32_t ParityToDriverCode(int position);   // 0 even -> 1, 1 odd -> 2, 2 none -> 0, else 1

// Which parameter rows a kind shows, and their captions. The first row holds a text (COM
// port, base address or IP address) or the EUART list, the second the UDP port or the parity
// list, the third the UDP time-out.
enum class RowField { None, Text, List };
struct ParameterRow {
    RowField field = RowField::None;
    const char* caption = "";
};
struct KindLayout {
    ParameterRow first, second, third;
};
KindLayout LayoutForKind(int kind);

// The texts the layout puts into the rows' text fields for a kind, from TData.
struct KindTexts {
    std::string portOrAddress, udpPort, udpTimeout;
};
KindTexts TextsForKind(const TData& data, int kind);

// What the user entered: edit texts and list positions (-1 = nothing selected).
// ConnectModule writes back the texts it normalises (address, COM port, base address).
struct ConnectionEntries {
    std::string moduleAddress;
    std::string portOrAddress;  // COM port, base address or IP address
    std::string udpPort;
    std::string udpTimeout;
    int speed = -1, kind = -1, parity = -1, euart = -1;
    // The serial device chosen for the interface (empty: the default rule), or nothing when
    // the dialog offers no choice: the remembered device is used then.
    std::optional<std::string> device;
};

// The entries the dialog shows for data when it opens: the address, the speed list position
// of BaudRate, the kind's parameter texts, parity and EUART positions.
ConnectionEntries EntriesFor(const TData& data);

// The environment variable that names the device of data's interface ("VELTA_COM1",
// "VELTA_RB350_2", ...); empty for the LAN kind. The libraries take it before any device
// handed to them.
std::string DeviceVariable(const TData& data);

// The interface kind and its parameters from the entries into data (InitParams included),
// with the texts normalised as the dialog shows them back. Nothing is opened. A refusal carries
// its text ("Neplatný UDP port", ...).
Result TakeInterfaceEntries(TData& data, ConnectionEntries& entries);

// One press of "Inicializace připojení": closes an open link, stores the entries in data,
// opens the driver (with the device chosen for the interface, ChosenDevice), sets speed and
// parity and reads the identification. Every outcome
// ends with its text in the sink. The session follows the link: it gets the new link
// before the identification is read and loses it whenever the link is closed.
// Gives the outcome; its text is the last one the sink got. waitMs: the wait for a reply from
// the first exchange on; 0: the speed's own.
Result ConnectModule(ModuleSession& session, TData& data, ConnectionEntries& entries,
                     StatusSink& sink, uint32_t waitMs = 0);

// The same from the numbers data holds (kind, its parameters, address, speed and parity), as
// a program without the dialog connects; the remembered device is used.
Result ConnectModule(ModuleSession& session, TData& data, StatusSink& sink, uint32_t waitMs = 0);

// The interface's parameter block from data's numbers. Refuses an unknown kind or a LAN kind
// without its address, with the refusal's text.
Result SetInitParams(TData& data);

// What both ways of connecting end in: open the link data describes (InitParams set), set
// speed and parity, read the identification.
struct ConnectRequest {
    uint8_t address = 1;
    uint8_t speedCode = 4;
    int parity = 0;                     // list position
    std::optional<std::string> device;  // as ConnectionEntries::device
};
Result OpenAndIdentify(ModuleSession& session, TData& data, const ConnectRequest& request,
                       StatusSink& sink, uint32_t waitMs);

// Reads the 8 name and 4 version characters with three requests over the session's link.
// Gives 0 and the identification text, or the first failing request's result code.
int ReadModuleIdent(ModuleSession& session, uint8_t address, std::string& ident);

// The serial device choice of the dialog for the interface that data names: the default
// rule first (empty path), then the devices present, then a remembered device that is not
// present now. An environment variable that names the device wins over any choice: the
// choice is then locked and says so.
struct DeviceChoice {
    struct Item {
        std::string text, path;
    };
    std::vector<Item> items;
    int selected = 0;
    bool offered = false;  // false for the LAN kind, which opens no device
    std::string lockedBy;  // "VELTA_COM1=/dev/ttyUSB0" when a variable decides
};
DeviceChoice DeviceChoiceFor(const TData& data, const std::vector<SerialDevice>& present);

inline constexpr const char* kConnectingText = TrLater("Probíhá inicializace připojení");
inline constexpr const char* kConnectedPrefix =
    TrLater("Připojení úspěšně inicializováno. Připojen modul   ");
inline constexpr const char* kInitFailedPrefix = TrLater("Chyba inicializace připojení - ");
