// Windows-1250 at the program's edges: the settings file and the driver libraries' buffers.
#pragma once

#include <string>
#include <string_view>

// A character without a Windows-1250 code, and every byte of malformed UTF-8, becomes "?".
std::string Utf8ToCp1250(std::string_view utf8);

// The five byte values that Windows-1250 leaves unassigned (0x81, 0x83, 0x88, 0x90, 0x98) become
// the C1 control characters of the same number, so that nothing is dropped and the bytes come
// back unchanged from Utf8ToCp1250.
std::string Cp1250ToUtf8(std::string_view bytes);
