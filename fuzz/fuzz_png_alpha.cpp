// Arbitrary bytes through the PNG reader with alpha kept. What must hold: a failure is one line
// of text and no picture, as without alpha; a picture that does not declare transparency has
// every fourth byte 0xFF; laid over black, the picture is byte for byte the one read without
// alpha kept.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "FuzzCheck.h"
#include "codec/png/PngReader.h"
#include "imaging/AlphaPicture.h"
#include "imaging/Bitmap.h"

namespace {

void SetUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    Bitmap::SetMemoryLimit(size_t(64) << 20);
}

constexpr int64_t kCheckPixels = int64_t(1) << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetUpOnce();
    const std::span<const uint8_t> bytes(data, size);
    DecodedPicture kept = PngReader::Decode(bytes, true);
    if (!kept.value) {
        FUZZ_CHECK(!kept.status.ok() && !kept.status.message().empty());
        FUZZ_CHECK(kept.status.message().find('\n') == std::string::npos);
        FUZZ_CHECK(!PngReader::Decode(bytes).value);
        return 0;
    }
    Bitmap& bm = *kept.value;
    FUZZ_CHECK(bm.bpp() == 32 && bm.width() > 0 && bm.height() > 0);
    if (int64_t(bm.width()) * bm.height() > kCheckPixels) return 0;
    if (!bm.hasAlpha())
        for (int32_t y = 0; y < bm.height(); ++y)
            for (int32_t x = 0; x < bm.width(); ++x) FUZZ_CHECK(bm.row(y)[4 * x + 3] == 0xFF);
    const DecodedPicture plain = PngReader::Decode(bytes);
    FUZZ_CHECK(plain.value && plain.value->width() == bm.width() &&
               plain.value->height() == bm.height());
    FlattenBitmap(bm);
    FUZZ_CHECK(std::memcmp(plain.value->bits(), bm.bits(), bm.sizeBytes()) == 0);
    return 0;
}
