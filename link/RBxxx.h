// The module's command set, and the program's driver binding called by kind: one interface
// driver library bound at a time for the whole program (ProgramDriverBinding). The session binds
// once and calls the binding itself; tests and tools use these calls.
#pragma once

#include <cstdint>
#include <string>

#include "base/Dekl.h"
#include "link/DriverBinding.h"

// Command set of the module.
enum : uint8_t {
    cmdWriteOutput = 1,
    cmdReadStatus = 100,
    cmdClearStatus = 101,
    cmdReadConfig = 102,
    cmdWriteConfig = 103,
    cmdReadIdent = 200,
};
// cmdWriteOutput with Param kCalibrationChannel + output drives that output's converter with a
// raw 16-bit code (the calibration); Param 0..3 writes a value in the output's format.
inline constexpr uint8_t kCalibrationChannel = 208;

// Loads the kind's library (from the executable's folder first, then the dynamic linker's
// search, never the working directory), binds its seven entry points and calls its _Init.
// A library left bound by an earlier call is unloaded first. ipText: the LAN kind's IP address
// text (UTF-8; handed to RB340_Init as Windows-1250), beside the block. device: the serial
// device chosen for this link (UTF-8; handed to every serial kind's _Init as Windows-1250;
// empty: none), which the kind's environment variable overrides. Gives _Init's result,
// 10 for a kind above 6, 100 + kind when the library cannot be loaded, 110 + kind when it
// lacks an entry point. A failing _Init leaves the library bound for DrvErrorText.
int DrvInit(uint8_t kind, uint32_t& handle, const InitParamBlock& params,
            const std::string& ipText = {}, const std::string& device = {});

// _SetConfig of the bound library in the kind's form; 10 when that form is not bound.
int DrvSetConfig(uint8_t kind, uint32_t handle, uint32_t rate, uint32_t waitTime, uint32_t constant,
                 uint32_t parityCode);

// One exchange through _Send in the kind's form; 10 when that form is not bound. For the
// Modbus kind reply gets the reply words from word 8 on (at most 1016 of them).
int DrvSend(uint8_t kind, uint32_t handle, const MessageBuffer& request, MessageBuffer& reply,
            uint32_t& d1, uint32_t& error);

// The delivery margin of a serial link (how late its device hands a received byte on):
// stated in microseconds, or back to the system's or the learned one (marginUs < 0); and what
// it is now with its source (0 the system, 1 stated, 2 not learned yet, 3 learned, 4 learned
// and a reply came after it was given up). 10 when
// the bound library lacks the optional entry point or the link has no margin (the LAN kind).
int DrvSetMargin(uint32_t handle, int32_t marginUs);
int DrvGetMargin(uint32_t handle, uint32_t& marginUs, uint32_t& source);

// _Done, then unloads the library; 10 when nothing is bound.
int DrvDone(uint8_t kind, uint32_t& handle);

// The text of any result code into buffer (read it with BufferToText).
int DrvErrorText(uint8_t kind, int code, MessageBuffer& buffer);

// DrvErrorText + BufferToText.
std::string DrvErrorString(uint8_t kind, int code);

// One request to the module and its reply: builds the frame (in the Modbus RTU form with
// function 69 for itModbusCom), calls DrvSend and unpacks D1..D5 of the reply into the
// variables that carried the request, or zeros on failure. result: 0 or the low 8 bits of
// the failure's code. linkHandle 0: nothing is sent and nothing is written.
void ModuleRequest(uint8_t kind, uint32_t linkHandle, uint8_t address, uint8_t command,
                   uint8_t param, uint8_t& d1, uint8_t& d2, uint8_t& d3, uint8_t& d4, uint8_t& d5,
                   uint8_t& result, MessageBuffer& reply);

// True for a result after which the line itself is gone or unusable (nothing could be sent,
// the device or socket failed, the library is not bound); every other failure but a time-out
// means that something answered.
bool IsLinkFailure(int code);
// True for the result of a request that met silence.
bool IsTimeout(int code);
// Whether the exchange's reply may have been lost or damaged on the way (a time-out, a short,
// damaged or foreign reply, a line error or an unplugged converter), so that sending it again
// may succeed; a module's refusal or a wrong argument is not.
bool IsLostReply(int code);

// "RBSER.DLL" ... "RB350.DLL" for kinds 0..6, nullptr above.
const char* DriverLibraryName(uint8_t kind);
