#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

namespace {

std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool IsLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

mode_t KindOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

}  // namespace

// A regular file is replaced, through a link its target beside the target; the link stays.
TEST_F(FilesTest, SaveReplacesARegularFileAndFollowsALink) {
    const std::string file = dir_ + "/p.json";
    std::ofstream(file) << "old";
    EXPECT_EQ(WriteWholeFile(file, "new"), 0);
    EXPECT_EQ(Content(file), "new");

    ASSERT_EQ(mkdir((dir_ + "/real").c_str(), 0700), 0);
    std::ofstream(dir_ + "/real/t.json") << "old";
    ASSERT_EQ(symlink("real/t.json", (dir_ + "/link.json").c_str()), 0);
    EXPECT_EQ(WriteWholeFile(dir_ + "/link.json", "through"), 0);
    EXPECT_TRUE(IsLink(dir_ + "/link.json"));
    EXPECT_EQ(Content(dir_ + "/real/t.json"), "through");

    // A link to nothing yet: the file appears where it points.
    ASSERT_EQ(symlink("real/later.json", (dir_ + "/dangling").c_str()), 0);
    EXPECT_EQ(WriteWholeFile(dir_ + "/dangling", "made"), 0);
    EXPECT_TRUE(IsLink(dir_ + "/dangling"));
    EXPECT_EQ(Content(dir_ + "/real/later.json"), "made");
}

// A device (reached through a link, so that no test ever aims at /dev itself), a folder and a
// socket are refused with their kind named, and each stays what it was.
TEST_F(FilesTest, SaveRefusesWhatIsNoFileAndLeavesItAsItWas) {
    ASSERT_EQ(symlink("/dev/null", (dir_ + "/null").c_str()), 0);
    ASSERT_EQ(mkdir((dir_ + "/folder").c_str(), 0700), 0);
    const struct {
        std::string path;
        int err;
        const char* says;
        mode_t kind;
    } cases[] = {
        {dir_ + "/null", EINVAL, "je to zařízení", S_IFCHR},
        {dir_ + "/folder", EISDIR, "je to složka", S_IFDIR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SaveRefusalText(c.path), c.says) << c.path;
        EXPECT_EQ(WriteWholeFile(c.path, "x"), c.err) << c.path;
        EXPECT_EQ(KindOf(c.path), c.kind) << c.path;
    }
    EXPECT_TRUE(IsLink(dir_ + "/null"));
    EXPECT_EQ(KindOf("/dev/null"), static_cast<mode_t>(S_IFCHR));
    // The atomic replacement alone refuses too, whoever calls it.
    EXPECT_EQ(ReplaceFileAtomically(dir_ + "/folder", "x"), EISDIR);
    EXPECT_EQ(SaveRefusalText(dir_ + "/new.json"), "");
}

// A FIFO is written as a stream to its reader and stays a FIFO; without a reader the save
// gives up after its wait instead of hanging.
TEST_F(FilesTest, SaveWritesAFifoAsAStreamAndNeverHangs) {
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(SaveRefusalText(fifo), "");
    EXPECT_EQ(WriteWholeFile(fifo, "nobody", 200), ETIMEDOUT);
    EXPECT_EQ(KindOf(fifo), static_cast<mode_t>(S_IFIFO));

    std::string got;
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        char buf[256];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        close(fd);
    });
    const std::string big(200000, 'p');  // more than a pipe holds at once
    EXPECT_EQ(WriteWholeFile(fifo, big, 2000), 0);
    reader.join();
    EXPECT_EQ(got, big);
    EXPECT_EQ(KindOf(fifo), static_cast<mode_t>(S_IFIFO));

    // A pipe named as /dev/fd/N, as process substitution hands it over.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_EQ(WriteWholeFile("/dev/fd/" + std::to_string(ends[1]), "piped"), 0);
    close(ends[1]);
    char buf[16] = {};
    EXPECT_EQ(read(ends[0], buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf), "piped");
    close(ends[0]);
}

// An export never writes over one of the program's documents: each is known by its "format"
// field (wherever the writer put it in the head, through a link too), and anything else may be
// replaced as before.
// The extension is the last name's own: not a dot of a folder, not a leading dot.
TEST(PathParts, WhereTheExtensionStarts) {
    const struct {
        const char* path;
        size_t at;
    } cases[] = {
        {"noc.log", 3},
        {"/a/b.c.json", 6},
        {"/data.d/hala", std::string::npos},
        {".hala", std::string::npos},
        {"/data/.hala", std::string::npos},
        {"hala", std::string::npos},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtensionStart(c.path), c.at) << c.path;
}

TEST_F(FilesTest, ExportsRecogniseTheProgramsDocuments) {
    const struct {
        const char* name;
        std::string content;
        ProgramDocument document;
        const char* says;  // the refusal's end; "" for none
    } cases[] = {
        {"hala1.json", "{\n  \"format\": \"velta-site\",\n  \"version\": 1\n}\n",
         ProgramDocument::Site, " je soubor instalace; export jej nepřepíše."},
        {"stanice.json", "\xEF\xBB\xBF{\"schema\":1,\"format\" : \"velta-profile\"}",
         ProgramDocument::Profile, " je profil modulu; export jej nepřepíše."},
        {"list.json",
         "{\"outputs\":[{\"format\":\"real\"}],\"format\":\"velta-calibration-record\"}",
         ProgramDocument::CalibrationRecord, " je záznam kalibrace; export jej nepřepíše."},
        {"old.csv", "stav;adresa\nformat: velta-site\n", ProgramDocument::None, ""},
        {"other.json", "{\"format\":\"velta-sitex\"}", ProgramDocument::None, ""},
        {"late.json",
         "{\"pad\":\"" + std::string(kProgramDocumentProbeBytes, 'x') +
             "\",\"format\":\"velta-site\"}",
         ProgramDocument::None, ""},
    };
    for (const auto& c : cases) {
        const std::string path = dir_ + "/" + c.name;
        std::ofstream(path, std::ios::binary) << c.content;
        EXPECT_EQ(ProgramDocumentAt(path), c.document) << c.name;
        EXPECT_EQ(ExportRefusalText(path), *c.says ? "Soubor " + path + c.says : std::string())
            << c.name;
    }
    ASSERT_EQ(symlink("hala1.json", (dir_ + "/link.json").c_str()), 0);
    EXPECT_EQ(ProgramDocumentAt(dir_ + "/link.json"), ProgramDocument::Site);
    EXPECT_EQ(ProgramDocumentAt(dir_ + "/missing.csv"), ProgramDocument::None);
    EXPECT_EQ(ProgramDocumentAt(dir_), ProgramDocument::None);
    // A FIFO is not read: nothing waits on a writer that never comes.
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    EXPECT_EQ(ProgramDocumentAt(dir_ + "/fifo"), ProgramDocument::None);
}
