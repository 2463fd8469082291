// Text that came from outside the program (a module's identification, a driver's reply text)
// on its way to a terminal: no byte of it may clear the screen, move the cursor or set the
// window's title.
#pragma once

#include <string>
#include <string_view>

// text with every control character (C0, DEL, C1) and every byte that is not part of valid
// UTF-8 shown as \xNN; printable UTF-8, Czech letters included, stays as it is.
std::string EscapeControls(std::string_view text);

// EscapeControls when standard output is a terminal; into a pipe or a file the bytes go as
// the module sent them.
std::string ForStdout(std::string_view text);
