// Parts of the simulator tested without a process: the memory file's save and the line's
// request finder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/Crc16.h"
#include "sim/Framing.h"
#include "sim/MemoryFile.h"
#include "tests/support/SimProcess.h"

namespace {

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A link planted where a predictable temporary name would be must not be written through.
TEST(SimMemoryFile, SaveNeverWritesThroughAPlantedLink) {
    TempDir dir;
    const std::string path = dir.File("module.mem");
    const std::string victim = dir.File("victim");
    std::ofstream(victim) << "precious";
    for (const std::string& name : {path + ".tmp" + std::to_string(getpid()), path + ".tmp"})
        std::filesystem::create_symlink(victim, name);
    sim::Memory memory{};
    memory[63] = 7;
    std::string error;
    ASSERT_TRUE(sim::SaveMemoryFile(path, memory, &error)) << error;
    EXPECT_EQ(FileText(victim), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    sim::Memory loaded{};
    ASSERT_EQ(sim::LoadMemoryFile(path, &loaded, &error), sim::LoadResult::Loaded) << error;
    EXPECT_EQ(loaded, memory);
}

std::vector<uint8_t> OrbisRequest(uint8_t address, uint8_t param) {
    std::vector<uint8_t> frame = {address, 100, param, 0, 0, 0, 0, 0, 0, 0};
    sim::AppendCrc(frame.data(), 8);
    return frame;
}

// Megabytes of frames for other modules, with garbage between them, are consumed in linear
// time and every request is still found, in order.
TEST(SimDeframer, LongStreamsAreConsumedInLinearTime) {
    for (const bool garbage : {false, true}) {
        SCOPED_TRACE(garbage ? "with garbage" : "frames only");
        sim::Deframer deframer(sim::LineForm::Orbis);
        std::vector<uint8_t> stream;
        constexpr int kFrames = 100000;
        for (int i = 0; i < kFrames; ++i) {
            const auto frame =
                OrbisRequest(static_cast<uint8_t>(2 + i % 200), static_cast<uint8_t>(i));
            stream.insert(stream.end(), frame.begin(), frame.end());
            if (garbage && i % 3 == 0) stream.insert(stream.end(), {0xFF, 0x00, 0x13});
        }
        deframer.Feed(stream.data(), stream.size());
        int found = 0;
        while (const auto request = deframer.Next()) {
            ASSERT_EQ(request->frame[2], static_cast<uint8_t>(found)) << "request " << found;
            ++found;
        }
        EXPECT_EQ(found, kFrames);
        EXPECT_LE(deframer.BytesMoved(), stream.size());
    }
}

}  // namespace
