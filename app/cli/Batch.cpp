#include "app/cli/Batch.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "app/ErrorText.h"
#include "app/HostServices.h"
#include "app/cli/AlphaFiles.h"
#include "app/cli/CommandSupport.h"
#include "app/cli/OptionTable.h"
#include "app/files/GuiModule.h"
#include "app/files/PaletteOfFile.h"
#include "app/files/PictureFile.h"
#include "codec/PictureFormat.h"
#include "codec/gif/mGIFSave.h"
#include "imaging/AlphaPicture.h"

namespace Batch {

namespace {

using namespace CommandSupport;

constexpr Format kOrder[] = {Format::Bmp, Format::Gif, Format::Png};

// The workers' share of the machine: a worker reserves its picture's working bytes before it
// reduces and gives them back once the files are written. A picture that does not fit beside
// the ones being reduced waits for them; one alone always proceeds (it was checked against the
// whole budget).
class MemoryBudget {
  public:
    explicit MemoryBudget(uint64_t total) : total_(total) {}
    uint64_t Total() const { return total_; }

    class Hold {
      public:
        Hold(MemoryBudget& budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {
            std::unique_lock lock(budget_.mutex_);
            budget_.freed_.wait(lock, [&] {
                return budget_.holders_ == 0 || budget_.total_ == 0 ||
                       budget_.used_ + bytes_ <= budget_.total_;
            });
            budget_.used_ += bytes_;
            ++budget_.holders_;
        }
        ~Hold() {
            {
                const std::lock_guard lock(budget_.mutex_);
                budget_.used_ -= bytes_;
                --budget_.holders_;
            }
            budget_.freed_.notify_all();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

      private:
        MemoryBudget& budget_;
        uint64_t bytes_;
    };

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    const uint64_t total_;
    uint64_t used_ = 0;
    int holders_ = 0;
};

// Writes everything it is given to standard output; remembers a failed write.
class StdoutSink final : public ByteSink {
  public:
    [[nodiscard]] bool Write(const void* data, size_t size) override {
        ok_ = ok_ && std::fwrite(data, 1, size, stdout) == size;
        written_ += int64_t(size);
        return ok_;
    }
    bool Flush() { return (ok_ = ok_ && std::fflush(stdout) == 0); }
    int64_t Written() const { return written_; }

  private:
    bool ok_ = true;
    int64_t written_ = 0;
};

enum class SkipReason { None, Exists, Larger };

// The progress, on the real standard error (the decoders' complaints are silenced meanwhile):
// a bar redrawn in place on a terminal (after each picture and each second), else one line a
// picture; the summary at the end.
class Progress {
  public:
    Progress(int fd, int total, int64_t totalBytes)
        : fd_(fd), total_(total), tty_(::isatty(fd) == 1), bytesLeft_(totalBytes) {
        if (tty_) Draw();
    }
    bool OnTerminal() const { return tty_; }

    // The picture a worker takes up: its name goes on the bar.
    void Started(const QString& input) {
        const std::lock_guard lock(mutex_);
        current_ =
            input == QLatin1String("-") ? QStringLiteral("stdin") : QFileInfo(input).fileName();
        if (tty_) Draw();
    }
    void Done(const QString& line, int64_t bytes) {
        Report(done_, QStringLiteral("done ") + line, false, bytes, true);
    }
    void Skipped(const QString& line, SkipReason why, int64_t bytes) {
        {
            const std::lock_guard lock(mutex_);
            (why == SkipReason::Larger ? skippedLarger_ : skippedExisting_)++;
        }
        Report(skipped_, QStringLiteral("skipped ") + line, false, bytes, false);
    }
    // `order`: the input's place on the command line, so that the summary lists the failed
    // pictures in that order whichever worker finished first.
    void Failed(qsizetype order, const QString& input, const QString& reason, int64_t bytes) {
        {
            const std::lock_guard lock(mutex_);
            failedNames_.emplace(order, input);
        }
        Report(failed_, QStringLiteral("failed %1: %2").arg(input, reason), true, bytes, false);
    }
    // The bar again, its time left counting down.
    void Tick() {
        const std::lock_guard lock(mutex_);
        if (tty_) Draw();
    }

