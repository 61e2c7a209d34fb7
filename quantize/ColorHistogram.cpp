#include "quantize/ColorHistogram.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>

#include "io/LargeMemory.h"

namespace {

constexpr int64_t kSecondWorkerPixels = int64_t(2) << 20;

// One band's cell. The sums hold only the bits below the grid (the cell's own bits are known
// from its index), so they stay below 2^7 * count and 32 bits suffice for bands of up to
// kMaxBandPixels pixels.
struct BandCell {
    uint32_t n, r, g, b;
};

constexpr uint64_t kMaxBandPixels = uint64_t(1) << 24;

struct Band {
    int32_t firstRow, endRow;
};

// In runs of kCancelCheckRows rows, each counted as done; false when the token was cancelled
// before the band's end.
bool CountBand(const PixelView32& picture, Band band, int32_t bits, BandCell* table,
               const CancelToken& cancel) {
    const int32_t shift = 8 - bits;
    const uint32_t low = (1u << shift) - 1;
    const int32_t width = picture.width;
    return RunsOfRows(band.firstRow, band.endRow, cancel, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(picture.row(y));
            for (int32_t x = 0; x < width; ++x, p += 4) {
                const uint32_t b = p[0], g = p[1], r = p[2];
                BandCell& c =
                    table[(r >> shift) << (2 * bits) | (g >> shift) << bits | (b >> shift)];
                ++c.n;
                c.r += r & low;
                c.g += g & low;
                c.b += b & low;
            }
        }
    });
}

}  // namespace

Result<ColorHistogram> BuildColorHistogram(const PixelView32& picture, int32_t bits,
                                           int32_t threads, const CancelToken& cancel) {
    if (picture.empty() || picture.width <= 0 || picture.height <= 0)
        return Status(ErrorCode::InvalidArgument, "empty picture");
    if (bits < 1 || bits > 7)
        return Status(ErrorCode::InvalidArgument, "histogram bits must be 1..7");
    threads = std::clamp(threads, 1, 64);
    // A second worker needs a table of its own, zeroed and added up: for a picture of a couple
    // of megapixels or less that costs more than the counting it takes over.
    if (int64_t(picture.width) * picture.height < kSecondWorkerPixels) threads = 1;

    // Bands: at least one per thread and none over kMaxBandPixels pixels, in row order. The
    // bands only decide where the integer sums are split, never what they add up to.
    const uint64_t width = uint64_t(picture.width);
    // A band of more than kMaxBandPixels pixels is only possible for rows wider than that.
    if (width > kMaxBandPixels)
        return Status(ErrorCode::TooLarge, "picture rows too wide for the histogram");
    const int32_t height = picture.height;
    const int32_t maxBandRows = int32_t(std::max<uint64_t>(1, kMaxBandPixels / width));
    int32_t bandCount =
        std::max(std::min(threads, height), (height + maxBandRows - 1) / maxBandRows);
    std::vector<Band> bands;
    for (int32_t i = 0; i < bandCount; ++i)
        bands.push_back({int32_t(int64_t(height) * i / bandCount),
                         int32_t(int64_t(height) * (i + 1) / bandCount)});

    const size_t cellCount = size_t(1) << (3 * bits);
    const int32_t workers = std::min<int32_t>(threads, bandCount);
    ColorHistogram h;
    h.bits = bits;
    try {
        // Each worker owns one table and folds its bands into the totals one after another;
        // the totals are integers, so the order of folding cannot change them.
        std::vector<std::vector<BandCell, LargeMemory::Allocator<BandCell>>> tables{
            size_t(workers)};
        std::vector<std::vector<uint64_t, LargeMemory::Allocator<uint64_t>>> totals{
            size_t(workers)};
        const bool fold = bandCount > workers;
        for (auto& t : tables) t.assign(cellCount, BandCell{0, 0, 0, 0});
        if (fold)
            for (auto& t : totals) t.assign(cellCount * 4, 0);

        auto work = [&](int32_t w) {
            BandCell* table = tables[size_t(w)].data();
            for (int32_t i = w; i < bandCount; i += workers) {
                if (!CountBand(picture, bands[size_t(i)], bits, table, cancel)) return;
                if (!fold) continue;
                uint64_t* total = totals[size_t(w)].data();
                for (size_t c = 0; c < cellCount; ++c) {
                    BandCell& cell = table[c];
                    if (cell.n == 0) continue;
                    total[c * 4 + 0] += cell.n;
                    total[c * 4 + 1] += cell.r;
                    total[c * 4 + 2] += cell.g;
                    total[c * 4 + 3] += cell.b;
                    cell = BandCell{0, 0, 0, 0};
                }
            }
        };
        std::vector<std::thread> helpers;
        for (int32_t w = 1; w < workers; ++w) {
            try {
                helpers.emplace_back(work, w);
            } catch (const std::system_error&) {
                work(w);  // no thread to be had: the same bands on this one
            }
        }
        work(0);
        for (auto& t : helpers) t.join();
        if (cancel.Cancelled()) return CancelToken::CancelledStatus();

        size_t occupied = 0;
        for (size_t c = 0; c < cellCount; ++c) {
            uint64_t n = 0;
            for (int32_t w = 0; w < workers; ++w)
                n += fold ? totals[size_t(w)][c * 4] : tables[size_t(w)][c].n;
            occupied += n != 0;
        }
        h.cells.reserve(occupied);
        h.counts.reserve(occupied);
        h.sumR.reserve(occupied);
        h.sumG.reserve(occupied);
        h.sumB.reserve(occupied);
        const int32_t shift = 8 - bits;
        const uint32_t mask = (1u << bits) - 1;
        for (size_t c = 0; c < cellCount; ++c) {
            uint64_t n = 0, r = 0, g = 0, b = 0;
            for (int32_t w = 0; w < workers; ++w) {
                if (fold) {
                    const uint64_t* t = &totals[size_t(w)][c * 4];
                    n += t[0], r += t[1], g += t[2], b += t[3];
                } else {
                    const BandCell& t = tables[size_t(w)][c];
                    n += t.n, r += t.r, g += t.g, b += t.b;
                }
            }
            if (n == 0) continue;
            // The cell's own bits, times its count, complete the sums.
            const uint64_t baseR = uint64_t((c >> (2 * bits)) & mask) << shift;
            const uint64_t baseG = uint64_t((c >> bits) & mask) << shift;
            const uint64_t baseB = uint64_t(c & mask) << shift;
            h.cells.push_back(uint32_t(c));
            h.counts.push_back(n);
            h.sumR.push_back(baseR * n + r);
            h.sumG.push_back(baseG * n + g);
            h.sumB.push_back(baseB * n + b);
            h.pixels += n;
        }
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the colour histogram");
    }
    return h;
}

