// Palette building, remapping and compaction on random pictures. What must hold whatever the
// picture and settings:
//  - the Optimal palette has at least one and at most max(nColors, 8) entries;
//  - after a remap against either palette every pixel index is below the palette's Entries,
//    and the target carries the palette's colours as its colour table;
//  - compaction keeps every pixel's colour, leaves at least two entries, never grows the
//    palette, leaves the rows' fill bytes alone, and a second compaction changes nothing.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"
#include "remap/mRemap8bpp.h"

namespace {

constexpr uint8_t kFill = 0xA7;  // marks the fill bytes at the end of each 8-bpp row

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// A 32-bpp picture drawn either from a handful of colours (so that the palette need not be
// reduced and compaction finds unused entries) or from free bytes.
void FillPicture(FuzzInput& in, cDIB& src) {
    const bool fromPool = in.Bit();
    std::vector<Rgb> pool(size_t(in.Range(1, 16)));
    for (Rgb& c : pool) c = {in.Byte(), in.Byte(), in.Byte()};
    for (int32_t y = 0; y < src.Height(); ++y) {
        uint8_t* row = src.lpBits() + ptrdiff_t(y) * src.BytesPerScanline();
        for (int32_t x = 0; x < src.Width(); ++x) {
            uint8_t* p = row + x * 4;
            const Rgb c =
                fromPool ? pool[in.Byte() % pool.size()] : Rgb{in.Byte(), in.Byte(), in.Byte()};
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = in.Byte();  // the reserved byte is never read
        }
    }
}

void MarkFillBytes(cDIB& dst) {
    for (int32_t y = 0; y < dst.Height(); ++y) {
        uint8_t* row = dst.lpBits() + ptrdiff_t(y) * dst.BytesPerScanline();
        std::fill(row + dst.Width(), row + dst.BytesPerScanline(), kFill);
    }
}

void CheckFillBytes(const cDIB& dst) {
    for (int32_t y = 0; y < dst.Height(); ++y) {
        const uint8_t* row = dst.lpBits() + ptrdiff_t(y) * dst.BytesPerScanline();
        for (int32_t x = dst.Width(); x < dst.BytesPerScanline(); ++x) FUZZ_CHECK(row[x] == kFill);
    }
}

void CheckIndicesBelow(const cDIB& dst, int32_t entries) {
    for (int32_t y = 0; y < dst.Height(); ++y) {
        const uint8_t* row = dst.lpBits() + ptrdiff_t(y) * dst.BytesPerScanline();
        for (int32_t x = 0; x < dst.Width(); ++x) FUZZ_CHECK(row[x] < entries);
    }
}

void CheckTableIsPalette(const cDIB& dst, const cPal8bpp& pal) {
    std::vector<uint8_t> table;
    dst.GetPalette(table);
    FUZZ_CHECK(table.size() == 1024);
    for (int i = 0; i < pal.Entries(); ++i) {
        FUZZ_CHECK(table[size_t(i) * 4 + 0] == pal.rgbB(uint8_t(i)));
        FUZZ_CHECK(table[size_t(i) * 4 + 1] == pal.rgbG(uint8_t(i)));
        FUZZ_CHECK(table[size_t(i) * 4 + 2] == pal.rgbR(uint8_t(i)));
    }
}

std::vector<Rgb> PixelColours(const cDIB& dst, const cPal8bpp& pal) {
    std::vector<Rgb> out;
    out.reserve(size_t(dst.Width()) * size_t(dst.Height()));
    for (int32_t y = 0; y < dst.Height(); ++y) {
        const uint8_t* row = dst.lpBits() + ptrdiff_t(y) * dst.BytesPerScanline();
        for (int32_t x = 0; x < dst.Width(); ++x)
            out.push_back({pal.rgbR(row[x]), pal.rgbG(row[x]), pal.rgbB(row[x])});
    }
    return out;
}

void CheckCompaction(cDIB& dst, cPal8bpp& pal) {
    const int32_t before = pal.Entries();
    const std::vector<Rgb> colours = PixelColours(dst, pal);
    mRemap8bpp::CompactPalette(dst, pal);
    FUZZ_CHECK(pal.Entries() <= before);
    FUZZ_CHECK(pal.Entries() >= std::min<int32_t>(before, 2));
    CheckIndicesBelow(dst, pal.Entries());
    FUZZ_CHECK(PixelColours(dst, pal) == colours);
    CheckTableIsPalette(dst, pal);
    CheckFillBytes(dst);

    // A compacted picture compacts to itself: same count, same pixels, same colours.
    std::vector<uint8_t> pixels(size_t(dst.Size()));
    std::memcpy(pixels.data(), dst.lpBits(), pixels.size());
    const int32_t after = pal.Entries();
    mRemap8bpp::CompactPalette(dst, pal);
    FUZZ_CHECK(pal.Entries() == after);
    FUZZ_CHECK(std::memcmp(pixels.data(), dst.lpBits(), pixels.size()) == 0);
    FUZZ_CHECK(PixelColours(dst, pal) == colours);
}

// Arbitrary indices below a random palette's entry count, compacted directly: reaches the cases
// the remap rarely gives (a single used entry, a one-entry palette, every entry used).
void CompactRandomIndices(FuzzInput& in, int32_t w, int32_t h) {
    cDIB dst;
    FUZZ_CHECK(dst.Create(w, h, 8));
    MarkFillBytes(dst);
    cPal8bpp pal;
    const int32_t entries = in.Range(1, 256);
    pal.Initialize(int16_t(entries));
    for (int i = 0; i < entries; ++i) {
        pal.rgbR(uint8_t(i), in.Byte());
        pal.rgbG(uint8_t(i), in.Byte());
        pal.rgbB(uint8_t(i), in.Byte());
    }
    std::vector<uint8_t> table(1024);
    std::memcpy(table.data(), pal.lpPalette(), table.size());
    dst.SetPalette(table);
    const int32_t used = in.Range(1, entries);  // indices drawn from the first `used` entries
    const int32_t offset = in.Range(0, entries - used);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = dst.lpBits() + ptrdiff_t(y) * dst.BytesPerScanline();
        for (int32_t x = 0; x < w; ++x) row[x] = uint8_t(offset + in.Byte() % used);
    }
    CheckCompaction(dst, pal);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const int32_t w = in.Range(1, 48), h = in.Range(1, 48);
    if (in.Bit()) {
        CompactRandomIndices(in, w, h);
        return 0;
    }

