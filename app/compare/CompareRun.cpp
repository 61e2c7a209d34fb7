#include "app/compare/CompareRun.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <span>
#include <thread>

#include "app/files/PaletteOfFile.h"
#include "codec/gif/mGIFSave.h"
#include "codec/png/PngWriter.h"
#include "imaging/AlphaPicture.h"
#include "io/FileOutput.h"
#include "quality/AlphaQuality.h"
#include "reduce/AlphaReduction.h"
#include "reduce/PaletteCache.h"

namespace Compare {

namespace {

// Keeps the bytes too, for the report's links to whole results.
class KeepingSink final : public ByteSink {
  public:
    explicit KeepingSink(std::vector<uint8_t>* keep) : keep_(keep) {}
    [[nodiscard]] bool Write(const void* data, size_t size) override {
        bytes += int64_t(size);
        if (keep_) {
            const auto* p = static_cast<const uint8_t*>(data);
            keep_->insert(keep_->end(), p, p + size);
        }
        return true;
    }
    int64_t bytes = 0;

  private:
    std::vector<uint8_t>* keep_;
};

Status Invalid(const QString& text) {
    return Status(ErrorCode::InvalidArgument, text.toStdString());
}

// The suffixes: "+" and each dither's name but none's, then +no-limit, +preserve and
// +perceptual.
struct Suffix {
    QString text;
    DitherMethod dither;  // None for the others
    enum Kind { Dither, Preserve, NoLimit, Perceptual } kind;
};

std::vector<Suffix> Suffixes() {
    std::vector<Suffix> list;
    for (const NamedDither& n : DitherNames())
        if (n.dither != DitherMethod::None)
            list.push_back({QLatin1Char('+') + QLatin1String(n.name), n.dither, Suffix::Dither});
    list.push_back({QStringLiteral("+no-limit"), DitherMethod::None, Suffix::NoLimit});
    list.push_back({QStringLiteral("+preserve"), DitherMethod::None, Suffix::Preserve});
    list.push_back({QStringLiteral("+perceptual"), DitherMethod::None, Suffix::Perceptual});
    return list;
}

Result<Method> ParseOne(const QString& written, int32_t colors) {
    Method m;
    m.name = written;
    QString base = written;
    bool seen[4] = {false, false, false, false};
    // Suffixes come off the end, so a palette file's PATH may itself hold a '+'.
    static const std::vector<Suffix> suffixes = Suffixes();
    for (bool found = true; found;) {
        found = false;
        for (const Suffix& s : suffixes) {
            if (!base.endsWith(s.text)) continue;
            if (seen[s.kind])
                return Invalid(s.kind == Suffix::Dither
                                   ? QStringLiteral("'%1': more than one dither").arg(written)
                                   : QStringLiteral("'%1': %2 given twice").arg(written, s.text));
            seen[s.kind] = true;
            if (s.kind == Suffix::Preserve)
                m.settings.preserveExactColors = true;
            else if (s.kind == Suffix::NoLimit)
                m.settings.errorLimit = false;
            else if (s.kind == Suffix::Perceptual)
                m.settings.distance = ColorDistance::Perceptual;
            else
                m.settings.dither = s.dither;
            base.chop(s.text.size());
            found = true;
        }
    }
    ReductionSettings& s = m.settings;
    s.colors = colors;
    s.measure = true;
    if (base.startsWith(QLatin1String("halftone-")) && base.size() == 10 &&
        base[9] >= QLatin1Char('0') && base[9] <= QLatin1Char('9')) {
        s.palette = PaletteMethod::Halftone;
        s.halftoneLevels = base[9].digitValue();
        if (s.halftoneLevels < 2 || s.halftoneLevels > 6)
            return Invalid(QStringLiteral("'%1': halftone levels must be 2 to 6").arg(written));
    } else if (base == QLatin1String("optimal")) {
        s.palette = PaletteMethod::Optimal;
    } else if (base == QLatin1String("optimal-weighted")) {
        s.palette = PaletteMethod::Optimal;
        s.weightChannels = true;
    } else if (base == QLatin1String("refined")) {
        s.palette = PaletteMethod::Refined;
    } else if (base == QLatin1String("median-cut")) {
        s.palette = PaletteMethod::MedianCut;
    } else if (base == QLatin1String("wu")) {
        s.palette = PaletteMethod::Wu;
    } else if (base == QLatin1String("neuquant")) {
        s.palette = PaletteMethod::NeuQuant;
    } else if (base.startsWith(QLatin1String("neuquant-"))) {
        // neuquant-N: learning from every Nth pixel.
        bool ok = false;
        s.palette = PaletteMethod::NeuQuant;
        s.neuquantSample = base.mid(9).toInt(&ok, 10);
        if (!ok || base.mid(9).trimmed() != base.mid(9) || s.neuquantSample < 1 ||
            s.neuquantSample > 30)
            return Invalid(QStringLiteral("'%1': neuquant-N takes N = 1..30").arg(written));
    } else if (base.startsWith(QLatin1String("file:"))) {
        m.paletteFile = base.mid(5);
        if (m.paletteFile.isEmpty())
            return Invalid(QStringLiteral("'%1': file: needs a path").arg(written));
        s.palette = PaletteMethod::Given;
        // A stand-in until the run reads the file, so that the combination can be checked now.
        s.given.assign(1, RgbQuad{0, 0, 0, 0});
    } else if (base.contains(QLatin1Char('+'))) {
        return Invalid(QStringLiteral("'%1': unknown suffix '%2' (+ a dither's name, "
                                      "+no-limit, +preserve, +perceptual; see compare --help)")
                           .arg(written, base.mid(base.indexOf(QLatin1Char('+')))));
    } else {
        return Invalid(QStringLiteral("unknown method '%1' (halftone-2..6, optimal, "
                                      "optimal-weighted, refined, median-cut, wu, neuquant, "
                                      "neuquant-N, file:PATH)")
                           .arg(written));
    }
    if (!s.errorLimit && !IsErrorDiffusion(s.dither))
        return Invalid(QStringLiteral("'%1': +no-limit applies to error diffusion").arg(written));
    if (Status ok = CheckSettings(s); !ok.ok())
        return Invalid(
            QStringLiteral("'%1': %2").arg(written, QString::fromStdString(ok.message())));
    if (s.palette == PaletteMethod::Given) s.given.clear();
    return m;
}

// A rough relative cost, so that the slowest methods start first and the last one to finish is
// a short one: the refined palette is a whole-picture histogram and k-means, the octree a shrunk
// copy; error diffusion is serial per row, the exact map costlier than the classic tables.
int Cost(const ReductionSettings& s) {
    int cost = s.palette == PaletteMethod::Refined || s.palette == PaletteMethod::NeuQuant ? 6 : 2;
    if (IsErrorDiffusion(s.dither)) cost += 4;
    if (s.dither == DitherMethod::Pattern) cost += 6;
    if (s.dither == DitherMethod::BlueNoise) cost += 2;
    if (!IsClassicPath(s)) cost += 1;
    return cost;
}

// What the ways of one picture with alpha read besides the picture laid over the matte: the
// picture itself, and what its GIF can show (ThresholdAlpha), made once for the run.
struct AlphaInputs {
    PixelView32 picture;
    PixelView32 gifShown;
};

PixelView32 ViewOf(const cDIB& d) {
    return {d.lpBits(), d.BytesPerScanline(), d.Width(), d.Height()};
}

// An 8-bpp surface holding the indices, with the entries as its table (laid over black, as an
// 8-bpp BMP shows a palette with alpha), and the same entries as the palette class the writers
// take. False when memory runs out.
bool SurfaceOf(const AlphaReduction& red, cDIB& surface, cPal8bpp& palette) {
    if (!surface.Create(red.width, red.height, 8)) return false;
    for (int32_t y = 0; y < red.height; ++y)
        std::memcpy(surface.lpBits() + ptrdiff_t(y) * surface.BytesPerScanline(),
                    red.indices.data() + size_t(y) * size_t(red.width), size_t(red.width));
    std::vector<uint8_t> table(1024, 0);
    std::vector<RgbQuad> flat(red.palette);
    FlattenOverMatte({reinterpret_cast<uint8_t*>(flat.data()), ptrdiff_t(flat.size() * 4),
                      int32_t(flat.size()), 1},
                     RgbQuad{0, 0, 0, 0});
    palette.Initialize(int16_t(std::max<size_t>(2, flat.size())));
    std::memset(palette.lpPalette(), 0, 1024);
    for (size_t i = 0; i < flat.size(); ++i) {
        flat[i].reserved = 0;
        std::memcpy(table.data() + 4 * i, &flat[i], 4);
        std::memcpy(palette.lpPalette() + 4 * i, &flat[i], 4);
    }
    surface.SetPalette(table);
    return true;
}

Status OutOfMemory() {
    return Status(ErrorCode::OutOfMemory, "out of memory for the result");
}

// A way that keeps the picture's alpha, as `dither` makes its files: the reduction with alpha
// (figures over black and white), its PNG with tRNS, the GIF reduced from what a GIF can show
// with its clear entry transparent, and the BMP's length (an 8-bpp BMP's depends on the size
// alone).
Row RunAlpha(const AlphaInputs& in, const Method& method, int32_t threads,
             const RunOptions& options) {
    Row row;
    row.method = method.name;
    ReductionSettings settings = method.settings;
    settings.measure = true;
    settings.threads = threads;
    const AlphaReductionSettings alpha = AlphaSettingsFor(settings);
    Result<AlphaReduction> reduced = ReduceWithAlpha(in.picture, alpha, options.cancel);
    if (!reduced.ok()) {
        row.status = reduced.status;
        return row;
    }
    AlphaReduction& red = reduced.value;
    if (options.cancel.Cancelled()) {
        row.status = Status(ErrorCode::Cancelled, "cancelled");
        return row;
    }
    bool used[256] = {};
    for (const uint8_t i : red.indices) used[i] = true;
    row.colorsUsed = int32_t(std::count(std::begin(used), std::end(used), true));
    row.paletteMs = red.paletteMs;
    row.remapMs = red.remapMs;
    if (red.quality) row.quality = *red.quality;

    auto result = std::make_unique<cDIB>();
    auto palette = std::make_unique<cPal8bpp>();
    if (!SurfaceOf(red, *result, *palette)) {
        row.status = OutOfMemory();
        return row;
    }
    CountingSink bmp;
    if (Status s = result->EncodeDIB(bmp); !s.ok()) {
        row.status = s;
        return row;
    }
    row.bmpBytes = bmp.bytes;

    if (red.width > mGIFSave::kMaxSide || red.height > mGIFSave::kMaxSide) {
        row.gifBytes = -1;
    } else {
        AlphaReductionSettings gifSettings = alpha;
        gifSettings.measure = false;
        Result<AlphaReduction> shown = ReduceWithAlpha(in.gifShown, gifSettings, options.cancel);
        if (!shown.ok()) {
            row.status = shown.status;
            return row;
        }
        cDIB gifResult;
        cPal8bpp gifPalette;
        if (!SurfaceOf(shown.value, gifResult, gifPalette)) {
            row.status = OutOfMemory();
            return row;
        }
        // The entries of what a GIF shows are clear or opaque: laid over black they are the
        // entries as they are, the clear one black.
        CountingSink gif;
        mGIFSave::ImageDataLayout layout;
        layout.segmented = true;
        layout.threads = threads;
        if (Status s = mGIFSave::EncodeGIF(gif, gifResult, gifPalette,
                                           int16_t(shown.value.ClearIndex()), false, {}, layout);
            !s.ok()) {
            row.status = s;
            return row;
        }
        row.gifBytes = gif.bytes;
    }

    if (options.pngSizes || options.keepPng) {
        PngOptions png;
        png.threads = threads;
        png.compression = options.pngCompression;
        png.paletteAlpha = true;
        std::vector<uint8_t> kept;
        KeepingSink pngSink(options.keepPng ? &kept : nullptr);
        if (Status s = EncodePNG(pngSink, red.view(), red.palette, png); !s.ok()) {
            row.status = s;
            return row;
        }
        row.pngBytes = pngSink.bytes;
        if (options.keepPng)
            row.png = std::make_shared<const std::vector<uint8_t>>(std::move(kept));
    } else {
        row.pngBytes = -1;
    }
    if (options.keepResults) {
        Reduction r;
        Result<Palette> colors = Palette::FromEntries(red.palette);
        if (!colors.ok()) {
            row.status = colors.status;
            return row;
        }
        r.result = std::move(result);
        r.palette = std::move(palette);
        r.colors = std::move(colors.value);
        r.settings = method.settings;
        r.paletteMs = red.paletteMs;
        r.remapMs = red.remapMs;
        r.quality = red.quality;
        r.measureMs = red.measureMs;
        r.alphaEntries = red.palette;
        row.reduction = std::make_shared<const Reduction>(std::move(r));
    }
    return row;
}

// One method, start to finish: the reduction onto its (shared) palette, its figures and the
// three file lengths. With `withAlpha` (the picture with alpha that `picture` lays over the
// matte), the figures compare the opaque result with that picture over black and over white,
// as the ways with alpha are measured, so that losing the transparency counts.
Row RunOne(const cDIB& picture, const Method& method, int32_t threads, const RunOptions& options,
           PaletteCache& palettes, const PixelView32* withAlpha) {
    Row row;
    row.method = method.name;
    ReductionSettings settings = method.settings;
    settings.measure = withAlpha == nullptr;
    settings.threads = threads;
    if (Status ok = CheckSettings(settings); !ok.ok()) {
        row.status = ok;
        return row;
    }
    const PaletteCache::Built palette = palettes.Get(PaletteOf(settings), options.cancel);
    if (!palette.palette.ok()) {
        row.status = palette.palette.status;
        return row;
    }
    Result<Reduction> reduced = Reduce(picture, settings, options.cancel, &palette.palette.value);
    if (!reduced.ok()) {
        row.status = reduced.status;
        return row;
    }
    Reduction& r = reduced.value;
    if (withAlpha) {
        std::vector<RgbQuad> opaque(r.colors.entries().begin(), r.colors.entries().end());
        for (RgbQuad& e : opaque) e.reserved = 0xFF;
        Result<QualityFigures> q =
            MeasureAlphaQuality(*withAlpha, mGIFSave::MapPixelView8(*r.result), opaque,
                                method.settings.viewingPpd, threads);
        if (!q.ok()) {
            row.status = q.status;
            return row;
        }
        r.quality = q.value;
    }
    r.paletteMs = palette.ms;
    row.colorsUsed = r.ColorsUsed();
    row.paletteMs = r.paletteMs;
    row.remapMs = r.remapMs;
    if (r.quality) row.quality = *r.quality;

    // `dither --bmp`: the result surface, as its Save writes it.
    CountingSink bmp;
    if (Status s = r.result->EncodeDIB(bmp); !s.ok()) {
        row.status = s;
        return row;
    }
    row.bmpBytes = bmp.bytes;

    // `dither --gif` without --optimize-gif-palette: SaveGIF widens a 1-entry palette to two
    // (black second entry) and adds nothing else.
    cPal8bpp gifPalette;
    r.colors.WriteTo(gifPalette);
    if (gifPalette.Entries() == 1) {
        gifPalette.rgbR(1, 0);
        gifPalette.rgbG(1, 0);
        gifPalette.rgbB(1, 0);
        gifPalette.Entries(2);
    }
    CountingSink gif;
    mGIFSave::ImageDataLayout layout;
    layout.segmented = !IsClassicPath(method.settings);
    layout.threads = threads;
    if (r.result->Width() > mGIFSave::kMaxSide || r.result->Height() > mGIFSave::kMaxSide) {
        gif.bytes = -1;  // no GIF at all; the other figures still stand
    } else if (Status s = mGIFSave::EncodeGIF(gif, *r.result, gifPalette, -1, false, {}, layout);
               !s.ok()) {
        row.status = s;
        return row;
    }
    row.gifBytes = gif.bytes;

    // `dither --png`: the indices and the palette's entries at the writer's defaults.
    if (options.pngSizes || options.keepPng) {
        PngOptions png;
        png.threads = threads;
        png.compression = options.pngCompression;
        std::vector<uint8_t> kept;
        KeepingSink pngSink(options.keepPng ? &kept : nullptr);
        if (Status s =
                EncodePNG(pngSink, mGIFSave::MapPixelView8(*r.result), r.colors.entries(), png);
            !s.ok()) {
            row.status = s;
            return row;
        }
        row.pngBytes = pngSink.bytes;
        if (options.keepPng)
            row.png = std::make_shared<const std::vector<uint8_t>>(std::move(kept));
    } else {
        row.pngBytes = -1;
    }
    if (options.keepResults) row.reduction = std::make_shared<const Reduction>(std::move(r));
    return row;
}

}  // namespace

Result<std::vector<Method>> ParseMethods(const QString& list, int32_t colors) {
    std::vector<Method> methods;
    if (list.trimmed().isEmpty()) return Invalid(QStringLiteral("the method list is empty"));
    if (list.trimmed() == QLatin1String("all")) return AllMethods(colors);
    const QStringList names = list.split(QLatin1Char(','));
    for (const QString& entry : names) {
        const QString name = entry.trimmed();
        if (name.isEmpty())
            return Invalid(QStringLiteral("an empty entry in the method list '%1'").arg(list));
        for (const Method& m : methods)
            if (m.name == name) return Invalid(QStringLiteral("'%1' is listed twice").arg(name));
        Result<Method> m = ParseOne(name, colors);
        if (!m.ok()) return m.status;
        methods.push_back(std::move(m.value));
    }
    return methods;
}

std::vector<Method> DefaultMethods(int32_t colors) {
    // About ten ways, the best of each family: the classic paths (the halftone cube at 6 levels
    // only, fewer levels being the same method coarser; the octree plainly, with its ordered
    // dither and with error diffusion), the refined palette plainly, with blue noise and with
    // our Floyd-Steinberg, and the palettes and dithers of other tools by their best: Wu's cuts
    // plainly (best of the median cut, Wu and NeuQuant), with the diffusion kernel and with the
    // pattern dither. Chosen by the perceived difference (`compare --methods all` on photos of
    // 1 MP at 256 colours): on Wu's palette Sierra Lite led the kernels (and Riemersma's curve),
    // and it is also the cheapest of them.
    static const char* const kNames[] = {
        "halftone-6",
        "halftone-6+ordered",
        "optimal",
        "optimal+ordered",
        "optimal+floyd-steinberg",
        "refined",
        "refined+blue-noise",
        "refined+floyd-steinberg",
        "wu",
        "wu+sierra-lite",
        "wu+pattern",
    };
    std::vector<Method> methods;
    for (const char* name : kNames) {
        Result<Method> m = ParseOne(QString::fromLatin1(name), colors);
        // The octree's palettes cannot have fewer than 8 colours; below that they are left out.
        if (m.ok()) methods.push_back(std::move(m.value));
    }
    return methods;
}

std::vector<Method> AllMethods(int32_t colors) {
    std::vector<Method> methods;
    const QString palettes[] = {QStringLiteral("halftone-6"), QStringLiteral("optimal"),
                                QStringLiteral("optimal-weighted")};
    std::vector<QString> names(std::begin(palettes), std::end(palettes));
    for (const NamedPalette& p : BuiltPaletteNames())
        if (p.palette != PaletteMethod::Optimal) names.push_back(QLatin1String(p.name));
    for (const QString& palette : names)
        for (const NamedDither& d : DitherNames()) {
            const QString name = d.dither == DitherMethod::None
                                     ? palette
                                     : palette + QLatin1Char('+') + QLatin1String(d.name);
            // Combinations the reduction refuses (the classic ordered dither off its palettes,
            // the octree below 8 colours) are left out.
            Result<Method> m = ParseOne(name, colors);
            if (m.ok()) methods.push_back(std::move(m.value));
        }
    return methods;
}

Status ReadPaletteFiles(std::vector<Method>& methods, QString* failedPath) {
    std::map<QString, std::vector<RgbQuad>> read;
    for (Method& m : methods) {
        if (m.paletteFile.isEmpty() || !m.settings.given.empty()) continue;
        auto it = read.find(m.paletteFile);
        if (it == read.end()) {
            Result<std::vector<RgbQuad>> colours = PaletteOfFile(m.paletteFile);
            if (!colours.ok()) {
                if (failedPath) *failedPath = m.paletteFile;
                return colours.status;
            }
            it = read.emplace(m.paletteFile, std::move(colours.value)).first;
        }
        m.settings.given = it->second;
    }
    return Status::Ok();
}

std::vector<Row> Run(const cDIB& picture, const std::vector<Method>& methods,
                     const RunOptions& options) {
    std::vector<Row> rows(methods.size());
    if (methods.empty()) return rows;

    // Palette files are read here, on the calling thread, each once; a file that cannot be read
    // fails its own rows only.
    std::vector<Method> prepared = methods;
    std::vector<bool> ready(methods.size(), true);
    std::map<QString, Result<std::vector<RgbQuad>>> files;
    for (size_t i = 0; i < prepared.size(); ++i) {
        Method& m = prepared[i];
        if (m.paletteFile.isEmpty() || !m.settings.given.empty()) continue;
        auto it = files.find(m.paletteFile);
        if (it == files.end())
            it = files.emplace(m.paletteFile, PaletteOfFile(m.paletteFile)).first;
        if (it->second.ok()) {
            m.settings.given = it->second.value;
        } else {
            rows[i].method = m.name;
            rows[i].status = it->second.status;
            ready[i] = false;
        }
    }

    // `jobs` is how many threads the run may use. Whole methods side by side: each reduction's
    // own stages split in two only partly (the palette builders and the error diffusion are
    // mostly serial), so two single-threaded reductions at once keep two cores busier than one
    // two-threaded one. The threads left per reduction go to the stages that split when there
    // are fewer methods than jobs; with one job everything runs on one thread, so that a user
    // can leave the other cores to other work.
    const int32_t jobs = std::clamp<int32_t>(options.jobs, 1, 16);
    const int32_t workers = std::min<int32_t>(jobs, int32_t(methods.size()));
    const int32_t threads = std::max<int32_t>(1, std::min<int32_t>(2, jobs / workers));

    // The costliest first, so that the run does not end on one long method with the other
    // workers idle; ties keep the list's order.
    std::vector<size_t> order(methods.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return Cost(prepared[a].settings) > Cost(prepared[b].settings);
    });

