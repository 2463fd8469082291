// docs/protocol.md against the libraries: its table of result codes carries every code with the
// name and text the libraries give, and its example frames carry their own CRC, so a second
// implementation built from the document agrees with ours.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/VeltaDriver.h"
#include "drivers/transport/Crc.h"
#include "drivers/transport/Errors.h"
#include "line/Telnet.h"

namespace velta::drv {
namespace {

std::vector<std::string> DocumentLines() {
    std::ifstream in(VELTA_SOURCE_DIR "/docs/protocol.md");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The cells of a Markdown table row, trimmed; empty for any other line.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    if (line.size() < 2 || line.front() != '|' || line.back() != '|') return cells;
    std::string cell;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] != '|') {
            cell.push_back(line[i]);
            continue;
        }
        const size_t a = cell.find_first_not_of(' ');
        const size_t b = cell.find_last_not_of(' ');
        cells.push_back(a == std::string::npos ? std::string() : cell.substr(a, b - a + 1));
        cell.clear();
    }
    return cells;
}

#define VELTA_CODE(name) \
    { name, "`" #name "`" }

TEST(ProtocolDocTest, ResultCodeTableMatchesTheLibraries) {
    const std::map<int, std::string> names = {
        VELTA_CODE(deOk),
        VELTA_CODE(deBadHandle),
        VELTA_CODE(deTooManyLinks),
        VELTA_CODE(deNoDevice),
        VELTA_CODE(deOpenFailed),
        VELTA_CODE(deAccessDenied),
        VELTA_CODE(deNotTerminal),
        VELTA_CODE(deBadSpeed),
        VELTA_CODE(deLineSetup),
        VELTA_CODE(deNotAvailable),
        VELTA_CODE(deBadArgument),
        VELTA_CODE(deTimeout),
        VELTA_CODE(deShortReply),
        VELTA_CODE(deBadCrc),
        VELTA_CODE(deWrongEcho),
        VELTA_CODE(deWriteFailed),
        VELTA_CODE(deReadFailed),
        VELTA_CODE(deUnknownCommand),
        VELTA_CODE(deOutOfRange),
        VELTA_CODE(deMemoryWrite),
        VELTA_CODE(deRefused),
        VELTA_CODE(deMbIllegalFunction),
        VELTA_CODE(deMbIllegalAddress),
        VELTA_CODE(deMbIllegalValue),
        VELTA_CODE(deMbDeviceFailure),
        VELTA_CODE(deMbException),
        VELTA_CODE(deBadReply),
        VELTA_CODE(deBadIpAddress),
        VELTA_CODE(deSocket),
        VELTA_CODE(deConnectionRefused),
        VELTA_CODE(deBusy),
        VELTA_CODE(deDisconnected),
    };
    // No failure's detail may stand in for a table text.
    Fail(-1, {});
    std::map<int, int> rows;
    for (const std::string& line : DocumentLines()) {
        const std::vector<std::string> cells = Cells(line);
        if (cells.size() != 4 || cells[1].rfind("`de", 0) != 0) continue;
        const int code = std::stoi(cells[0]);
        ++rows[code];
        ASSERT_TRUE(names.contains(code)) << line;
        EXPECT_EQ(cells[1], names.at(code)) << line;
        EXPECT_EQ(cells[2], ErrorText(code)) << line;
    }
    for (const auto& [code, name] : names) EXPECT_EQ(rows[code], 1) << name;
}

// Hex bytes of a cell such as "`01 64 00 … A4 01`"; empty when it is not one.
std::vector<uint8_t> HexBytes(const std::string& cell) {
    std::vector<uint8_t> bytes;
    if (cell.size() < 2 || cell.front() != '`' || cell.back() != '`') return bytes;
    std::istringstream words(cell.substr(1, cell.size() - 2));
    for (std::string word; words >> word;) {
        if (word.size() != 2 || word.find_first_not_of("0123456789ABCDEF") != std::string::npos)
            return {};
        bytes.push_back(static_cast<uint8_t>(std::stoi(word, nullptr, 16)));
    }
    return bytes;
}

TEST(ProtocolDocTest, ExampleFramesCarryTheirCrc) {
    int examples = 0;
    for (const std::string& line : DocumentLines()) {
        const std::vector<std::string> cells = Cells(line);
        if (cells.size() != 2) continue;
        const std::vector<uint8_t> bytes = HexBytes(cells[1]);
        if (bytes.empty()) continue;
        ++examples;
        // A datagram's CRC covers the serial frame after the transaction number.
        const size_t from = cells[0].rfind("UDP", 0) == 0 ? 2 : 0;
        ASSERT_GE(bytes.size(), from + 3) << line;
        EXPECT_TRUE(CrcMatches(bytes.data() + from, bytes.size() - from)) << line;
    }
    EXPECT_GE(examples, 11);
}

// The RFC 2217 commands the network line sends, with the codes the line puts on the wire.
TEST(ProtocolDocTest, ComPortCommandTableMatchesTheLine) {
    const std::map<std::string, int> codes = {
        {"`SET-BAUDRATE`", line::telnet::kSetBaudrate},
        {"`SET-DATASIZE`", line::telnet::kSetDatasize},
        {"`SET-PARITY`", line::telnet::kSetParity},
        {"`SET-STOPSIZE`", line::telnet::kSetStopsize},
        {"`PURGE-DATA`", line::telnet::kPurgeData},
    };
    std::map<std::string, int> rows;
    for (const std::string& text : DocumentLines()) {
        const std::vector<std::string> cells = Cells(text);
        if (cells.size() != 3 || !codes.contains(cells[0])) continue;
        ++rows[cells[0]];
        EXPECT_EQ(std::stoi(cells[1]), codes.at(cells[0])) << text;
    }
    for (const auto& [name, code] : codes) EXPECT_EQ(rows[name], 1) << name;
    // The values the line sends for parity and stop bits, as the table gives them.
    EXPECT_EQ(line::telnet::kParityNone, 1);
    EXPECT_EQ(line::telnet::kParityOdd, 2);
    EXPECT_EQ(line::telnet::kParityEven, 3);
    EXPECT_EQ(line::telnet::kPurgeReceive, 1);
}

}  // namespace
}  // namespace velta::drv
