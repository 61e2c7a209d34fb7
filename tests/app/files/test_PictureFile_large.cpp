#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cstring>
#include <vector>

#include "app/ErrorText.h"
#include "app/files/PictureFile.h"
#include "imaging/BmpReader.h"
#include "imaging/cDIB.h"
#include "support/BmpBytes.h"

// Files of 2 MB and more are read into memory taken from the system in 2 MB pages; smaller ones
// into ordinary memory. Both must give the picture the bytes give.

namespace {

TEST(PictureFileLarge, FilesOnBothSidesOfTheLargeBlockSizeReadWhole) {
    PictureFile::SetLimitFromMachineMemory();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 3 + 700 * 3 bytes a row: 24-bit files of about 0.4, 2.1 and 3.2 MB.
    for (int32_t h : {200, 1000, 1520}) {
        SCOPED_TRACE(h);
        BmpBytes::Layout layout;
        layout.width = 701;
        layout.height = h;
        const std::vector<uint8_t> bytes = BmpBytes::Build(layout, [](int x, int y) {
            return uint32_t(BmpBytes::FColor(x, y, 701, 1520).r) << 16 | uint32_t(x * 5 + y) << 8 |
                   uint32_t(y * 3);
        });
        const QString path = dir.filePath(QStringLiteral("p%1.bmp").arg(h));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())),
                      qint64(bytes.size()));
        }
        const PictureFile::Loaded loaded = PictureFile::Load(path, true);
        ASSERT_TRUE(loaded.value) << ErrorText::Reason(loaded.status).toStdString();
        const Result<BmpReader::DecodedBmp> direct = BmpReader::Decode(bytes, true);
        ASSERT_TRUE(direct.value.bitmap);
        const Bitmap& got = *loaded.value->Handle();
        ASSERT_EQ(got.height(), h);
        ASSERT_EQ(got.sizeBytes(), direct.value.bitmap->sizeBytes());
        EXPECT_EQ(0, std::memcmp(got.bits(), direct.value.bitmap->bits(), got.sizeBytes()));
        // And what the bytes mean to another reader.
        const QImage qt(path);
        ASSERT_EQ(qt.height(), h);
        for (int y = 0; y < h; y += 37)
            for (int x = 0; x < 701; x += 13) {
                const uint8_t* p = got.row(y) + 4 * x;
                const QRgb q = qt.pixel(x, y);
                ASSERT_EQ(p[2], qRed(q)) << x << "," << y;
                ASSERT_EQ(p[1], qGreen(q)) << x << "," << y;
                ASSERT_EQ(p[0], qBlue(q)) << x << "," << y;
            }
    }
}

}  // namespace
