// The last steps of a save: a failure after every byte was written still leaves the previous
// file as it was, a replaced file keeps its permission bits, a link is written through, a
// target that is not a regular file is written directly, and any valid name can be saved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <filesystem>

#include "io/FileOutput.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

Status SaveText(const std::string& path, const std::string& text) {
    return SaveToFile(path, [&](ByteSink& sink) {
        return sink.Write(text.data(), text.size()) ? Status::Ok() : SinkFailed();
    });
}

TEST(AtomicFile, FailureAfterTheBytesLeavesThePreviousFile) {
    const TempDir dir;
    const std::string path = dir.File("kept.bin");
    ASSERT_TRUE(SaveText(path, "previous").ok());
    for (AtomicFile::CommitStep step :
         {AtomicFile::CommitStep::Sync, AtomicFile::CommitStep::Rename}) {
        AtomicFile::FailCommitStepForTesting(step);
        const Status s = SaveText(path, "the new contents, all of them written");
        AtomicFile::FailCommitStepForTesting(AtomicFile::CommitStep::None);
        EXPECT_EQ(s.code(), ErrorCode::Io) << int(step);
        EXPECT_FALSE(s.message().empty());
        EXPECT_EQ(FileBytes::ReadAll(QString::fromStdString(path)), QByteArray("previous"));
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"kept.bin"}) << int(step);
    }
}

TEST(AtomicFile, ReplacedFileKeepsItsMode) {
    const TempDir dir;
    const std::string path = dir.File("mode.bin");
    ASSERT_TRUE(SaveText(path, "one").ok());
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0755)}) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(SaveText(path, "two").ok());
        EXPECT_EQ(ModeOf(path), mode);
    }
    // A new file gets the usual mode of new files (the umask's), not the temporary file's.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const std::string fresh = dir.File("fresh.bin");
    ASSERT_TRUE(SaveText(fresh, "x").ok());
    EXPECT_EQ(ModeOf(fresh), 0666 & ~mask);
}

bool IsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A link (relative, absolute, into another folder, or a link to a link) stays a link; the file
// it points to gets the new bytes; a link to nothing creates the file it names.
TEST(AtomicFile, WritesThroughALink) {
    const TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    const std::string real = dir.File("sub/real.bin");
    ASSERT_TRUE(SaveText(real, "old").ok());
    struct Case {
        const char* link;
        std::string pointsTo;
    };
    const Case cases[] = {
        {"relative.bin", "sub/real.bin"},
        {"absolute.bin", real},
        {"twice.bin", "relative.bin"},
    };
    int n = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(::symlink(c.pointsTo.c_str(), dir.File(c.link).c_str()), 0);
        const std::string text = "through " + std::to_string(n++);
        ASSERT_TRUE(SaveText(dir.File(c.link), text).ok()) << c.link;
        EXPECT_TRUE(IsLink(dir.File(c.link))) << c.link;
        EXPECT_EQ(FileBytes::ReadAll(QString::fromStdString(real)), QByteArray(text.c_str()))
            << c.link;
    }
    ASSERT_EQ(::symlink("sub/made.bin", dir.File("dangling.bin").c_str()), 0);
    ASSERT_TRUE(SaveText(dir.File("dangling.bin"), "made").ok());
    EXPECT_TRUE(IsLink(dir.File("dangling.bin")));
    EXPECT_EQ(FileBytes::ReadAll(QString::fromStdString(dir.File("sub/made.bin"))),
              QByteArray("made"));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"absolute.bin", "dangling.bin",
                                                       "relative.bin", "sub", "twice.bin"}));
}

// A FIFO (as a device such as /dev/null) receives the bytes itself and is never replaced by a
// regular file.
TEST(AtomicFile, WritesDirectlyIntoAFifoOrADevice) {
    const TempDir dir;
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading first, without waiting, so that the save's open finds a reader.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const Status s = SaveText(fifo, "into the pipe");
    char got[64] = {};
    const ssize_t n = ::read(reader, got, sizeof got);
    ::close(reader);
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(std::string(got, n > 0 ? size_t(n) : 0), "into the pipe");
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"pipe"});

    // A link to the FIFO is written through to it, too.
    ASSERT_EQ(::symlink("pipe", dir.File("to-pipe").c_str()), 0);
    const int reader2 = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader2, 0);
    EXPECT_TRUE(SaveText(dir.File("to-pipe"), "again").ok());
    const ssize_t n2 = ::read(reader2, got, sizeof got);
    ::close(reader2);
    EXPECT_EQ(std::string(got, n2 > 0 ? size_t(n2) : 0), "again");
    EXPECT_TRUE(IsLink(dir.File("to-pipe")));
    // A device takes the same path as the FIFO. It is not tried here: run as root against a
    // save that replaces its target, the test would replace the machine's /dev/null.
}

// The temporary file's name does not grow with the target's: a name of the longest length the
// file system allows can be saved.
TEST(AtomicFile, LongestNameCanBeSaved) {
    const TempDir dir;
    const long longest = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 20);
    const std::string name = std::string(size_t(longest) - 4, 'n') + ".gif";
    const Status s = SaveText(dir.File(name), "long");
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{name});
}

}  // namespace