    // "3 done, 1 skipped, 1 failed: bad.jpg"; on a terminal, where the skipped pictures had no
    // line of their own, the skip says why once.
    void Summary() {
        const std::lock_guard lock(mutex_);
        QString skipped = QStringLiteral("%1 skipped").arg(skipped_);
        if (tty_ && skipped_ > 0) {
            QStringList why;
            if (skippedExisting_) why << QStringLiteral("outputs exist; --force replaces them");
            if (skippedLarger_)
                why << QStringLiteral("%1 larger than the input (--skip-if-larger)")
                           .arg(skippedLarger_);
            skipped += QStringLiteral(" (%1)").arg(why.join(QStringLiteral("; ")));
        }
        QString line =
            QStringLiteral("%1 done, %2, %3 failed").arg(done_).arg(skipped).arg(failed_);
        QStringList names;
        for (const auto& [order, name] : failedNames_) names << name;
        if (!names.isEmpty()) line += QStringLiteral(": ") + names.join(", ");
        Put((tty_ ? QStringLiteral("\r\x1b[K") : QString()) + line + QLatin1Char('\n'));
    }

  private:
    // On a terminal only failures get a line of their own, above the bar. `bytes`: the input
    // file's size; `reduced`: whether the picture was reduced (its time counts in the rate).
    void Report(int& counter, const QString& line, bool always, int64_t bytes, bool reduced) {
        const std::lock_guard lock(mutex_);
        ++counter;
        bytesLeft_ = std::max<int64_t>(0, bytesLeft_ - bytes);
        if (reduced) bytesReduced_ += bytes;
        const double seconds = MsSince(start_) / 1000.0;
        const double left = SecondsLeft(seconds, bytesReduced_, bytesLeft_);
        if (left >= 0) end_ = seconds + left;
        if (!tty_) {
            Put(line + QLatin1Char('\n'));
            return;
        }
        if (always) Put(QStringLiteral("\r\x1b[K") + line + QLatin1Char('\n'));
        Draw();
    }

    // [=========>          ] 12/200 pictures  3.4/s  0:42 left  photo-13.jpg
    void Draw() {
        const int finished = done_ + skipped_ + failed_;
        constexpr int kWidth = 30;
        const int filled = total_ > 0 ? finished * kWidth / total_ : kWidth;
        QString bar(kWidth, QLatin1Char(' '));
        for (int i = 0; i < filled; ++i) bar[i] = QLatin1Char('=');
        if (filled < kWidth) bar[filled] = QLatin1Char('>');
        QString line =
            QStringLiteral("\r\x1b[K[%1] %2/%3 pictures").arg(bar).arg(finished).arg(total_);
        const double seconds = MsSince(start_) / 1000.0;
        if (finished > 0 && seconds > 0)
            line += QStringLiteral("  %1/s").arg(finished / seconds, 0, 'f', 1);
        if (end_ >= 0) {
            const int left = int(std::max(0.0, end_ - seconds) + 0.5);
            line += QStringLiteral("  %1:%2 left")
                        .arg(left / 60)
                        .arg(left % 60, 2, 10, QLatin1Char('0'));
        }
        if (finished < total_ && !current_.isEmpty()) {
            // The name's end tells pictures apart; a long one keeps it.
            constexpr qsizetype kName = 32;
            line += QStringLiteral("  ") + (current_.size() > kName
                                                ? QStringLiteral("...") + current_.right(kName - 3)
                                                : current_);
        }
        Put(line);
    }

    void Put(const QString& text) {
        const QByteArray bytes = text.toLocal8Bit();
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t n = ::write(fd_, bytes.constData() + at, size_t(bytes.size() - at));
            if (n <= 0) return;
            at += n;
        }
    }