    const bool optimal = in.Bit();
    const int32_t nColors = in.Range(1, 256);
    const int32_t nLevels = in.Range(1, 8);
    const bool weighted = in.Bit();
    const int32_t halftonePosition = in.Range(0, 4);
    const int32_t dither = in.Range(0, 1);
    const bool preserve = in.Bit();

    cDIB src, dst;
    FUZZ_CHECK(src.Create(w, h, 32));
    FUZZ_CHECK(dst.Create(w, h, 8));
    FillPicture(in, src);
    MarkFillBytes(dst);

    cPal8bpp pal;
    if (optimal) {
        if (weighted)
            pal.CreateOptimal(src, nColors, nLevels, 0.36f, 0.436f, 0.341f);
        else
            pal.CreateOptimal(src, nColors, nLevels);
        FUZZ_CHECK(pal.Entries() >= 1);
        FUZZ_CHECK(pal.Entries() <= std::max(nColors, 8));
        mRemap8bpp::InitOptimalTables(pal.Entries());
        mRemap8bpp::BuildLookupCube(pal);
        mRemap8bpp::SetPaletteKind(0);
    } else {
        pal.CreateHalftone(halftonePosition);
        const int32_t levels = halftonePosition + 2;
        FUZZ_CHECK(pal.Entries() == levels * levels * levels);
        mRemap8bpp::InitHalftoneTables(levels);
        mRemap8bpp::SetPaletteKind(1);
    }
    mRemap8bpp::SetOrderedDither(dither);
    mRemap8bpp::SetPreserveExactColors(preserve);
    mRemap8bpp::Remap(src, dst, pal);
    CheckIndicesBelow(dst, pal.Entries());
    CheckTableIsPalette(dst, pal);
    CheckFillBytes(dst);

    CheckCompaction(dst, pal);
    return 0;
}
