#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "base/Files.h"

namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velta-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string dir_;
};

}  // namespace

TEST_F(FilesTest, RegularFileWholeAndOthersRefused) {
    const std::string file = dir_ + "/a.txt";
    std::ofstream(file) << "abc\n";
    int err = -1;
    EXPECT_EQ(ReadWholeFile(file, err).value_or("?"), "abc\n");
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(ReadWholeFile(dir_ + "/missing", err));
    EXPECT_EQ(err, ENOENT);
    EXPECT_FALSE(ReadWholeFile(dir_, err));
    EXPECT_EQ(err, EISDIR);
    EXPECT_FALSE(ReadWholeFile("/dev/null", err, WholeFileRules{true}));
    EXPECT_EQ(err, EINVAL);
    EXPECT_FALSE(ReadWholeFile(file, err, WholeFileRules{false, 3000, 2}));
    EXPECT_EQ(err, EFBIG);
}

// A FIFO nobody writes into must not hang the reader; one with a writer is read to its end.
TEST_F(FilesTest, FifoIsAStreamWithABoundedWait) {
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int err = 0;
    EXPECT_FALSE(ReadWholeFile(fifo, err));  // streams not allowed
    EXPECT_EQ(err, EINVAL);
    EXPECT_FALSE(ReadWholeFile(fifo, err, WholeFileRules{true, 200, 0}));
    EXPECT_EQ(err, ETIMEDOUT);

    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(write(fd, "xyz", 3), 3);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        close(fd);
    });
    const auto bytes = ReadWholeFile(fifo, err, WholeFileRules{true, 2000, 0});
    writer.join();
    EXPECT_EQ(bytes.value_or("?"), "xyzxyzxyz");
    EXPECT_EQ(err, 0);
}
