#pragma once
// Many pictures at once: `palettelab dither FILE... --out-dir DIR`. Each input becomes
// DIR/<name>.<ext> for each format asked for, where <name> is the input's file name without its
// last extension. Workers on threads take one picture each: decode, reduce, write, free, then
// the next, so the memory in use is bounded by `jobs` pictures' working sets (and the workers
// also share a budget of half the machine's memory: a worker whose picture does not fit beside
// the others' waits for them).
//
// The workers never touch the window's workspace or the remap module's process-wide state: they
// reduce through Reduce and write through the save commands on their own result and palette,
// which give the bytes of single-file `dither` with the same options. A picture with alpha goes
// through the very stages `dither` uses for it (app/cli/AlphaFiles.h), so its files are those
// of `dither` too.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "app/workspace/SaveCommands.h"
#include "reduce/Reduction.h"

namespace Batch {

enum class Format { Bmp, Gif, Png };

struct Request {
    QStringList inputs;           // "-" alone: the picture on standard input, named "stdin"
    QString outDir;               // "-": the one output to standard output (one input, one format);
                                  // empty: each output beside its input
    QString suffix;               // added to each output's name: <name><suffix>.<ext>
    bool skipIfLarger = false;    // a picture whose file would be larger than its input is
                                  // skipped, nothing of it written
    std::vector<Format> formats;  // written in the order BMP, GIF, PNG; default GIF
    int jobs = 0;                 // workers; 0: the number of cores, at most kMaxDefaultJobs
    bool force = false;           // replace outputs that exist (otherwise they are kept)
    ReductionSettings settings;   // threads are chosen here
    QString paletteFile;          // the Given palette's file, when set
    SaveCommands::GifOptions gif;  // its transparent index applies to the PNG too
    // Each picture's own smallest file within this perceived difference (reduce/SmallestWithin.h)
    // for the first format, at settings.viewingPpd; a picture that cannot meet it fails.
    std::optional<double> maxDifference;
    PngCompression pngCompression = PngCompression::Default;
    // Pictures with alpha, as `dither` makes them (app/cli/AlphaFiles.h): the GIF's threshold,
    // and the matte the GIF and the BMP lay partial pixels over.
    int32_t alphaThreshold = 128;
    std::optional<RgbQuad> matte;
};

inline constexpr int kMaxDefaultJobs = 16;
inline constexpr int kMaxJobs = 64;

// The extension of a format ("gif") and the format of an extension.
QString Extension(Format format);
std::optional<Format> FormatNamed(const QString& name);

// The name an input's outputs take ("photo" for "a/photo.jpg", "stdin" for "-").
QString OutputName(const QString& input);

// The seconds left once pictures whose files hold `bytesDone` bytes were reduced in `elapsed`
// seconds, when files of `bytesLeft` bytes are still to come. A picture's pixels are not known
// before it is decoded; its file's size stands for them, which weighs a large picture as such
// where counting pictures would not. Negative when there is nothing to go on yet.
double SecondsLeft(double elapsed, int64_t bytesDone, int64_t bytesLeft);

// Runs the batch: the exit status (0 all written or kept, 1 some picture failed or the folder
// cannot be written, 2 a usage error found before any work). Progress and the summary go to
// standard error; standard output carries only the picture when DIR is "-".
int Run(const Request& request);

}  // namespace Batch
