/*
 * Fills a 256-entry colour table by fixed formulas or from a picture's octree, and answers
 * nearest-colour queries against a snapshot of it. Each Create method that goes ahead starts from
 * a fresh table through Initialize, writes entries, sets the count and ends with
 * BuildLogicalPalette. Searches see only that snapshot, so after editing the table or the count
 * directly, BuildLogicalPalette must run again before a search reflects the change.
 */
#include "imaging/cPal8bpp.h"

#include "imaging/PixelOps.h"
#include "imaging/cOctree.h"

// Constructor and destructor are defined here because destroying the unique_ptr member needs the
// complete cOctree type, which the header only forward-declares.
cPal8bpp::cPal8bpp() = default;
cPal8bpp::~cPal8bpp() {
    Destroy();
}

void cPal8bpp::Initialize(int16_t InitialEntries) {
    Destroy();
    entries_ = InitialEntries;
    table_ = std::make_unique<std::array<RgbQuad, 256>>();
}

// Leaves octree_ alone, so its node array can be reused by the next CreateOptimal.
void cPal8bpp::Destroy() {
    entries_ = 0;
    table_.reset();
    hPal_.reset();
}

void cPal8bpp::BuildLogicalPalette() {
    // Dropped before the checks, so a rejected count leaves no stale snapshot to search.
    hPal_.reset();
    // A count outside 1..256 is one a logical palette cannot hold: none is made.
    if (!table_ || entries_ < 1 || entries_ > 256) return;
    auto pal = std::make_unique<LogicalPalette>();
    pal->count = uint16_t(entries_);
    pal->entries = *table_;
    hPal_ = std::move(pal);
}

void cPal8bpp::ClosestIndex(uint8_t R, uint8_t G, uint8_t B, uint8_t& Index) const {
    Index = hPal_ ? PixelOps::NearestIndex(hPal_->entries.data(), hPal_->count, R, G, B) : 0;
}

void cPal8bpp::ClosestColor(uint8_t R, uint8_t G, uint8_t B, uint8_t& cR, uint8_t& cG,
                            uint8_t& cB) const {
    uint8_t i = 0;
    ClosestIndex(R, G, B, i);
    // The index was chosen from the snapshot, but the channels are read from the live table.
    cR = rgbR(i);
    cG = rgbG(i);
    cB = rgbB(i);
}

void cPal8bpp::CreateHalftone(int32_t HalftoneColors) {
    Initialize(0);
    // Steps give 2 to 6 levels per channel: 85 yields 0, 85, 170, 255, hence 4 * 4 * 4 = 64
    // entries.
    static constexpr int kStep[5] = {256, 128, 85, 64, 51};
    static constexpr int kEntries[5] = {8, 27, 64, 125, 216};
    if (HalftoneColors < 0 || HalftoneColors > 4) return;  // outside the list: an empty palette
    const int s = kStep[HalftoneColors];
    int e = 0;
    // Steps 256, 128 and 64 end on 256, which would wrap to 0 in a byte.
    auto level = [](int v) { return uint8_t(v == 256 ? 255 : v); };
    for (int b = 0; b <= 256; b += s)
        for (int g = 0; g <= 256; g += s)
            for (int r = 0; r <= 256; r += s) (*table_)[e++] = {level(b), level(g), level(r), 0};
    entries_ = int16_t(kEntries[HalftoneColors]);
    BuildLogicalPalette();
}

void cPal8bpp::CreateOptimal(const cDIB& oDIB32, int32_t nColors, int32_t nLevels, float RWeight,
                             float GWeight, float BWeight) {
    if (oDIB32.bpp() != 32) return;
    if (!octree_) octree_ = std::make_unique<cOctree>();
    PixelView32 view;
    view.base = oDIB32.lpBits();
    view.stride = oDIB32.BytesPerScanline();
    view.width = oDIB32.Width();
    view.height = oDIB32.Height();
    octree_->Build(view, nColors, nLevels, RWeight, GWeight, BWeight);
    Initialize(0);
    entries_ = int16_t(octree_->WritePalette(*table_));
    BuildLogicalPalette();
}

bool cPal8bpp::IsGreyScale() const {
    if (entries_ <= 0 || !table_) return false;
    // The Entries setter accepts any count, so the table size bounds the loop too.
    for (int i = 0; i < entries_ && i < 256; ++i) {
        const RgbQuad& q = (*table_)[i];
        if (q.r != q.g || q.g != q.b) return false;
    }
    return true;
}

void cPal8bpp::CreateGreyScale(int32_t GreyColors) {
    Initialize(0);
    static constexpr int kEntries[3] = {2, 16, 256};
    static constexpr int kStep[3] = {255, 17, 1};
    if (GreyColors < 0 || GreyColors > 2) return;
    entries_ = int16_t(kEntries[GreyColors]);
    const int step = kStep[GreyColors];
    // Step 17 runs i from 0 to 15, giving 16 greys from 0 to 255.
    for (int i = 0; i <= 255 / step; ++i) {
        const uint8_t v = uint8_t(i * step);
        (*table_)[i] = {v, v, v, 0};
    }
    BuildLogicalPalette();
}

void cPal8bpp::FillDarkColors(int first) {
    static constexpr uint8_t kDark[8][3] = {{0, 0, 0},     {128, 0, 0},    {0, 128, 0},
                                            {128, 128, 0}, {0, 0, 128},    {128, 0, 128},
                                            {0, 128, 128}, {192, 192, 192}};
    // Rows are red, green, blue while RgbQuad starts with blue, hence the reversed indices. The
    // table must exist and first must not exceed 248.
    for (int i = 0; i < 8; ++i) (*table_)[first + i] = {kDark[i][2], kDark[i][1], kDark[i][0], 0};
}

void cPal8bpp::FillBrightColors(int first) {
    static constexpr uint8_t kBright[8][3] = {{128, 128, 128}, {255, 0, 0},    {0, 255, 0},
                                              {255, 255, 0},   {0, 0, 255},    {255, 0, 255},
                                              {0, 255, 255},   {255, 255, 255}};
    for (int i = 0; i < 8; ++i)
        (*table_)[first + i] = {kBright[i][2], kBright[i][1], kBright[i][0], 0};
}

void cPal8bpp::CreateEGA() {
    Initialize(0);
    entries_ = 16;
    FillDarkColors(0);
    FillBrightColors(8);
    BuildLogicalPalette();
}

void cPal8bpp::CreateWebsafe() {
    Initialize(0);
    entries_ = 256;
    FillDarkColors(0);
    FillBrightColors(248);
    // The 6 * 6 * 6 cube less its 8 corners, already among the dark and bright colours, fills
    // 8..215.
    int e = 8;
    for (int b = 0; b <= 255; b += 51)
        for (int g = 0; g <= 255; g += 51)
            for (int r = 0; r <= 255; r += 51) {
                const bool corner =
                    (r == 0 || r == 255) && (g == 0 || g == 255) && (b == 0 || b == 255);
                if (!corner) (*table_)[e++] = {uint8_t(b), uint8_t(g), uint8_t(r), 0};
            }
    // Greys 8 to 248 go to 217..247, just below the bright colours.
    for (int k = 1; k <= 31; ++k) {
        const uint8_t v = uint8_t(8 * k);
        (*table_)[216 + k] = {v, v, v, 0};
    }
    BuildLogicalPalette();
}
