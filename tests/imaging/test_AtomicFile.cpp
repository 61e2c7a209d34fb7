// The last steps of a save: a failure after every byte was written still leaves the previous
// file as it was, and a replaced file keeps its permission bits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QString>
#include <filesystem>

#include "imaging/FileOutput.h"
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

}  // namespace
