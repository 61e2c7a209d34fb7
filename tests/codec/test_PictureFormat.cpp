// The format a file's first bytes call for: every signature we decode, cut short, or almost.
#include <gtest/gtest.h>

#include <string>

#include "codec/PictureFormat.h"

namespace {

PictureFormat Detect(const std::string& bytes) {
    return DetectFormat({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

TEST(PictureFormat, EachSignatureAndItsNearMisses) {
    struct Case {
        std::string head;
        PictureFormat format;
    };
    const Case cases[] = {
        {"BM", PictureFormat::Bmp},
        {std::string("BM\x36\x00\x00\x00", 6), PictureFormat::Bmp},
        {"\xFF\xD8\xFF\xE0", PictureFormat::Jpeg},
        {"\xFF\xD8\xFF", PictureFormat::Jpeg},
        {"GIF87a", PictureFormat::Gif},
        {"GIF89a\x10", PictureFormat::Gif},
        {"\x89PNG\r\n\x1A\n", PictureFormat::Png},
        {"\x89PNG", PictureFormat::Png},
        // Near misses and short files: nothing we decode.
        {"", PictureFormat::Unknown},
        {"B", PictureFormat::Unknown},
        {"BA", PictureFormat::Unknown},
        {"\xFF\xD8", PictureFormat::Unknown},
        {"GIF88a", PictureFormat::Unknown},
        {"GIF8", PictureFormat::Unknown},
        {"\x89PN", PictureFormat::Unknown},
        {"PNG\r\n", PictureFormat::Unknown},
        {"II*\0", PictureFormat::Unknown},  // a TIFF: Qt's to read
    };
    for (const Case& c : cases) EXPECT_EQ(Detect(c.head), c.format) << c.head;
}

}  // namespace
