// Every file of the bad-input corpus through the picture loader and the surface import, and
// through the command line as its own process: a clear one-line error or a sound picture, never
// a crash, a hang, an output touched by a failed run, or memory beyond what the picture limit
// allows.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <string>

#include "app/BadInputCorpus.h"
#include "app/ErrorText.h"
#include "app/files/PictureFile.h"
#include "imaging/cDIB.h"
#include "support/FileBytes.h"

namespace BadInput {
// Test names and failure messages show the case's file name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name.toStdString();
}
}  // namespace BadInput

using BadInput::Case;
using BadInput::Kind;
using BadInput::Verdict;

namespace {

const std::vector<Case>& Corpus() {
    static const std::vector<Case> corpus = BadInput::Corpus();
    return corpus;
}

bool RunningAsRoot() {
    return geteuid() == 0;
}

constexpr const char* kRootSkip =
    "running as root: a file without read permission can still be read";

using FileBytes::ReadAll;
using FileBytes::WriteAll;

// The verdict the loader reaches for a case, checked against what the case allows.
struct Outcome {
    bool loaded = false;
    QString error;
};

Outcome LoadAndCheck(const Case& c, const QString& path, bool to32bpp) {
    SCOPED_TRACE(to32bpp ? "decoded to 32 bpp" : "decoded at the file's depth");
    const PictureFile::Loaded r = PictureFile::Load(path, to32bpp);
    Outcome out{bool(r.value), ErrorText::Reason(r.status)};
    if (!r.value) {
        EXPECT_NE(c.verdict, Verdict::Loads);
        EXPECT_FALSE(ErrorText::Reason(r.status).isEmpty());
        EXPECT_FALSE(ErrorText::Reason(r.status).contains(QLatin1Char('\n')))
            << ErrorText::Reason(r.status).toStdString();
        if (c.tooLarge) {
            EXPECT_TRUE(ErrorText::Reason(r.status).contains(QLatin1String("too large")))
                << ErrorText::Reason(r.status).toStdString();
        }
        return out;
    }
    EXPECT_NE(c.verdict, Verdict::Fails);
    const Bitmap* bm = r.value->Handle();
    if (!bm) {
        ADD_FAILURE() << "a picture without a bitmap";
        return out;
    }
    EXPECT_EQ(bm->width(), c.width);
    EXPECT_EQ(bm->height(), c.height);
    // The surfaces the window and the command line make of it.
    cDIB surface;
    EXPECT_EQ(surface.CreateFromStdPicture(r.value.get(), true), bm->bpp());
    EXPECT_EQ(surface.bpp(), 32);
    EXPECT_EQ(surface.Width(), c.width);
    EXPECT_EQ(surface.Height(), c.height);
    cDIB own;
    EXPECT_EQ(own.CreateFromStdPicture(r.value.get(), false), bm->bpp());
    EXPECT_EQ(own.bpp(), bm->bpp());
    return out;
}

std::string TestName(const testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name.toStdString();
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

class BadInputCase : public testing::TestWithParam<Case> {
  protected:
    static void SetUpTestSuite() { PictureFile::SetLimitFromMachineMemory(); }
    void SetUp() override {
        if (GetParam().kind == Kind::Unreadable && RunningAsRoot()) GTEST_SKIP() << kRootSkip;
    }
};

TEST_P(BadInputCase, LoaderGivesAClearErrorOrASoundPicture) {
    const Case& c = GetParam();
    QTemporaryDir dir;
    const QString path = BadInput::Materialise(c, dir.path());
    const Outcome file = LoadAndCheck(c, path, false);
    const Outcome bits32 = LoadAndCheck(c, path, true);
    EXPECT_EQ(file.loaded, bits32.loaded) << "the depth asked for changes only the layout";
    // The same bytes from memory (standard input) reach the same verdict with the same reason.
    if (c.kind == Kind::Bytes) {
        const PictureFile::Loaded r = PictureFile::LoadBytes(c.bytes, true);
        EXPECT_EQ(bool(r.value), bits32.loaded);
        EXPECT_EQ(ErrorText::Reason(r.status).toStdString(), bits32.error.toStdString());
        if (r.value && r.value->Handle()) {
            EXPECT_EQ(r.value->Handle()->width(), c.width);
            EXPECT_EQ(r.value->Handle()->height(), c.height);
        }
    }
}

// The program as a script would run it, both outputs already there from an earlier run.
TEST_P(BadInputCase, CommandLineFailsInOneLineAndTouchesNoOutput) {
    const Case& c = GetParam();
    QTemporaryDir in, out;
    const QString input = BadInput::Materialise(c, in.path());
    const QString bmp = out.filePath("result.bmp"), gif = out.filePath("result.gif");
    const QByteArray oldBmp("an earlier DIB"), oldGif("an earlier GIF");
    WriteAll(bmp, oldBmp);
    WriteAll(gif, oldGif);
    const bool loads = bool(PictureFile::Load(input, true).value);

    QProcess p;
    p.setProgram(QStringLiteral(PALETTELAB_BINARY));
    p.setArguments({"dither", input, "--bmp", bmp, "--gif", gif});
    p.start();
    ASSERT_TRUE(p.waitForStarted(30000));
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        FAIL() << "the command line did not finish within two minutes";
    }
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit) << "crashed";
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    const QStringList files = QDir(out.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    EXPECT_EQ(files, (QStringList{"result.bmp", "result.gif"})) << "no temporary file is left";

    if (!loads) {
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_TRUE(err.startsWith(QStringLiteral("palettelab: cannot read ") + input + ": "))
            << err.toStdString();
        EXPECT_TRUE(err.endsWith(QLatin1Char('\n')));
        EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
        EXPECT_EQ(ReadAll(bmp), oldBmp);
        EXPECT_EQ(ReadAll(gif), oldGif);
        return;
    }
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    for (const QString& written : {bmp, gif}) {
        QImage back;
        EXPECT_TRUE(back.load(written)) << written.toStdString();
        EXPECT_EQ(back.size(), QSize(c.width, c.height)) << written.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, BadInputCase, testing::ValuesIn(Corpus()), TestName);

// The files of the corpus are small, so no run of the command line over them has any reason to
// hold much memory: a header that claims 60,000 x 60,000 pixels must be refused before anything
// of that size is touched. (The maximum resident size of all children waited for so far.)
TEST(BadInput, CommandLineMemoryStaysSmall) {
    QTemporaryDir dir;
    for (const Case& c : Corpus()) {
        if (!c.tooLarge) continue;
        const QString input = BadInput::Materialise(c, dir.path());
        QProcess p;
        p.start(QStringLiteral(PALETTELAB_BINARY),
                {"dither", input, "--bmp", dir.filePath("out.bmp")});
        ASSERT_TRUE(p.waitForFinished(120000)) << c.name.toStdString();
        EXPECT_EQ(p.exitCode(), 1) << c.name.toStdString();
    }
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 512L * 1024) << "kilobytes at the peak";
}

}  // namespace
