/*
 * Builds palettes that a factory fills once and all their copies then share read-only. Each
 * factory checks its input, fills a Data and only then hands it to the palette, so a refusal
 * leaves nothing half made. A default palette has no Data: the accessors answer with empty or zero
 * values and NearestMap refuses. NearestMap alone adds to the shared state later, under a lock.
 */
#include "reduce/Palette.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "imaging/cPal8bpp.h"

struct Palette::Data {
    std::vector<RgbQuad> entries;
    Classic classic = Classic::None;
    int32_t levels = 0;  // Halftone: levels per channel
    mRemap8bpp::RemapTables tables;
    // Built on first use; the lock guards only their making.
    mutable std::mutex mapsLock;
    // Slot 1 is for Perceptual, slot 0 for any other distance; a slot is null until its map is
    // first asked for.
    mutable std::array<std::unique_ptr<NearestColorMap>, 2> maps;
};

namespace {

Status Refuse(const char* text) {
    return Status(ErrorCode::InvalidArgument, text);
}

// The entries with the reserved byte cleared, so that a table made from them is the table the
// classic palette class holds.
std::vector<RgbQuad> Cleared(std::span<const RgbQuad> entries) {
    std::vector<RgbQuad> out(entries.begin(), entries.end());
    for (RgbQuad& q : out) q.reserved = 0;
    return out;
}

}  // namespace

Result<Palette> Palette::FromEntries(std::span<const RgbQuad> entries) {
    if (entries.empty() || entries.size() > 256) return Refuse("a palette holds 1 to 256 colours");
    auto d = std::make_shared<Data>();
    d->entries = Cleared(entries);
    Palette p;
    p.data_ = std::move(d);
    return p;
}

Result<Palette> Palette::Halftone(int32_t levels) {
    // Six levels make 6 x 6 x 6 = 216 entries; seven would make 343, too many for an 8-bit index.
    if (levels < 2 || levels > 6) return Refuse("halftone levels must be 2 to 6");
    auto d = std::make_shared<Data>();
    // The classic palette class's own cube (red fastest, blue slowest), the order the Halftone
    // tables index.
    cPal8bpp classic;
    classic.CreateHalftone(levels - 2);
    // The cast relies on the classic table having RgbQuad's layout. The entries are copied out, as
    // the local object goes when the function returns.
    const auto* table = reinterpret_cast<const RgbQuad*>(classic.lpPalette());
    d->entries.assign(table, table + classic.Entries());
    d->classic = Classic::Halftone;
    d->levels = levels;
    d->tables = mRemap8bpp::RemapTables::Halftone(levels);
    Palette p;
    p.data_ = std::move(d);
    return p;
}

Result<Palette> Palette::Optimal(std::span<const RgbQuad> entries) {
    if (entries.empty() || entries.size() > 256) return Refuse("a palette holds 1 to 256 colours");
    auto d = std::make_shared<Data>();
    d->entries = Cleared(entries);
    d->classic = Classic::Optimal;
    d->tables = mRemap8bpp::RemapTables::Optimal(std::span<const RgbQuad>(d->entries));
    Palette p;
    p.data_ = std::move(d);
    return p;
}

std::span<const RgbQuad> Palette::entries() const {
    return data_ ? std::span<const RgbQuad>(data_->entries) : std::span<const RgbQuad>();
}

Palette::Classic Palette::classic() const {
    return data_ ? data_->classic : Classic::None;
}

int32_t Palette::halftoneLevels() const {
    return data_ ? data_->levels : 0;
}

std::array<RgbQuad, 256> Palette::Table() const {
    std::array<RgbQuad, 256> table{};
    const std::span<const RgbQuad> e = entries();
    std::copy(e.begin(), e.end(), table.begin());
    return table;
}

const mRemap8bpp::RemapTables& Palette::ClassicTables() const {
    // Static, as a reference to it is returned and must outlive the call.
    static const mRemap8bpp::RemapTables kNone;
    return data_ ? data_->tables : kNone;
}

Result<const NearestColorMap*> Palette::NearestMap(ColorDistance distance) const {
    if (!data_) return Refuse("a palette holds 1 to 256 colours");
    const size_t slot = distance == ColorDistance::Perceptual ? 1 : 0;
    // Held while building, so threads that ask at the same time get one map. A failed build leaves
    // the slot null, and the next call tries again.
    std::lock_guard<std::mutex> hold(data_->mapsLock);
    std::unique_ptr<NearestColorMap>& map = data_->maps[slot];
    if (!map) {
        Result<NearestColorMap> built = NearestColorMap::Build(data_->entries, distance);
        if (!built.ok()) return built.status;
        map = std::make_unique<NearestColorMap>(std::move(built.value));
    }
    return static_cast<const NearestColorMap*>(map.get());
}

void Palette::WriteTo(cPal8bpp& out) const {
    const std::span<const RgbQuad> e = entries();
    // A full palette's 256 fits int16_t but not a byte; the indices below stop at 255 and do fit.
    out.Initialize(int16_t(e.size()));
    for (size_t i = 0; i < e.size(); ++i) {
        out.rgbR(uint8_t(i), e[i].r);
        out.rgbG(uint8_t(i), e[i].g);
        out.rgbB(uint8_t(i), e[i].b);
    }
    out.BuildLogicalPalette();
}

bool Palette::SameEntries(const Palette& other) const {
    const std::span<const RgbQuad> a = entries(), b = other.entries();
    // The reserved byte is compared too, so equal colours match only if it is equal as well. Empty
    // spans may have null data, which memcmp must not be given.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(RgbQuad)) == 0);
}