    // A picture with alpha: the ways without it read the picture laid over the matte, as
    // `dither` gives it to them; those with it read the picture, and what a GIF shows of it.
    const bool alpha = picture.HasAlpha() && !SpreadOfAlpha(ViewOf(picture)).opaque();
    const RgbQuad matte = options.matte.value_or(picture.Backdrop());
    cDIB flattened, gifShown;
    std::vector<bool> keepsAlpha(methods.size(), false);
    AlphaInputs alphaInputs{ViewOf(picture), {}};
    if (alpha) {
        picture.CloneTo(flattened);
        if (flattened.hDIB()) {
            FlattenOverMatte(ViewOf(flattened), matte);
            flattened.SetHasAlpha(false);
        }
        bool any = false;
        for (size_t i = 0; i < prepared.size(); ++i)
            any |= keepsAlpha[i] = KeepsAlpha(prepared[i].settings);
        if (any) {
            picture.CloneTo(gifShown);
            if (gifShown.hDIB())
                ThresholdAlpha(ViewOf(gifShown), std::clamp(options.alphaThreshold, 0, 255),
                               options.matte ? &*options.matte : nullptr);
            alphaInputs.gifShown = ViewOf(gifShown);
        }
        if (!flattened.hDIB() || (any && !gifShown.hDIB())) {
            for (size_t i = 0; i < rows.size(); ++i)
                if (ready[i]) {
                    rows[i].method = prepared[i].name;
                    rows[i].status = OutOfMemory();
                    ready[i] = false;
                }
        }
    }
    const cDIB& opaque = alpha ? flattened : picture;

    PaletteCache palettes(opaque);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < order.size();) {
            const size_t i = order[k];
            if (!ready[i]) {
                if (options.rowDone) options.rowDone(i, rows[i]);
                continue;
            }
            if (options.cancel.Cancelled()) {
                rows[i].method = prepared[i].name;
                rows[i].status = Status(ErrorCode::Cancelled, "cancelled");
            } else {
                if (options.rowStarted) options.rowStarted(i);
                rows[i] = keepsAlpha[i] ? RunAlpha(alphaInputs, prepared[i], threads, options)
                                        : RunOne(opaque, prepared[i], threads, options, palettes,
                                                 alpha ? &alphaInputs.picture : nullptr);
            }
            if (options.rowDone) options.rowDone(i, rows[i]);
        }
    };
    std::vector<std::thread> pool;
    for (int32_t w = 1; w < workers; ++w) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    return rows;
}

}  // namespace Compare
