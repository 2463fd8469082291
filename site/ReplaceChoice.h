// Where a missing module's replacement is, as the replacement dialog takes it: a place (address,
// speed, on Modbus RTU parity) or a scan for the one module away from the recorded places. No
// window code here.
#pragma once

#include <string>

#include "site/SiteCheck.h"

struct ReplaceEntries {
    bool find = false;          // the one module a scan finds away from the recorded places
    std::string address = "1";  // the new module's address as typed
    int speedCode = 4;          // kSpeedCodeBaud index (4: 9600 Bd, a factory-fresh module's)
    int parityPosition = -1;    // Modbus RTU: kParities position; -1: the recorded module's
};

// The entries as the engine's source; a scan uses scan (the window's speeds, parities and
// addresses). Gives the refusal, " Adresa nového modulu musí být v rozsahu 0-255.", or empty.
std::string TakeReplaceSource(const ReplaceEntries& entries, const ScanOptions& scan,
                              ReplaceSource& source);

// The question before anything is written: where the new module is, and what it gets.
std::string ReplaceQuestion(const ReplaceSource& source, const SiteModule& record, bool modbus);
