// Saves that cannot complete: a disk that fills up at any byte of the file, a real full disk, a
// read-only folder, a folder that does not exist and a target that is a folder, for the DIB and
// the GIF, through the save commands and through the command line. Each must report the failure,
// keep the previous file byte for byte and leave no temporary file behind.
//
// The real full disk is a small RAM file system, which only root may mount; elsewhere that test
// is skipped, and the fault injection of the file layer covers the full disk in-process. The
// unwritable folder is a read-only mount for root and a folder without write permission for
// everyone else.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <functional>

#include "app/ErrorText.h"
#include "app/workspace/DitherWorkspace.h"
#include "app/workspace/SaveCommands.h"
#include "codec/gif/mGIFSave.h"
#include "io/FileOutput.h"
#include "support/FileBytes.h"

namespace {

using FileBytes::ReadAll;
using FileBytes::WriteAll;

QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// A w x h result whose indices vary enough that the GIF's data runs over several sub-blocks,
// against a 256-entry palette.
void FillResult(DitherWorkspace& ws, int w, int h) {
    cDIB& r = ws.Result();
    ASSERT_TRUE(r.Create(w, h, 8));
    cPal8bpp& p = ws.Palette();
    p.Initialize(256);
    std::vector<uint8_t> table(1024);
    for (int i = 0; i < 256; ++i) {
        p.rgbR(uint8_t(i), uint8_t(i));
        p.rgbG(uint8_t(i), uint8_t(255 - i));
        p.rgbB(uint8_t(i), uint8_t(i * 7));
        table[size_t(i) * 4] = uint8_t(i * 7), table[size_t(i) * 4 + 1] = uint8_t(255 - i);
        table[size_t(i) * 4 + 2] = uint8_t(i);
    }
    r.SetPalette(table);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            r.lpBits()[y * r.BytesPerScanline() + x] = uint8_t((x * x + y * 31) % 256);
}

// Both saves of one workspace, by kind.
struct Saver {
    const char* kind;
    std::function<SaveCommands::Outcome(DitherWorkspace&, const QString&)> save;
    MemorySink (*expected)(const DitherWorkspace&);
};

MemorySink DibBytes(const DitherWorkspace& ws) {
    MemorySink s;
    EXPECT_TRUE(ws.Result().EncodeDIB(s).ok());
    return s;
}
MemorySink GifBytes(const DitherWorkspace& ws) {
    MemorySink s;
    EXPECT_TRUE(mGIFSave::EncodeGIF(s, ws.Result(), ws.Palette()).ok());
    return s;
}

const Saver kSavers[] = {
    {"DIB", [](DitherWorkspace& ws, const QString& p) { return SaveCommands::SaveDIB(ws, p); },
     DibBytes},
    {"GIF", [](DitherWorkspace& ws, const QString& p) { return SaveCommands::SaveGIF(ws, p, {}); },
     GifBytes},
};

void ExpectFailedAndKept(const SaveCommands::Outcome& out, const QString& path,
                         const QByteArray& previous, const QStringList& entries) {
    EXPECT_FALSE(out.ok());
    EXPECT_EQ(out.value.length, 0);
    EXPECT_FALSE(out.status.message().empty());
    const QString line = ErrorText::CannotWrite(path, out.status);
    EXPECT_TRUE(line.startsWith("cannot write " + path + ": ")) << line.toStdString();
    EXPECT_FALSE(line.contains('\n'));
    EXPECT_EQ(ReadAll(path), previous);
    EXPECT_EQ(Entries(QFileInfo(path).absolutePath()), entries) << "no temporary file is left";
}

// The disk fills up after every possible number of bytes: before the header, inside it, at the
// colour table, inside the pixel data and one byte short of the end. One byte more than the file
// needs is no failure at all.
TEST(WriteFailures, DiskFullAfterAnyByteKeepsThePreviousFile) {
    QTemporaryDir dir;
    DitherWorkspace ws;
    FillResult(ws, 37, 23);
    const QString path = dir.filePath("picture");
    const QByteArray previous("the picture saved yesterday");
    for (const Saver& s : kSavers) {
        SCOPED_TRACE(s.kind);
        WriteAll(path, previous);
        const MemorySink expected = s.expected(ws);
        const long long size = (long long)expected.bytes.size();
        ASSERT_GT(size, 1078);
        for (long long after = 0; after < size; ++after) {
            AtomicFile::FailAfterBytesForTesting(after);
            const SaveCommands::Outcome out = s.save(ws, path);
            AtomicFile::FailAfterBytesForTesting(-1);
            SCOPED_TRACE(after);
            ExpectFailedAndKept(out, path, previous, {"picture"});
            EXPECT_TRUE(ErrorText::CannotWrite(path, out.status)
                            .endsWith(QString::fromLocal8Bit(std::strerror(ENOSPC))));
            if (HasFailure()) return;
        }
        AtomicFile::FailAfterBytesForTesting(size);
        const SaveCommands::Outcome out = s.save(ws, path);
        AtomicFile::FailAfterBytesForTesting(-1);
        ASSERT_TRUE(out.ok()) << out.status.message();
        EXPECT_EQ(out.value.length, size);
        EXPECT_EQ(ReadAll(path), QByteArray(reinterpret_cast<const char*>(expected.bytes.data()),
                                            qsizetype(size)));
    }
}

// A folder that does not exist and a target that is a folder: nothing is created anywhere.
TEST(WriteFailures, MissingFolderAndFolderTarget) {
    QTemporaryDir dir;
    DitherWorkspace ws;
    FillResult(ws, 5, 4);
    QDir(dir.path()).mkdir("taken");
    for (const Saver& s : kSavers) {
        SCOPED_TRACE(s.kind);
        const QString missing = dir.filePath("nowhere/picture");
        const SaveCommands::Outcome a = s.save(ws, missing);
        EXPECT_FALSE(a.ok());
        EXPECT_FALSE(a.status.message().empty());
        EXPECT_TRUE(
            ErrorText::CannotWrite(missing, a.status).startsWith("cannot write " + missing + ": "))
            << a.status.message();
        const QString folder = dir.filePath("taken");
        const SaveCommands::Outcome b = s.save(ws, folder);
        EXPECT_FALSE(b.ok());
        EXPECT_FALSE(b.status.message().empty());
        EXPECT_TRUE(
            ErrorText::CannotWrite(folder, b.status).startsWith("cannot write " + folder + ": "))
            << b.status.message();
        EXPECT_TRUE(QFileInfo(folder).isDir());
        EXPECT_EQ(Entries(folder), QStringList{});
        EXPECT_EQ(Entries(dir.path()), QStringList{"taken"});
    }
}

// A small RAM file system of its own, unmounted at the end; `mounted` is false where the test
// may not mount one (not root, or no permission in this container).
class SmallDisk {
  public:
    explicit SmallDisk(const char* size) {
        if (geteuid() != 0 || !dir_.isValid()) return;
        const QByteArray options = QByteArray("size=") + size + ",mode=0755";
        mounted_ = ::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0,
                           options.constData()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    bool MakeReadOnly() {
        return ::mount(nullptr, QFile::encodeName(dir_.path()).constData(), nullptr,
                       MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // Fills the disk until `leave` bytes or fewer are free, with a file named "filler".
    void Fill(qint64 leave) {
        QFile f(file("filler"));
        if (!f.open(QIODevice::WriteOnly)) return;
        const QByteArray block(4096, 'f');
        for (;;) {
            const qint64 free = FreeBytes();
            if (free <= leave) break;
            const qint64 n = std::min<qint64>(block.size(), free - leave);
            if (f.write(block.constData(), n) != n || !f.flush()) break;
        }
    }
    qint64 FreeBytes() const {
        struct statvfs st {};
        return ::statvfs(QFile::encodeName(dir_.path()).constData(), &st) == 0
                   ? qint64(st.f_bavail) * qint64(st.f_frsize)
                   : 0;
    }

  private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

constexpr const char* kNoMount =
    "a RAM file system cannot be mounted here; the fault injection covers the full disk";

// A real full disk: the writes, or the flush and close at the end, fail with the disk's own
// error. Nearly full (the file gets partly written) and entirely full.
TEST(WriteFailures, RealFullDisk) {
    DitherWorkspace ws;
    FillResult(ws, 160, 120);  // a DIB of 20,278 bytes; a GIF of several kilobytes
    for (const qint64 leave : {qint64(0), qint64(4096)}) {
        for (const Saver& s : kSavers) {
            SCOPED_TRACE(std::string(s.kind) + (leave ? ", nearly full" : ", full"));
            SmallDisk disk("64k");
            if (!disk.mounted()) GTEST_SKIP() << kNoMount;
            const QString path = disk.file("picture");
            const QByteArray previous(3000, 'p');
            WriteAll(path, previous);
            disk.Fill(leave);
            ASSERT_LE(disk.FreeBytes(), leave);
            const SaveCommands::Outcome out = s.save(ws, path);
            ExpectFailedAndKept(out, path, previous, {"filler", "picture"});
            EXPECT_TRUE(ErrorText::CannotWrite(path, out.status)
                            .endsWith(QString::fromLocal8Bit(std::strerror(ENOSPC))))
                << out.status.message();
        }
    }
}

// A folder holding one file and then made unwritable: by its permissions, or for root (whom
// permissions do not stop) by mounting it read-only.
class UnwritableFolder {
  public:
    UnwritableFolder(const QString& name, const QByteArray& contents) : disk_("64k") {
        const bool root = geteuid() == 0;
        if (root && !disk_.mounted()) return;
        folder_ = root ? disk_.path() : plain_.path();
        QFile f(file(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(contents) != contents.size()) return;
        f.close();
        if (root) {
            ready_ = disk_.MakeReadOnly();
        } else {
            chmodded_ = ready_ =
                QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
    }
    ~UnwritableFolder() {
        if (chmodded_)
            QFile::setPermissions(
                folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    bool ready() const { return ready_; }
    QString path() const { return folder_; }
    QString file(const QString& name) const { return QDir(folder_).filePath(name); }

  private:
    SmallDisk disk_;
    QTemporaryDir plain_;
    QString folder_;
    bool ready_ = false, chmodded_ = false;
};

TEST(WriteFailures, UnwritableFolder) {
    DitherWorkspace ws;
    FillResult(ws, 9, 9);
    const QByteArray previous("kept");
    UnwritableFolder folder("picture", previous);
    if (!folder.ready()) GTEST_SKIP() << kNoMount;
    const QString path = folder.file("picture");
    for (const Saver& s : kSavers) {
        SCOPED_TRACE(s.kind);
        ExpectFailedAndKept(s.save(ws, path), path, previous, {"picture"});
    }
}

// --- the command line -----------------------------------------------------------------------

struct CliRun {
    int exitCode = -1;
    QString err;
};

CliRun RunCli(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(PALETTELAB_BINARY), args);
    CliRun r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "the command line did not finish";
        return r;
    }
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "crashed";
    r.exitCode = p.exitCode();
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

QString Input(const QTemporaryDir& dir) {
    QImage img(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(x, y * 2, (x * y) & 0xFF));
    const QString path = dir.filePath("input.bmp");
    EXPECT_TRUE(img.save(path, "BMP"));
    return path;
}

void ExpectOneLine(const CliRun& r, const QString& path) {
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("palettelab: cannot write " + path + ": ")) << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
}

// Folders that do not exist or are files, and targets that are folders: the command fails before
// reading the picture, and neither output is touched.
TEST(WriteFailures, CommandLineRefusesUnwritableTargets) {
    QTemporaryDir dir;
    const QString input = Input(dir);
    const QString bmp = dir.filePath("out.bmp"), gif = dir.filePath("out.gif");
    WriteAll(bmp, "old bmp");
    WriteAll(gif, "old gif");
    QDir(dir.path()).mkdir("taken");
    const QString bad[] = {dir.filePath("nowhere/x.bmp"), dir.filePath("input.bmp/x.bmp"),
                           dir.filePath("taken")};
    for (const QString& target : bad) {
        for (const bool asGif : {false, true}) {
            SCOPED_TRACE(target.toStdString() + (asGif ? " as GIF" : " as DIB"));
            const CliRun r = RunCli(
                {"dither", input, "--bmp", asGif ? bmp : target, "--gif", asGif ? target : gif});
            ExpectOneLine(r, target);
            EXPECT_EQ(ReadAll(bmp), "old bmp");
            EXPECT_EQ(ReadAll(gif), "old gif");
            EXPECT_EQ(Entries(dir.path()),
                      (QStringList{"input.bmp", "out.bmp", "out.gif", "taken"}));
            EXPECT_EQ(Entries(dir.filePath("taken")), QStringList{});
        }
    }
}

// A full disk under one output: that save fails with the disk's error and keeps its previous
// file; the other output, on a disk with room, is written only when it comes first.
TEST(WriteFailures, CommandLineOnAFullDisk) {
    QTemporaryDir dir;
    const QString input = Input(dir);
    for (const bool gifOnFullDisk : {false, true}) {
        SCOPED_TRACE(gifOnFullDisk ? "GIF on the full disk" : "DIB on the full disk");
        SmallDisk disk("64k");
        if (!disk.mounted()) GTEST_SKIP() << kNoMount;
        const QString full = disk.file(gifOnFullDisk ? "out.gif" : "out.bmp");
        const QString roomy = dir.filePath(gifOnFullDisk ? "out.bmp" : "out.gif");
        WriteAll(full, "previous, on the full disk");
        WriteAll(roomy, "previous, with room");
        disk.Fill(1024);
        const CliRun r = gifOnFullDisk ? RunCli({"dither", input, "--bmp", roomy, "--gif", full})
                                       : RunCli({"dither", input, "--bmp", full, "--gif", roomy});
        ExpectOneLine(r, full);
        EXPECT_TRUE(r.err.trimmed().endsWith(QString::fromLocal8Bit(std::strerror(ENOSPC))))
            << r.err.toStdString();
        EXPECT_EQ(ReadAll(full), "previous, on the full disk");
        EXPECT_EQ(Entries(disk.path()), (QStringList{"filler", QFileInfo(full).fileName()}));
        if (gifOnFullDisk) {
            EXPECT_EQ(QImage(roomy).size(), QSize(160, 120)) << "the DIB came first";
        } else {
            EXPECT_EQ(ReadAll(roomy), "previous, with room") << "the GIF was never reached";
        }
    }
}

// An unwritable folder under the command line: refused before the picture is read.
TEST(WriteFailures, CommandLineUnwritableFolder) {
    QTemporaryDir dir;
    const QString input = Input(dir);
    UnwritableFolder folder("out.bmp", "kept");
    if (!folder.ready()) GTEST_SKIP() << kNoMount;
    const QString bmp = folder.file("out.bmp");
    ExpectOneLine(RunCli({"dither", input, "--bmp", bmp}), bmp);
    EXPECT_EQ(ReadAll(bmp), "kept");
    EXPECT_EQ(Entries(folder.path()), QStringList{"out.bmp"});
}

}  // namespace
