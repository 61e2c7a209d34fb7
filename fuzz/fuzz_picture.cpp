// Arbitrary bytes as a picture file: decoding, import into surfaces at the file's own depth and
// at 32 bpp, then the Dither command. What must hold: a failure is one line of text and no
// picture; a picture is a bitmap whose import gives surfaces of its size; a Dither leaves every
// result index below the palette's entry count. The last three bytes also choose the Dither
// settings (decoders ignore bytes after a picture's end, so seeds stay valid files). The file is
// also read with alpha: the same picture size, and a GIF or PNG with alpha laid over its backdrop
// is the very picture read without alpha.

#include <unistd.h>

#include <QImageReader>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzCheck.h"
#include "app/files/PictureFile.h"
#include "app/workspace/DitherWorkspace.h"
#include "codec/PictureFormat.h"
#include "imaging/AlphaPicture.h"
#include "imaging/Bitmap.h"
#include "imaging/cDIB.h"

namespace {

// Pictures of more pixels than this are decoded but neither imported nor dithered, to keep each
// run short: a run-length BMP of a hundred bytes may rightly describe a picture as large as the
// limit below. Such pictures take the same paths as small ones, only for longer.
constexpr int64_t kWorkPixels = int64_t(1) << 20;

class Canvas final : public CanvasLink {
  public:
    cDIB& DIB() override { return dib; }
    void Resize() override {}
    void Repaint() override {}
    cDIB dib;
};

class View final : public WorkspaceView {
  public:
    void SetBusy(bool) override {}
    void ShowWarning(const QString&) override {}
    void FocusColorsSelectAll() override {}
};

const std::string& ScratchPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/palettelab_fuzz_picture." +
               std::to_string(getpid());
    }();
    return path;
}

bool WriteScratch(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(ScratchPath().c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

void SetUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    // A limit well below the fuzzer's memory ceiling, so that a header claiming a huge picture
    // must be refused by the limit rather than by running out of memory.
    PictureFile::SetLimitFromMachineMemory();
    Bitmap::SetMemoryLimit(size_t(64) << 20);
    QImageReader::setAllocationLimit(64);
    std::atexit([] { std::remove(ScratchPath().c_str()); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetUpOnce();
    const uint8_t s0 = size >= 3 ? data[size - 3] : 0;
    const uint8_t s1 = size >= 2 ? data[size - 2] : 0;
    const uint8_t s2 = size >= 1 ? data[size - 1] : 0;
    FUZZ_CHECK(WriteScratch(data, size));

    PictureFile::Loaded loaded = PictureFile::Load(QString::fromStdString(ScratchPath()), s0 & 1);
    if (!loaded.value) {
        FUZZ_CHECK(!loaded.status.ok() && !loaded.status.message().empty());
        FUZZ_CHECK(loaded.status.message().find('\n') == std::string::npos);
        return 0;
    }
    const Bitmap* bitmap = loaded.value->Handle();
    FUZZ_CHECK(bitmap);
    FUZZ_CHECK(bitmap->width() > 0 && bitmap->height() > 0);
    FUZZ_CHECK(bitmap->sizeBytes() <= Bitmap::MemoryLimit());
    if (int64_t(bitmap->width()) * bitmap->height() > kWorkPixels) return 0;

    PictureFile::Loaded kept =
        PictureFile::Load(QString::fromStdString(ScratchPath()), s0 & 1, true);
    FUZZ_CHECK(kept.value && kept.value->Handle());
    Bitmap& withAlpha = *kept.value->Handle();
    FUZZ_CHECK(withAlpha.width() == bitmap->width() && withAlpha.height() == bitmap->height());
    FUZZ_CHECK(!withAlpha.hasAlpha() || withAlpha.bpp() == 32);
    const PictureFormat format = DetectFormat({data, size});
    if (withAlpha.hasAlpha() && bitmap->bpp() == 32 &&
        (format == PictureFormat::Gif || format == PictureFormat::Png)) {
        FlattenBitmap(withAlpha);
        for (int32_t y = 0; y < bitmap->height(); ++y)
            for (int32_t x = 0; x < bitmap->width(); ++x)
                for (int c = 0; c < 3; ++c)
                    FUZZ_CHECK(withAlpha.row(y)[4 * x + c] == bitmap->row(y)[4 * x + c]);
    }
    kept.value.reset();

    cDIB own;
    const uint8_t depth = own.CreateFromStdPicture(loaded.value.get(), false);
    FUZZ_CHECK(depth == bitmap->bpp());
    FUZZ_CHECK(own.Width() == bitmap->width() && own.Height() == bitmap->height());

    Canvas canvas;
    if (!canvas.dib.CreateFromStdPicture(loaded.value.get(), true)) return 0;
    FUZZ_CHECK(canvas.dib.bpp() == 32);

    DitherWorkspace ws;
    ws.AfterLoadSetup(canvas);
    DitherSettings settings;
    settings.optimal = s0 & 2;
    settings.halftoneLevelsPosition = (s0 >> 2) % 5;
    settings.weightChannels = s0 & 0x20;
    settings.orderedDither = s0 & 0x40;
    settings.preserveExactColors = s0 & 0x80;
    // Mostly valid counts 8..256, sometimes a text the colours box refuses.
    settings.colorsText = s1 < 250 ? QString::number(8 + (s1 << 8 | s2) % 249)
                                   : QString::fromLatin1(reinterpret_cast<const char*>(&s2), 1);
    View view;
    if (!ws.Dither(settings, canvas, view)) return 0;
    const cDIB& result = ws.Result();
    const int32_t entries = ws.Palette().Entries();
    FUZZ_CHECK(entries >= 1 && entries <= 256);
    for (int32_t y = 0; y < result.Height(); ++y) {
        const uint8_t* row = result.lpBits() + ptrdiff_t(y) * result.BytesPerScanline();
        for (int32_t x = 0; x < result.Width(); ++x) FUZZ_CHECK(row[x] < entries);
    }
    return 0;
}
