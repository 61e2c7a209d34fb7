#pragma once
// A palette for 8-bpp output: a colour table of always 256 entries (blue, green, red, 0), the
// count of leading entries in use, and a snapshot of those entries (the "logical palette") that
// the nearest-colour searches use.

#include <array>
#include <cstdint>
#include <memory>

#include "imaging/Bitmap.h"
#include "imaging/cDIB.h"

class cOctree;

// The snapshot searched by ClosestIndex/ClosestColor: the first `count` table entries as they
// were when it was built.
struct LogicalPalette {
    uint16_t version = 0x300;
    uint16_t count = 0;
    std::array<RgbQuad, 256> entries{};
};

class cPal8bpp {
  public:
    cPal8bpp();
    ~cPal8bpp();
    cPal8bpp(const cPal8bpp&) = delete;
    cPal8bpp& operator=(const cPal8bpp&) = delete;

    void Initialize(int16_t InitialEntries = 0);
    void Destroy();

    int16_t Entries() const { return entries_; }
    void Entries(int16_t New_Entries) { entries_ = New_Entries; }

    // Channels of one table entry; the index is not checked against Entries. Reading without a
    // table gives 0 and writing does nothing.
    uint8_t rgbR(uint8_t PalEntry) const { return table_ ? (*table_)[PalEntry].r : 0; }
    uint8_t rgbG(uint8_t PalEntry) const { return table_ ? (*table_)[PalEntry].g : 0; }
    uint8_t rgbB(uint8_t PalEntry) const { return table_ ? (*table_)[PalEntry].b : 0; }
    void rgbR(uint8_t PalEntry, uint8_t v) {
        if (table_) (*table_)[PalEntry].r = v;
    }
    void rgbG(uint8_t PalEntry, uint8_t v) {
        if (table_) (*table_)[PalEntry].g = v;
    }
    void rgbB(uint8_t PalEntry, uint8_t v) {
        if (table_) (*table_)[PalEntry].b = v;
    }

    // Address of entry 0 of the 256-entry table (1024 bytes); null without a table.
    uint8_t* lpPalette() const {
        return table_ ? reinterpret_cast<uint8_t*>(table_->data()) : nullptr;
    }

    // Nearest entry among the logical palette's entries; Index 0 / black without one.
    void ClosestIndex(uint8_t R, uint8_t G, uint8_t B, uint8_t& Index) const;
    void ClosestColor(uint8_t R, uint8_t G, uint8_t B, uint8_t& cR, uint8_t& cG, uint8_t& cB) const;

    // L = HalftoneColors + 2 levels per channel, red fastest, blue slowest.
    void CreateHalftone(int32_t HalftoneColors);

    // The colour octree (see cOctree): at most nColors entries (up to 8 when nColors < 8) that
    // represent a 32-bpp picture. A surface of another depth leaves the palette untouched.
    void CreateOptimal(const cDIB& oDIB32, int32_t nColors, int32_t nLevels, float RWeight = 1.0f,
                       float GWeight = 1.0f, float BWeight = 1.0f);

    // Fixed palettes and the logical palette.
    void BuildLogicalPalette();
    const LogicalPalette* hPal() const { return hPal_.get(); }
    bool IsGreyScale() const;
    void CreateGreyScale(int32_t GreyColors);
    void CreateEGA();
    void CreateWebsafe();

  private:
    void FillDarkColors(int first);
    void FillBrightColors(int first);

    int16_t entries_ = 0;
    std::unique_ptr<std::array<RgbQuad, 256>> table_;
    std::unique_ptr<LogicalPalette> hPal_;
    std::unique_ptr<cOctree> octree_;  // extraction state, kept until the next call
};