    const int fd_;
    const int total_;
    const bool tty_;
    const Clock::time_point start_ = Clock::now();
    std::mutex mutex_;
    int done_ = 0, skipped_ = 0, failed_ = 0;
    int skippedExisting_ = 0, skippedLarger_ = 0;
    int64_t bytesLeft_;         // the input files not finished yet
    int64_t bytesReduced_ = 0;  // the input files reduced
    double end_ = -1;           // seconds from the start when the last estimate expects the end
    QString current_;
    std::map<qsizetype, QString> failedNames_;
};

// What every worker reads and nobody changes once they run.
struct Shared {
    const Request& request;
    ReductionSettings settings;
    SaveCommands::GifOptions gif;  // the request's, laid out for the settings
    SaveCommands::PngSaveOptions png;
    QString outDir;  // cleaned; the workers only read it (a shared QDir caches as it is read)
    QByteArray stdinBytes;  // the picture of input "-"
    MemoryBudget budget;
    // Pictures with alpha: whether they are read with it (where it is used, as `dither` does),
    // whether their GIF and PNG keep it, and how.
    bool keepAlpha = false, alphaWay = false;
    AlphaFiles::Request alpha;
};

struct Outcome {
    enum Kind { Done, Skipped, Failed } kind;
    QString text;  // the line after "done "/"skipped ", or the failure's reason
    SkipReason skip = SkipReason::None;
    ErrorCode failure = ErrorCode::Ok;  // what a failure was, for the batch's exit status
};

// A picture that failed: the code of its failure and the line that says why.
Outcome FailedWith(ErrorCode code, QString line) {
    // A failure is never Ok, whatever handed the code on.
    return {Outcome::Failed, std::move(line), SkipReason::None,
            code == ErrorCode::Ok ? ErrorCode::Internal : code};
}

// "a.gif exists", "a.gif and a.png exist", "a.bmp, a.gif and a.png exist"
QString ExistText(const QStringList& paths) {
    if (paths.size() == 1) return paths.front() + QStringLiteral(" exists");
    return paths.mid(0, paths.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           paths.back() + QStringLiteral(" exist");
}

QString InDir(const QString& dir, const QString& file) {
    return dir.endsWith(QLatin1Char('/')) ? dir + file : dir + QLatin1Char('/') + file;
}

// Whether a file's first bytes are a format we decode ourselves (the others go to Qt's reader,
// in the window's library).
bool OwnFormatBytes(const QByteArray& head) {
    return head.size() < 2 || DetectFormat({reinterpret_cast<const uint8_t*>(head.constData()),
                                            size_t(head.size())}) != PictureFormat::Unknown;
}

bool OwnFormat(const QString& path) {
    QFile file(path);
    // A file that cannot be read fails without the library.
    return !file.open(QIODevice::ReadOnly) || OwnFormatBytes(file.read(kFormatSignatureBytes));
}

// Decodes and reduces one picture; its working memory is held in the budget meanwhile.
// With a target, the search's choice instead, and its line in *chosen. A picture with alpha
// whose settings have a way with it gets its files of `formats` made in *alpha instead (the
// reduction is then empty).
Result<Reduction> Reduced(const Shared& shared, MemoryBudget& budget, const QString& input,
                          std::optional<MemoryBudget::Hold>& hold, QString* chosen,
                          const std::vector<Format>& formats,
                          std::optional<AlphaFiles::Made>* alpha) {
    PictureFile::Loaded loaded =
        input == QLatin1String("-")
            ? PictureFile::LoadBytes(shared.stdinBytes, true, shared.keepAlpha)
            : PictureFile::Load(input, true, shared.keepAlpha);
    if (!loaded.value) return loaded.status;
    Bitmap* bitmap = loaded.value->Handle();
    if (!bitmap) return Status(ErrorCode::Unsupported, "not a bitmap picture");
    const int32_t width = bitmap->width(), height = bitmap->height();
    if (width <= 0 || height <= 0)
        return Status(ErrorCode::InvalidArgument, "the picture has a side of 0 pixels");
    const uint64_t need = WorkingBytes(uint64_t(width), uint64_t(height));
    if (budget.Total() && need > budget.Total())
        return Status(ErrorCode::TooLarge,
                      QStringLiteral("a %1 x %2 picture needs %3 MB to reduce, more than half of "
                                     "this machine's memory")
                          .arg(width)
                          .arg(height)
                          .arg(need >> 20)
                          .toStdString());
    hold.emplace(budget, need);
    if (bitmap->hasAlpha() && !SpreadOfAlpha(ViewOf32(*bitmap)).opaque()) {
        if (shared.request.maxDifference)
            return Status(ErrorCode::InvalidArgument,
                          "--max-difference does not judge pictures with transparency, and this "
                          "one has some");
        auto asked = [&](Format f) {
            return std::find(formats.begin(), formats.end(), f) != formats.end();
        };
        if (shared.alphaWay && (asked(Format::Gif) || asked(Format::Png))) {
            AlphaFiles::Request request = shared.alpha;
            request.bmp = asked(Format::Bmp);
            request.gifFile = asked(Format::Gif);
            request.png = asked(Format::Png);
            Result<AlphaFiles::Made> made = AlphaFiles::Make(*loaded.value, request);
            if (!made.ok()) return made.status;
            alpha->emplace(std::move(made.value));
            return Reduction();
        }
        if (shared.request.matte)
            FlattenBitmap(*bitmap, *shared.request.matte);
        else
            FlattenBitmap(*bitmap);
    }
    FlattenBitmap(*bitmap);  // opaque throughout: the fourth bytes are 0xFF already
    cDIB source;
    // The decoded picture is already 32 bpp: the surface takes over its memory, no copy.
    if (!source.AdoptStdPicture(*loaded.value, true))
        return Status(ErrorCode::OutOfMemory,
                      QStringLiteral("not enough memory for a %1 x %2 picture")
                          .arg(width)
                          .arg(height)
                          .toStdString());
    loaded.value.reset();
    if (!shared.request.maxDifference) return Reduce(source, shared.settings);
    SmallestWithinRequest request;
    request.maxDifference = *shared.request.maxDifference;
    request.viewingPpd = shared.settings.viewingPpd;
    request.threads = shared.settings.threads;
    request.allFigures = false;  // a batch prints no figures
    switch (shared.request.formats.front()) {
        case Format::Bmp:
            request.format = FileFormat::Bmp;
            break;
        case Format::Gif:
            request.format = FileFormat::Gif;
            break;
        case Format::Png:
            request.format = FileFormat::Png;
            break;
    }
    Result<SmallestWithinChoice> searched = SmallestWithin(source, request);
    if (!searched.ok()) return searched.status;
    if (!searched.value.met)
        return Status(ErrorCode::InvalidArgument,
                      MissedText(request.maxDifference, searched.value).toStdString());
    *chosen = ChosenText(searched.value);
    return std::move(searched.value.reduction);
}

// Where an input's output of a format goes: in the folder asked for, else beside the input.
QString OutputPath(const Request& request, const QString& outDir, const QString& input,
                   Format format) {
    const QString file = OutputName(input) + request.suffix + QLatin1Char('.') + Extension(format);
    return outDir.isEmpty() ? InDir(QFileInfo(input).path(), file) : InDir(outDir, file);
}

QString KindOf(Format format) {
    return format == Format::Bmp ? QStringLiteral("DIB") : Extension(format).toUpper();
}

Outcome Process(Shared& shared, const QString& input) {
    std::vector<std::pair<Format, QString>> targets;
    QStringList kept;
    for (const Format f : kOrder) {
        if (std::find(shared.request.formats.begin(), shared.request.formats.end(), f) ==
            shared.request.formats.end())
            continue;
        const QString path = OutputPath(shared.request, shared.outDir, input, f);
        if (!shared.request.force && QFileInfo::exists(path))
            kept << path;
        else
            targets.emplace_back(f, path);
    }
    if (targets.empty())
        return {Outcome::Skipped, QStringLiteral("%1: %2").arg(input, ExistText(kept)),
                SkipReason::Exists};

    std::optional<MemoryBudget::Hold> hold;
    QString chosen;
    std::vector<Format> formats;
    for (const auto& target : targets) formats.push_back(target.first);
    std::optional<AlphaFiles::Made> alpha;
    Result<Reduction> reduced =
        Reduced(shared, shared.budget, input, hold, &chosen, formats, &alpha);
    if (!reduced.ok()) return FailedWith(reduced.status.code(), ErrorText::Reason(reduced.status));

    // In single-file dither's order, so that the GIF's compaction reaches the PNG as it does
    // there (the DIB is written before it).
    SaveCommands::PngSaveOptions png = shared.png;
    QStringList written;
    if (shared.request.skipIfLarger || alpha) {
        // Every file made in memory first, in the same order and so with the same bytes; none
        // written when one of them is larger than the input. A picture with alpha has its files
        // made already.
        const qint64 inputBytes =
            input == QLatin1String("-") ? shared.stdinBytes.size() : QFileInfo(input).size();
        std::vector<MemorySink> files(targets.size());
        for (size_t i = 0; i < targets.size(); ++i) {
            Status made;
            if (alpha) {
                std::optional<std::vector<uint8_t>>& bytes =
                    targets[i].first == Format::Bmp   ? alpha->bmp
                    : targets[i].first == Format::Gif ? alpha->gif
                                                      : alpha->png;
                files[i].bytes = std::move(*bytes);
            } else {
                cDIB& result = *reduced.value.result;
                cPal8bpp& palette = *reduced.value.palette;
                switch (targets[i].first) {
                    case Format::Bmp:
                        made = SaveCommands::WriteDIB(files[i], result);
                        break;
                    case Format::Gif:
                        made = SaveCommands::WriteGIF(files[i], result, palette, shared.gif,
                                                      &png.transparentIndex);
                        break;
                    case Format::Png:
                        made = SaveCommands::WritePNG(files[i], result, palette, png);
                        break;
                }
            }
            if (!made.ok())
                return FailedWith(made.code(), ErrorText::CannotWrite(targets[i].second, made));
            if (shared.request.skipIfLarger && qint64(files[i].bytes.size()) > inputBytes)
                return {Outcome::Skipped,
                        // One arg() for all: a '%3' in a name stays as it is.
                        QStringLiteral("%1: %2 would be %3 bytes, larger than the input (%4)")
                            .arg(input, targets[i].second,
                                 QLocale().toString(qint64(files[i].bytes.size())),
                                 QLocale().toString(inputBytes)),
                        SkipReason::Larger};
        }
        for (size_t i = 0; i < targets.size(); ++i) {
            const auto& [format, path] = targets[i];
            const SaveCommands::Outcome out =
                SaveCommands::SaveBytes(files[i].bytes, path, KindOf(format));
            if (!out.ok())
                return FailedWith(out.status.code(), ErrorText::CannotWrite(path, out.status));
            written << QStringLiteral("%1 (%2)").arg(path,
                                                     HostServices::FormatBytes(out.value.length));
        }
        targets.clear();
    }
    for (const auto& [format, path] : targets) {
        cDIB& result = *reduced.value.result;
        cPal8bpp& palette = *reduced.value.palette;
        SaveCommands::Outcome out;
        switch (format) {
            case Format::Bmp:
                out = SaveCommands::SaveDIB(result, path);
                break;
            case Format::Gif:
                out = SaveCommands::SaveGIF(result, palette, path, shared.gif);
                png.transparentIndex = out.value.transparentIndex;
                break;
            case Format::Png:
                out = SaveCommands::SavePNG(result, palette, path, png);
                break;
        }
        if (!out.ok())
            return FailedWith(out.status.code(), ErrorText::CannotWrite(path, out.status));
        written << QStringLiteral("%1 (%2)").arg(path, HostServices::FormatBytes(out.value.length));
    }
    QString line = input + QStringLiteral(" -> ") + written.join(", ");
    if (!kept.isEmpty()) line += QStringLiteral("; kept %1").arg(kept.join(", "));
    if (!chosen.isEmpty()) line += QStringLiteral("; ") + chosen;
    return {Outcome::Done, line};
}

// `--out-dir -`: the one picture's one file to standard output, nothing else there.
Outcome ProcessToStdout(Shared& shared, const QString& input) {
    std::optional<MemoryBudget::Hold> hold;
    QString chosen;
    std::optional<AlphaFiles::Made> alpha;
    const Format format = shared.request.formats.front();
    Result<Reduction> reduced =
        Reduced(shared, shared.budget, input, hold, &chosen, {format}, &alpha);
    if (!reduced.ok()) return FailedWith(reduced.status.code(), ErrorText::Reason(reduced.status));
    // The whole file is made before any byte goes out, so a refusal writes nothing.
    MemorySink bytes;
    Status made;
    if (alpha) {
        bytes.bytes = std::move(format == Format::Bmp   ? *alpha->bmp
                                : format == Format::Gif ? *alpha->gif
                                                        : *alpha->png);
    } else {
        cDIB& result = *reduced.value.result;
        cPal8bpp& palette = *reduced.value.palette;
        switch (format) {
            case Format::Bmp:
                made = SaveCommands::WriteDIB(bytes, result);
                break;
            case Format::Gif:
                made = SaveCommands::WriteGIF(bytes, result, palette, shared.gif);
                break;
            case Format::Png:
                made = SaveCommands::WritePNG(bytes, result, palette, shared.png);
                break;
        }
    }
    if (!made.ok()) return FailedWith(made.code(), ErrorText::Reason(made));
    StdoutSink out;
    if (!out.Write(bytes.bytes.data(), bytes.bytes.size()) || !out.Flush())
        return FailedWith(ErrorCode::Io, ErrorText::CannotWriteStandardOutput());
    QString line = QStringLiteral("%1 -> standard output (%2)")
                       .arg(input, HostServices::FormatBytes(out.Written()));
    if (!chosen.isEmpty()) line += QStringLiteral("; ") + chosen;
    return {Outcome::Done, line};
}

// Batch runs come from dither's arguments: their usage errors point to its help.
const QString kSeeHelp = QStringLiteral(" (see palettelab --help)");

int Usage(const QString& reason) {
    return OptionTable::Refuse(OptionTable::Refusal{reason, false}, kSeeHelp);
}

// A Status found while checking the request (the settings against each other or against the
// palette file's colours) is a usage error.
int Usage(const Status& status) {
    return Fail(status, ExitStatus::Stage::Request, ErrorText::Reason(status) + kSeeHelp);
}

// A picture whose work runs out of memory where the failure can only be thrown (a container
// growing) fails alone, as any other failure would: the unwinding removes its unfinished files
// and the other workers go on, where an escaping exception would end the process at once.
template <class Work>
Outcome Guarded(Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return FailedWith(ErrorCode::OutOfMemory, QStringLiteral("out of memory"));
    }
}

}  // namespace

QString Extension(Format format) {
    switch (format) {
        case Format::Bmp:
            return QStringLiteral("bmp");
        case Format::Gif:
            return QStringLiteral("gif");
        case Format::Png:
            return QStringLiteral("png");
    }
    return {};
}

std::optional<Format> FormatNamed(const QString& name) {
    for (const Format f : kOrder)
        if (name == Extension(f)) return f;
    return std::nullopt;
}

double SecondsLeft(double elapsed, int64_t bytesDone, int64_t bytesLeft) {
    if (bytesLeft <= 0) return 0;
    if (bytesDone <= 0 || elapsed <= 0) return -1;
    return elapsed * double(bytesLeft) / double(bytesDone);
}

QString OutputName(const QString& input) {
    if (input == QLatin1String("-")) return QStringLiteral("stdin");
    const QFileInfo info(input);
    const QString base = info.completeBaseName();
    // ".jpg" alone has no name before its extension: the whole file name is the name.
    return base.isEmpty() ? info.fileName() : base;
}

int Run(const Request& request) {
    const bool toStdout = request.outDir == QLatin1String("-");
    std::vector<Format> formats = request.formats;
    if (formats.empty()) formats.push_back(Format::Gif);
    Request r = request;
    r.formats = formats;

    // Usage errors, before any work.
    if (r.inputs.isEmpty()) return Usage(QStringLiteral("dither needs an INPUT picture"));
    if (r.inputs.contains(QStringLiteral("-")) && r.inputs.size() > 1)
        return Usage(QStringLiteral("'-' (standard input) must be the only INPUT"));
    if (toStdout && (r.inputs.size() != 1 || formats.size() != 1))
        return Usage(QStringLiteral("--out-dir - writes one INPUT in one --format"));
    if (r.jobs < 0 || r.jobs > kMaxJobs)
        return Usage(QStringLiteral("--jobs must be 1 to %1").arg(kMaxJobs));
    if (r.outDir.isEmpty() && r.inputs.contains(QStringLiteral("-")))
        return Usage(QStringLiteral("'-' (standard input) needs --out-dir"));
    if (!toStdout) {
        // Two inputs that would write the same file: refused, since either picture would be
        // lost whichever order the workers took them in. So is an output that is its own input.
        const QString outDir = r.outDir.isEmpty() ? QString() : QDir::cleanPath(r.outDir);
        std::map<QString, QString> byName;
        for (const QString& input : r.inputs) {
            const QString stem = QFileInfo(OutputPath(r, outDir, input, Format::Gif)).path() +
                                 QLatin1Char('/') + OutputName(input) + r.suffix;
            const auto [at, fresh] = byName.emplace(QDir::cleanPath(stem), input);
            if (!fresh)
                return Usage(
                    QStringLiteral("%1 and %2 would both write %3.*")
                        .arg(at->second, input,
                             QDir::cleanPath(OutputPath(r, outDir, at->second, Format::Gif))
                                 .chopped(4)));
            for (const Format f : formats)
                if (QFileInfo(OutputPath(r, outDir, input, f)).absoluteFilePath() ==
                    QFileInfo(input).absoluteFilePath())
                    return Usage(QStringLiteral("%1 would be written over itself (use --suffix "
                                                "or --out-dir)")
                                     .arg(input));
        }
    }
    if (Status s = CheckSettings(r.settings); !s.ok() && r.paletteFile.isEmpty()) return Usage(s);

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int jobs = std::min<int>(r.jobs > 0 ? r.jobs : std::min<int>(int(cores), kMaxDefaultJobs),
                                   int(r.inputs.size()));
    // The workers share the cores: each reduction on one thread when there are several, as
    // many as the stages split into when there is one (bench/batch_bench.sh measures both).
    Shared shared{r,
                  r.settings,
                  r.gif,
                  {},
                  QDir::cleanPath(r.outDir),
                  {},
                  MemoryBudget(MachineMemoryBytes() / 2),
                  false,
                  false,
                  {}};
    shared.settings.threads = jobs > 1 ? 1 : 2;
    shared.png.transparentIndex = r.gif.transparentIndex;
    shared.png.threads = jobs > 1 ? 1 : 0;
    shared.png.compression = r.pngCompression;

    if (!r.paletteFile.isEmpty()) {
        Result<std::vector<RgbQuad>> colours = [&] {
            const DecoderNoiseSilenced quiet;  // before the workers start: it is process-wide
            return PaletteOfFile(r.paletteFile);
        }();
        if (!colours.ok())
            return Fail(colours.status, ExitStatus::Stage::Work,
                        ErrorText::CannotRead(r.paletteFile, colours.status));
        shared.settings.given = std::move(colours.value);
        if (Status s = CheckSettings(shared.settings); !s.ok()) return Usage(s);
    }
    shared.gif.segmented = !IsClassicPath(shared.settings);
    shared.gif.threads = shared.settings.threads;

    // Pictures with alpha are read with it only where it is used, as `dither` reads them.
    const bool alphaFiles =
        std::any_of(formats.begin(), formats.end(), [](Format f) { return f != Format::Bmp; });
    std::vector<RgbQuad> givenAlpha;
    if (!r.paletteFile.isEmpty() && alphaFiles && AlphaFiles::HasWay(shared.settings, true)) {
        Result<std::vector<RgbQuad>> colours = [&] {
            const DecoderNoiseSilenced quiet;
            return AlphaPaletteOfFile(r.paletteFile);
        }();
        if (!colours.ok())
            return Fail(colours.status, ExitStatus::Stage::Work,
                        ErrorText::CannotRead(r.paletteFile, colours.status));
        givenAlpha = std::move(colours.value);
    }
    shared.alphaWay = alphaFiles && AlphaFiles::HasWay(shared.settings, !givenAlpha.empty());
    shared.keepAlpha =
        !IsClassicPath(shared.settings) && (shared.alphaWay || r.matte || r.maxDifference);
    shared.alpha.opaque = shared.settings;
    shared.alpha.reduction = AlphaFiles::ReductionOf(shared.settings, std::move(givenAlpha));
    shared.alpha.reduction.measure = false;  // a batch prints no figures
    shared.alpha.reduction.threads = shared.settings.threads;
    shared.alpha.alphaThreshold = r.alphaThreshold;
    shared.alpha.matte = r.matte;
    shared.alpha.gif = shared.gif;
    shared.alpha.pngCompression = r.pngCompression;
    shared.alpha.pngThreads = shared.png.threads;

    if (!toStdout && !r.outDir.isEmpty()) {
        if (!QDir().mkpath(r.outDir) || !QFileInfo(r.outDir).isDir())
            return Fail(
                ErrorCode::Io, ExitStatus::Stage::Work,
                ErrorText::CannotWrite(r.outDir, QStringLiteral("cannot create the folder")));
        if (const std::optional<QString> why = CannotWrite(InDir(shared.outDir, "x")))
            return Fail(ErrorCode::Io, ExitStatus::Stage::Work,
                        ErrorText::CannotWrite(r.outDir, *why));
    }

    // Everything process-wide is set up here, on this thread, before the workers start: the
    // picture memory limit and the other formats' library when an input needs
    // it (it is loaded lazily otherwise, which is not safe from several threads at once).
    PictureFile::SetLimitFromMachineMemory();
    bool needOthers = false;
    if (r.inputs.front() == QLatin1String("-")) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            return Fail(ErrorCode::Io, ExitStatus::Stage::Work,
                        ErrorText::CannotReadStandardInput());
        if (const Status read = PictureFile::ReadToEnd(in, shared.stdinBytes); !read.ok())
            return Fail(read, ExitStatus::Stage::Work, ErrorText::CannotReadStandardInput(read));
        needOthers = !OwnFormatBytes(shared.stdinBytes.left(kFormatSignatureBytes));
    } else {
        for (const QString& input : r.inputs) needOthers = needOthers || !OwnFormat(input);
    }
    if (needOthers) (void)GuiModule::Load(nullptr);  // a failure is each picture's to report

