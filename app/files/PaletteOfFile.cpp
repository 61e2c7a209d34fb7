/*
 * Gets palette colours from a file, by parsing a .gpl text or by decoding a picture to 32 bpp and
 * collecting its distinct colours. An empty list from AlphaPaletteOfFile is a success, telling the
 * caller to use PaletteOfFile instead.
 */
#include "app/files/PaletteOfFile.h"

#include <QFile>
#include <string_view>

#include "app/files/PictureFile.h"
#include "imaging/AlphaPicture.h"
#include "quantize/PaletteFile.h"

Result<std::vector<RgbQuad>> PaletteOfFile(const QString& path) {
    if (path.endsWith(QLatin1String(".gpl"), Qt::CaseInsensitive)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return Status(QFile::exists(path) ? ErrorCode::Io : ErrorCode::NotFound,
                          file.errorString().toStdString());
        // Tested before readAll, so a file reporting more than 1 MiB (1 << 20 bytes) is refused
        // without being read into memory.
        if (file.size() > (qint64(1) << 20)) return Status(ErrorCode::TooLarge, "file too large");
        const QByteArray text = file.readAll();
        return ParseGimpPalette(std::string_view(text.constData(), size_t(text.size())));
    }
    const PictureFile::Loaded loaded = PictureFile::Load(path, true);
    if (!loaded.value) return loaded.status;
    const Bitmap* b = loaded.value->Handle();
    if (!b || b->bpp() != 32) return Status(ErrorCode::Unsupported, "not a bitmap picture");
    // The view only points into the bitmap, so `loaded` has to stay alive until the colours are
    // collected.
    return DistinctColors({const_cast<uint8_t*>(b->bits()), b->stride(), b->width(), b->height()});
}

Result<std::vector<RgbQuad>> AlphaPaletteOfFile(const QString& path) {
    if (path.endsWith(QLatin1String(".gpl"), Qt::CaseInsensitive)) return std::vector<RgbQuad>();
    const PictureFile::Loaded loaded = PictureFile::Load(path, true, true);
    if (!loaded.value) return loaded.status;
    Bitmap* b = loaded.value->Handle();
    if (!b || b->bpp() != 32) return Status(ErrorCode::Unsupported, "not a bitmap picture");
    // The alpha flag alone is not enough: a picture whose pixels are all opaque also gives the
    // empty list.
    if (!b->hasAlpha() || SpreadOfAlpha(ViewOf32(*b)).opaque()) return std::vector<RgbQuad>();
    return DistinctColorsWithAlpha(ViewOf32(*b));
}
