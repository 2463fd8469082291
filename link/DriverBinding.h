// The driver library of one interface kind, bound from the kind's row when a link opens: its
// entry points in the kind's forms, so that nothing after the binding names the kind again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/Dekl.h"
#include "base/InterfaceKind.h"

// Result codes of the binding beside the libraries' own 1..99.
inline constexpr int kDrvNotAvailable = 10;   // kind not served or entry point not bound
inline constexpr int kDrvCannotLoad = 100;    // + kind
inline constexpr int kDrvMissingEntry = 110;  // + kind

class DriverBinding {
public:
    DriverBinding();
    ~DriverBinding();
    DriverBinding(const DriverBinding&) = delete;
    DriverBinding& operator=(const DriverBinding&) = delete;

    // Loads the row's library (from the executable's folder first, then the dynamic linker's
    // search, never the working directory), binds its seven entry points and calls its _Init.
    // What was bound before is unloaded first. Gives _Init's result, 10 for no row, 100 + kind
    // when the library cannot be loaded, 110 + kind when it lacks an entry point. A failing
    // _Init leaves the library bound for ErrorText.
    int Init(const InterfaceKindInfo* row, uint32_t& handle, const InitParamBlock& params,
             const std::string& ipText, const std::string& device);
    // The bound row, also after a failed _Init; nullptr when nothing is bound.
    const InterfaceKindInfo* Row() const { return row_; }

    int SetConfig(uint32_t handle, uint32_t rate, uint32_t waitTime, uint32_t constant,
                  uint32_t parityCode);
    // One exchange through _Send; for the Modbus kind reply gets the reply words from word 8 on.
    int Send(uint32_t handle, const MessageBuffer& request, MessageBuffer& reply, uint32_t& d1,
             uint32_t& error);
    int SetMargin(uint32_t handle, int32_t marginUs);
    int GetMargin(uint32_t handle, uint32_t& marginUs, uint32_t& source);
    // _Done, then unloads the library; 10 when nothing is bound.
    int Done(uint32_t& handle);
    // The text of any result code: the library's own below 100, the binding's above.
    int ErrorText(int code, MessageBuffer& buffer) const;
    std::string ErrorString(int code) const;

    // One request to the module and its reply in the row's frame form: D1..D5 of the reply go
    // into the variables that carried the request, or zeros on failure; result is 0 or the low
    // 8 bits of the failure's code. handle 0: nothing is sent and nothing is written.
    void Request(uint32_t handle, uint8_t address, uint8_t command, uint8_t param, uint8_t& d1,
                 uint8_t& d2, uint8_t& d3, uint8_t& d4, uint8_t& d5, uint8_t& result,
                 MessageBuffer& reply);

private:
    struct Entries;
    void Unload();

    const InterfaceKindInfo* row_ = nullptr;
    std::unique_ptr<Entries> entries_;
};

// The program's one binding: one interface library is bound at a time for the whole program.
DriverBinding& ProgramDriverBinding();