    // The decoders' complaints go nowhere for the whole batch (the redirection is process-wide,
    // so it is made once, around the workers); our own lines go to the real standard error.
    const DecoderNoiseSilenced quiet;
    int64_t totalBytes = shared.stdinBytes.size();
    for (const QString& input : r.inputs)
        if (input != QLatin1String("-")) totalBytes += QFileInfo(input).size();
    Progress progress(quiet.SavedStderr() >= 0 ? quiet.SavedStderr() : STDERR_FILENO,
                      int(r.inputs.size()), totalBytes);
    const auto bytesOf = [&](const QString& input) -> int64_t {
        return input == QLatin1String("-") ? shared.stdinBytes.size() : QFileInfo(input).size();
    };
    // Read only from here on (a non-const QList access could detach it under the workers).
    const QStringList& inputs = r.inputs;
    // Each picture's failure, if any, written by the one worker that took the picture.
    std::vector<ErrorCode> failures(size_t(inputs.size()), ErrorCode::Ok);
    const auto report = [&](qsizetype i, const Outcome& o) {
        switch (o.kind) {
            case Outcome::Done:
                progress.Done(o.text, bytesOf(inputs.at(i)));
                break;
            case Outcome::Skipped:
                progress.Skipped(o.text, o.skip, bytesOf(inputs.at(i)));
                break;
            case Outcome::Failed:
                failures[size_t(i)] = o.failure;
                progress.Failed(i, inputs.at(i), o.text, bytesOf(inputs.at(i)));
                break;
        }
    };

