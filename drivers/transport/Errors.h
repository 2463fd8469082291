// The one table of error texts of all seven libraries, and the detail of the last failed open
// that makes the text of that failure name the device and the system's reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velta::drv {

inline constexpr size_t kMaxTextChars = 99;

// UTF-8 to Windows-1250 for the libraries' own texts and device paths; characters without a
// code, and malformed bytes, become "?".
std::string ToCp1250(std::string_view utf8);

// Windows-1250 to UTF-8 (iconv); a byte without a character becomes "?".
std::string FromCp1250(std::string_view cp1250);

// Czech name of an errno value, as a user can act on it.
std::string SystemReason(int err);

// deAccessDenied for a missing permission, deOpenFailed for every other reason.
int OpenFailureCode(int err);

// "Nelze otevřít <device>: <reason>." with the dialout hint for a permission; the device path
// is cut at its front when the text would pass 99 characters.
std::string OpenFailureText(std::string_view device, int err);

// pattern with {1} replaced by device and {2} by second, fitted into 99 Windows-1250
// characters by cutting the device at its front. The pattern is a whole sentence (DTr), so a
// translation may place the device anywhere.
std::string FitDevice(std::string_view pattern, std::string_view device,
                      std::string_view second = {});

// Keeps the text of the last failed open (UTF-8) and gives code back, so that a caller can
// write `return Fail(deOpenFailed, text);`.
int Fail(int code, std::string text);

// The text of a code: the last failure's detail when it is of this code, else the table's.
std::string ErrorText(int code);

// _Error: the text in Windows-1250, one character a word from word 0, zero-ended.
int32_t WriteErrorText(int32_t code, uint32_t* buffer);

}  // namespace velta::drv