Result<CellColors> CountCellColors(const PixelView32& picture, const ColorHistogram& histogram,
                                   const std::vector<uint32_t>& chosen, int32_t threads) {
    if (picture.empty() || picture.width <= 0 || picture.height <= 0)
        return Status(ErrorCode::InvalidArgument, "empty picture");
    if (histogram.bits < 6 || histogram.bits > 7)
        return Status(ErrorCode::InvalidArgument, "cell colours need a histogram of 6 or 7 bits");
    // Counts are 32-bit per worker; pictures this core reads stay far below.
    if (uint64_t(picture.width) * uint64_t(picture.height) > UINT32_MAX)
        return Status(ErrorCode::TooLarge, "picture too large for cell colours");
    threads = std::clamp(threads, 1, 64);
    const int32_t bits = histogram.bits;
    const int32_t shift = 8 - bits;
    const int32_t subBits = 3 * shift;  // colours per cell: 2^subBits
    const uint32_t low = (1u << shift) - 1;
    CellColors out;
    try {
        std::vector<int32_t> slot(size_t(1) << (3 * bits), -1);
        for (size_t k = 0; k < chosen.size(); ++k) {
            if (chosen[k] >= histogram.size() || (k > 0 && chosen[k] <= chosen[k - 1]))
                return Status(ErrorCode::InvalidArgument, "chosen cells out of order");
            slot[histogram.cells[chosen[k]]] = int32_t(k);
        }
        const size_t tableSize = chosen.size() << subBits;
        const int32_t workers = std::min(threads, picture.height);
        std::vector<std::vector<uint32_t, LargeMemory::Allocator<uint32_t>>> tables{
            size_t(workers)};
        for (auto& t : tables) t.assign(tableSize, 0);
        auto work = [&](int32_t w) {
            uint32_t* table = tables[size_t(w)].data();
            const int32_t first = int32_t(int64_t(picture.height) * w / workers);
            const int32_t end = int32_t(int64_t(picture.height) * (w + 1) / workers);
            for (int32_t y = first; y < end; ++y) {
                const uint8_t* p = reinterpret_cast<const uint8_t*>(picture.row(y));
                for (int32_t x = 0; x < picture.width; ++x, p += 4) {
                    const uint32_t b = p[0], g = p[1], r = p[2];
                    const int32_t s =
                        slot[(r >> shift) << (2 * bits) | (g >> shift) << bits | (b >> shift)];
                    if (s < 0) continue;
                    const uint32_t sub = (r & low) << (2 * shift) | (g & low) << shift | (b & low);
                    ++table[(size_t(s) << subBits) | sub];
                }
            }
        };
        std::vector<std::thread> helpers;
        for (int32_t w = 1; w < workers; ++w) {
            try {
                helpers.emplace_back(work, w);
            } catch (const std::system_error&) {
                work(w);
            }
        }
        work(0);
        for (auto& t : helpers) t.join();

        out.start.reserve(chosen.size() + 1);
        const uint32_t mask = (1u << bits) - 1;
        for (size_t k = 0; k < chosen.size(); ++k) {
            out.start.push_back(uint32_t(out.colors.size()));
            const uint32_t cell = histogram.cells[chosen[k]];
            const uint32_t baseR = ((cell >> (2 * bits)) & mask) << shift;
            const uint32_t baseG = ((cell >> bits) & mask) << shift;
            const uint32_t baseB = (cell & mask) << shift;
            for (uint32_t sub = 0; sub < (1u << subBits); ++sub) {
                uint64_t n = 0;
                for (const auto& t : tables) n += t[(k << subBits) | sub];
                if (n == 0) continue;
                const uint32_t r = baseR | (sub >> (2 * shift)), g = baseG | ((sub >> shift) & low),
                               b = baseB | (sub & low);
                out.colors.push_back(r << 16 | g << 8 | b);
                out.counts.push_back(n);
            }
        }
        out.start.push_back(uint32_t(out.colors.size()));
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the cells' colours");
    }
    return out;
}