    // On a terminal the bar is redrawn each second, so that the time left counts down while a
    // large picture is reduced.
    std::mutex tickMutex;
    std::condition_variable tickWake;
    bool finished = false;
    std::thread ticker;
    if (progress.OnTerminal())
        ticker = std::thread([&] {
            std::unique_lock lock(tickMutex);
            while (!tickWake.wait_for(lock, std::chrono::seconds(1), [&] { return finished; }))
                progress.Tick();
        });
    if (toStdout) {
        progress.Started(inputs.front());
        report(0, Guarded([&] { return ProcessToStdout(shared, inputs.front()); }));
    } else {
        std::atomic<qsizetype> next{0};
        const auto work = [&] {
            for (qsizetype i; (i = next++) < inputs.size();) {
                progress.Started(inputs.at(i));
                report(i, Guarded([&] { return Process(shared, inputs.at(i)); }));
            }
        };
        std::vector<std::thread> workers;
        for (int w = 1; w < jobs; ++w) workers.emplace_back(work);
        work();
        for (std::thread& t : workers) t.join();
    }
    if (ticker.joinable()) {
        {
            const std::lock_guard lock(tickMutex);
            finished = true;
        }
        tickWake.notify_all();
        ticker.join();
    }
    progress.Summary();
    // The batch goes on past a picture that fails, and ends with the status of the first failure
    // in the inputs' order: at work, every failure is 1.
    const auto failed = std::find_if(failures.begin(), failures.end(),
                                     [](ErrorCode code) { return code != ErrorCode::Ok; });
    return ExitStatus::Of(failed == failures.end() ? ErrorCode::Ok : *failed,
                          ExitStatus::Stage::Work);
}

}  // namespace Batch
