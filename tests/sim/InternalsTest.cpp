// Parts of the simulator tested without a process: the memory file's save, the line's
// request finder, and the converter's latency timer and the line's draws.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/Crc16.h"
#include "sim/Framing.h"
#include "sim/Line.h"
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

// The converter's timer fires at epoch + k * period whatever comes when; bytes wait for the
// next firing, oldest first, unless a whole packet's payload has gathered.
TEST(SimUsbConverter, HandsBytesOnAtItsTimerOrAsWholePackets) {
    using std::chrono::milliseconds;
    const sim::UsbConverter::Clock::time_point t0{};
    std::vector<uint8_t> bytes(200);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    const auto range = [&](size_t from, size_t to) {
        return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(to));
    };

    sim::UsbConverter converter;
    converter.SetTimer(milliseconds(16), t0);
    EXPECT_FALSE(converter.NextFire());
    EXPECT_TRUE(converter.Receive(bytes.data(), 10, t0 + milliseconds(3)).empty());
    EXPECT_TRUE(converter.Receive(bytes.data() + 10, 5, t0 + milliseconds(15)).empty());
    EXPECT_EQ(converter.NextFire(), t0 + milliseconds(16));
    EXPECT_TRUE(converter.Fire(t0 + milliseconds(15)).empty());
    EXPECT_EQ(converter.Fire(t0 + milliseconds(16)), range(0, 15));
    EXPECT_FALSE(converter.NextFire());

    // Free-running: bytes at 40 go at 48, not 16 ms after they came.
    EXPECT_TRUE(converter.Receive(bytes.data(), 10, t0 + milliseconds(40)).empty());
    EXPECT_EQ(converter.NextFire(), t0 + milliseconds(48));
    // 10 held and 130 more: two packets at once, 16 left for the timer.
    EXPECT_EQ(converter.Receive(bytes.data() + 10, 130, t0 + milliseconds(41)), range(0, 124));
    EXPECT_EQ(converter.Held(), 16u);
    EXPECT_EQ(converter.NextFire(), t0 + milliseconds(48));
    // A firing missed goes before what comes after it.
    EXPECT_EQ(converter.Receive(bytes.data() + 140, 2, t0 + milliseconds(50)), range(124, 140));
    EXPECT_EQ(converter.NextFire(), t0 + milliseconds(64));
    EXPECT_EQ(converter.TakeAll(), range(140, 142));

    // A timer whose epoch lies ahead (the tap's, at another phase) fires before it too.
    converter.SetTimer(milliseconds(16), t0 + milliseconds(105));
    EXPECT_TRUE(converter.Receive(bytes.data(), 1, t0 + milliseconds(90)).empty());
    EXPECT_EQ(converter.NextFire(), t0 + milliseconds(105));
    EXPECT_EQ(converter.TakeAll(), range(0, 1));
    EXPECT_TRUE(converter.Receive(bytes.data(), 1, t0 + milliseconds(88)).empty());
    EXPECT_EQ(converter.NextFire(), t0 + milliseconds(89));
    converter.TakeAll();

    // No timer: every byte at once.
    converter.SetTimer({}, t0);
    EXPECT_EQ(converter.Receive(bytes.data(), 3, t0), range(0, 3));
    EXPECT_FALSE(converter.NextFire());
}

// The same seed draws the same times; every draw lies within its range; a fixed range draws
// nothing, so it leaves the other draws as they were.
TEST(SimLineRandom, DrawsRepeatForASeedAndStayInTheirRange) {
    sim::LineRandom a(42);
    sim::LineRandom b(42);
    sim::LineRandom other(43);
    bool differs = false;
    for (int i = 0; i < 1000; ++i) {
        const double x = a.DrawMs({0.5, 8});
        EXPECT_EQ(x, b.DrawMs({0.5, 8}));
        EXPECT_GE(x, 0.5);
        EXPECT_LE(x, 8);
        differs = differs || other.DrawMs({0.5, 8}) != x;
        EXPECT_EQ(a.DrawMs({5, 5}), 5);
    }
    EXPECT_TRUE(differs);
}

}  // namespace
