/*
 * Turns pictures that Qt can read into 32-bit bitmaps, and hands this decoder and its memory limit
 * to PictureFile while static objects are initialised. File bytes pass through DecodeWithQt, which
 * checks the size before decoding, then through BitmapFromImage, which copies the pixels.
 * FromImage shares that last step for an image already in memory, always without alpha. Failures
 * are a Status from the decoder and null from the other two.
 */
#include "gui/PictureFileQt.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <cstring>

#include "app/files/PictureFile.h"

namespace PictureFile {
namespace {

std::unique_ptr<Bitmap> BitmapFromImage(const QImage& image, bool keepAlpha) {
    if (image.isNull()) return nullptr;
    if (keepAlpha && image.hasAlphaChannel()) {
        // Straight alpha: Qt's ARGB32 is our layout (blue, green, red, alpha in memory).
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        if (argb.isNull()) return nullptr;
        std::unique_ptr<Bitmap> bm = Bitmap::Create(argb.width(), argb.height(), 32);
        if (!bm) return nullptr;
        // Copied row by row, width * 4 bytes each, so neither side's row padding matters.
        for (int y = 0; y < argb.height(); ++y)
            std::memcpy(bm->row(y), argb.constScanLine(y), size_t(argb.width()) * 4);
        bm->setHasAlpha(true);
        return bm;
    }
    // Transparent areas come out black, as if the picture were laid on black: premultiplying
    // does exactly that before the alpha byte is dropped.
    const QImage rgb = image.hasAlphaChannel()
                           ? image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                           : image.convertToFormat(QImage::Format_RGB32);
    if (rgb.isNull()) return nullptr;
    std::unique_ptr<Bitmap> bm = Bitmap::Create(rgb.width(), rgb.height(), 32);
    if (!bm) return nullptr;
    for (int y = 0; y < rgb.height(); ++y) {
        auto* d = reinterpret_cast<uint32_t*>(bm->row(y));
        const auto* s = reinterpret_cast<const uint32_t*>(rgb.constScanLine(y));
        // Half-transparent white, 0x80FFFFFF, was premultiplied to 0x80808080 and is stored here
        // as opaque grey, 0xFF808080.
        for (int x = 0; x < rgb.width(); ++x) d[x] = s[x] | 0xFF000000u;
    }
    return bm;
}

DecodedPicture DecodeWithQt(const QByteArray& bytes, bool keepAlpha) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the file's metadata, so read() may return width and height
    // swapped against size().
    reader.setAutoTransform(true);
    if (!reader.canRead()) return Status(ErrorCode::Unsupported, "not a picture file");
    const QSize size = reader.size();
    // Some formats give no size before decoding; those skip this check and rely on the reader's
    // own allocation limit.
    if (size.isValid() && !Bitmap::FitsMemoryLimit(size.width(), size.height(), 4))
        return Status(ErrorCode::TooLarge, PictureTooLarge(size.width(), size.height()));
    const QImage image = reader.read();
    if (image.isNull()) {
        if (reader.error() == QImageReader::UnsupportedFormatError)
            return Status(ErrorCode::Unsupported, "not a picture file");
        return Status(ErrorCode::Corrupt,
                      "damaged picture file: " + reader.errorString().toStdString());
    }
    std::unique_ptr<Bitmap> bitmap = BitmapFromImage(image, keepAlpha);
    if (!bitmap) return Status(ErrorCode::TooLarge, PictureTooLarge(image.width(), image.height()));
    return bitmap;
}

void SetQtLimit(size_t bytes) {
    // Qt counts in whole megabytes and takes 0 as no limit, so 512 KiB, which shifts to 0, becomes
    // 1.
    QImageReader::setAllocationLimit(int(std::max<size_t>(bytes >> 20, 1)));
}

// Whatever loads this library, the program or a test, gets the decoder at once.
[[maybe_unused]] const bool g_registered = [] {
    SetOtherFormats(OtherFormats{DecodeWithQt, SetQtLimit});
    return true;
}();

}  // namespace

std::unique_ptr<StdPicture> FromImage(const QImage& image) {
    std::unique_ptr<Bitmap> bitmap = BitmapFromImage(image, false);
    return bitmap ? std::make_unique<StdPicture>(std::move(bitmap)) : nullptr;
}

}  // namespace PictureFile
