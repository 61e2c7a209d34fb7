// Arbitrary bytes through the PNG reader. What must hold: a failure is one line of text and no
// picture; a picture is a 32-bpp bitmap within the memory limit whose fourth bytes are all
// 0xFF (alpha applied over black); reading the same bytes again gives the same pixels.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "FuzzCheck.h"
#include "codec/png/PngReader.h"
#include "imaging/Bitmap.h"

namespace {

void SetUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    // Well below the fuzzer's memory ceiling, so that a header claiming a huge picture must be
    // refused by the limit rather than by running out of memory.
    Bitmap::SetMemoryLimit(size_t(64) << 20);
}

// Pictures of more pixels than this are checked only for their layout, to keep each run short.
constexpr int64_t kCheckPixels = int64_t(1) << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetUpOnce();
    const std::span<const uint8_t> bytes(data, size);
    const DecodedPicture r = PngReader::Decode(bytes);
    if (!r.value) {
        FUZZ_CHECK(!r.status.ok() && !r.status.message().empty());
        FUZZ_CHECK(r.status.message().find('\n') == std::string::npos);
        return 0;
    }
    FUZZ_CHECK(r.status.ok());
    const Bitmap& bm = *r.value;
    FUZZ_CHECK(bm.bpp() == 32 && bm.width() > 0 && bm.height() > 0);
    FUZZ_CHECK(bm.sizeBytes() <= Bitmap::MemoryLimit());
    if (int64_t(bm.width()) * bm.height() > kCheckPixels) return 0;
    for (int32_t y = 0; y < bm.height(); ++y) {
        const uint8_t* row = bm.row(y);
        for (int32_t x = 0; x < bm.width(); ++x) FUZZ_CHECK(row[4 * x + 3] == 0xFF);
    }

    const DecodedPicture again = PngReader::Decode(bytes);
    FUZZ_CHECK(again.value && again.value->width() == bm.width() &&
               again.value->height() == bm.height());
    FUZZ_CHECK(std::memcmp(again.value->bits(), bm.bits(), bm.sizeBytes()) == 0);
    return 0;
}
