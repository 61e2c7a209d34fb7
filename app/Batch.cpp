#include "app/Batch.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "app/CommandSupport.h"
#include "app/ErrorText.h"
#include "app/GuiModule.h"
#include "app/HostServices.h"
#include "app/PictureFile.h"
#include "gif/mGIFSave.h"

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

// The progress, on the real standard error (the decoders' complaints are silenced meanwhile):
// a bar redrawn in place on a terminal, else one line a picture; the summary at the end.
class Progress {
  public:
    Progress(int fd, int total) : fd_(fd), total_(total), tty_(::isatty(fd) == 1) {
        if (tty_) Draw();
    }

    void Done(const QString& line) { Report(done_, QStringLiteral("done ") + line, false); }
    void Skipped(const QString& line) {
        Report(skipped_, QStringLiteral("skipped ") + line, false);
    }
    // `order`: the input's place on the command line, so that the summary lists the failed
    // pictures in that order whichever worker finished first.
    void Failed(qsizetype order, const QString& input, const QString& reason) {
        {
            const std::lock_guard lock(mutex_);
            failedNames_.emplace(order, input);
        }
        Report(failed_, QStringLiteral("failed %1: %2").arg(input, reason), true);
    }

    // "3 done, 1 skipped, 1 failed: bad.jpg"
    void Summary() {
        const std::lock_guard lock(mutex_);
        QString line =
            QStringLiteral("%1 done, %2 skipped, %3 failed").arg(done_).arg(skipped_).arg(failed_);
        QStringList names;
        for (const auto& [order, name] : failedNames_) names << name;
        if (!names.isEmpty()) line += QStringLiteral(": ") + names.join(", ");
        Put((tty_ ? QStringLiteral("\r\x1b[K") : QString()) + line + QLatin1Char('\n'));
    }
    int FailedCount() const { return failed_; }

  private:
    // On a terminal only failures get a line of their own, above the bar.
    void Report(int& counter, const QString& line, bool always) {
        const std::lock_guard lock(mutex_);
        ++counter;
        if (!tty_) {
            Put(line + QLatin1Char('\n'));
            return;
        }
        if (always) Put(QStringLiteral("\r\x1b[K") + line + QLatin1Char('\n'));
        Draw();
    }

    // [=========>          ] 12/200 pictures  3.4/s  0:42 left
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
        if (finished > 0 && seconds > 0) {
            const double rate = finished / seconds;
            const int left = int((total_ - finished) / rate + 0.5);
            line += QStringLiteral("  %1/s  %2:%3 left")
                        .arg(rate, 0, 'f', 1)
                        .arg(left / 60)
                        .arg(left % 60, 2, 10, QLatin1Char('0'));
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
};

struct Outcome {
    enum Kind { Done, Skipped, Failed } kind;
    QString text;  // the line after "done "/"skipped ", or the failure's reason
};

QString InDir(const QString& dir, const QString& file) {
    return dir.endsWith(QLatin1Char('/')) ? dir + file : dir + QLatin1Char('/') + file;
}

// Whether a file's first bytes are a format we decode ourselves (the others go to Qt's reader,
// in the window's library).
bool OwnFormatBytes(const QByteArray& head) {
    return head.size() < 2 || head.startsWith("BM") || head.startsWith("\xFF\xD8\xFF") ||
           head.startsWith("GIF87a") || head.startsWith("GIF89a");
}

bool OwnFormat(const QString& path) {
    QFile file(path);
    // A file that cannot be read fails without the library.
    return !file.open(QIODevice::ReadOnly) || OwnFormatBytes(file.read(6));
}

// Decodes and reduces one picture; its working memory is held in the budget meanwhile.
Result<Reduction> Reduced(const Shared& shared, MemoryBudget& budget, const QString& input,
                          std::optional<MemoryBudget::Hold>& hold) {
    PictureFile::Loaded loaded = input == QLatin1String("-")
                                     ? PictureFile::LoadBytes(shared.stdinBytes, true)
                                     : PictureFile::Load(input, true);
    if (!loaded.picture) return loaded.status;
    const Bitmap* bitmap = loaded.picture->Handle();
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
    cDIB source;
    // The decoded picture is already 32 bpp: the surface takes over its memory, no copy.
    if (!source.AdoptStdPicture(*loaded.picture, true))
        return Status(ErrorCode::OutOfMemory,
                      QStringLiteral("not enough memory for a %1 x %2 picture")
                          .arg(width)
                          .arg(height)
                          .toStdString());
    loaded.picture.reset();
    return Reduce(source, shared.settings);
}

Outcome Process(Shared& shared, const QString& input) {
    const QString name = OutputName(input);
    std::vector<std::pair<Format, QString>> targets;
    QStringList kept;
    for (const Format f : kOrder) {
        if (std::find(shared.request.formats.begin(), shared.request.formats.end(), f) ==
            shared.request.formats.end())
            continue;
        const QString path = InDir(shared.outDir, name + QLatin1Char('.') + Extension(f));
        if (!shared.request.force && QFileInfo::exists(path))
            kept << path;
        else
            targets.emplace_back(f, path);
    }
    if (targets.empty())
        return {Outcome::Skipped, QStringLiteral("%1: %2 exists").arg(input, kept.join(", "))};

    std::optional<MemoryBudget::Hold> hold;
    Result<Reduction> reduced = Reduced(shared, shared.budget, input, hold);
    if (!reduced.ok()) return {Outcome::Failed, ErrorText::Reason(reduced.status)};
    cDIB& result = *reduced.value.result;
    cPal8bpp& palette = *reduced.value.palette;

    // In single-file dither's order, so that the GIF's compaction reaches the PNG as it does
    // there (the DIB is written before it).
    SaveCommands::PngSaveOptions png = shared.png;
    QStringList written;
    for (const auto& [format, path] : targets) {
        SaveCommands::Outcome out;
        switch (format) {
            case Format::Bmp:
                out = SaveCommands::SaveDIB(result, path);
                break;
            case Format::Gif:
                out = SaveCommands::SaveGIF(result, palette, path, shared.gif);
                png.transparentIndex = out.transparentIndex;
                break;
            case Format::Png:
                out = SaveCommands::SavePNG(result, palette, path, png);
                break;
        }
        if (!out.ok()) return {Outcome::Failed, out.ErrorLine()};
        written << QStringLiteral("%1 (%2)").arg(path, HostServices::FormatBytes(*out.length));
    }
    QString line = input + QStringLiteral(" -> ") + written.join(", ");
    if (!kept.isEmpty()) line += QStringLiteral("; kept %1").arg(kept.join(", "));
    return {Outcome::Done, line};
}

// `--out-dir -`: the one picture's one file to standard output, nothing else there.
Outcome ProcessToStdout(Shared& shared, const QString& input) {
    std::optional<MemoryBudget::Hold> hold;
    Result<Reduction> reduced = Reduced(shared, shared.budget, input, hold);
    if (!reduced.ok()) return {Outcome::Failed, ErrorText::Reason(reduced.status)};
    cDIB& result = *reduced.value.result;
    cPal8bpp& palette = *reduced.value.palette;
    // The whole file is made before any byte goes out, so a refusal writes nothing.
    MemorySink bytes;
    Status made;
    switch (shared.request.formats.front()) {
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
    if (!made.ok()) return {Outcome::Failed, ErrorText::Reason(made)};
    StdoutSink out;
    if (!out.Write(bytes.bytes.data(), bytes.bytes.size()) || !out.Flush())
        return {Outcome::Failed, QStringLiteral("cannot write to standard output")};
    return {Outcome::Done, QStringLiteral("%1 -> standard output (%2)")
                               .arg(input, HostServices::FormatBytes(out.Written()))};
}

int Usage(const QString& reason) {
    return Fail(kExitUsage, reason + QStringLiteral(" (see palettelab --help)"));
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
    if (!toStdout) {
        // Two inputs that would write the same file: refused, since either picture would be
        // lost whichever order the workers took them in.
        std::map<QString, QString> byName;
        for (const QString& input : r.inputs) {
            const auto [at, fresh] = byName.emplace(OutputName(input), input);
            if (!fresh)
                return Usage(
                    QStringLiteral("%1 and %2 would both write %3.*")
                        .arg(at->second, input, InDir(QDir::cleanPath(r.outDir), at->first)));
        }
    }
    if (Status s = CheckSettings(r.settings); !s.ok() && r.paletteFile.isEmpty())
        return Usage(ErrorText::Reason(s));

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
                  MemoryBudget(MachineMemoryBytes() / 2)};
    shared.settings.threads = jobs > 1 ? 1 : 2;
    shared.png.transparentIndex = r.gif.transparentIndex;
    shared.png.threads = jobs > 1 ? 1 : 0;
    shared.png.compression = r.pngCompression;

    if (!r.paletteFile.isEmpty()) {
        Result<std::vector<RgbQuad>> colours = PaletteOfFile(r.paletteFile);
        if (!colours.ok())
            return Fail(kExitFailure, ErrorText::CannotRead(r.paletteFile, colours.status));
        shared.settings.given = std::move(colours.value);
        if (Status s = CheckSettings(shared.settings); !s.ok()) return Usage(ErrorText::Reason(s));
    }
    shared.gif.segmented = !IsClassicPath(shared.settings);
    shared.gif.threads = shared.settings.threads;

    if (!toStdout) {
        if (!QDir().mkpath(r.outDir) || !QFileInfo(r.outDir).isDir())
            return Fail(kExitFailure,
                        QStringLiteral("cannot write %1: cannot create the folder").arg(r.outDir));
        if (const std::optional<QString> why = CannotWrite(InDir(shared.outDir, "x")))
            return Fail(kExitFailure, QStringLiteral("cannot write %1: %2").arg(r.outDir, *why));
    }

    // Everything process-wide is set up here, on this thread, before the workers start: the
    // picture memory limit, the GIF writer, and the other formats' library when an input needs
    // it (it is loaded lazily otherwise, which is not safe from several threads at once).
    PictureFile::SetLimitFromMachineMemory();
    mGIFSave::InitGIFWriter();
    bool needOthers = false;
    if (r.inputs.front() == QLatin1String("-")) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            return Fail(kExitFailure, QStringLiteral("cannot read standard input"));
        shared.stdinBytes = in.readAll();
        needOthers = !OwnFormatBytes(shared.stdinBytes.left(6));
    } else {
        for (const QString& input : r.inputs) needOthers = needOthers || !OwnFormat(input);
    }
    if (needOthers) (void)GuiModule::Load(nullptr);  // a failure is each picture's to report

    // The decoders' complaints go nowhere for the whole batch (the redirection is process-wide,
    // so it is made once, around the workers); our own lines go to the real standard error.
    const DecoderNoiseSilenced quiet;
    Progress progress(quiet.SavedStderr() >= 0 ? quiet.SavedStderr() : STDERR_FILENO,
                      int(r.inputs.size()));
    // Read only from here on (a non-const QList access could detach it under the workers).
    const QStringList& inputs = r.inputs;
    const auto report = [&](qsizetype i, const Outcome& o) {
        switch (o.kind) {
            case Outcome::Done:
                progress.Done(o.text);
                break;
            case Outcome::Skipped:
                progress.Skipped(o.text);
                break;
            case Outcome::Failed:
                progress.Failed(i, inputs.at(i), o.text);
                break;
        }
    };

    if (toStdout) {
        report(0, ProcessToStdout(shared, inputs.front()));
    } else {
        std::atomic<qsizetype> next{0};
        const auto work = [&] {
            for (qsizetype i; (i = next++) < inputs.size();)
                report(i, Process(shared, inputs.at(i)));
        };
        std::vector<std::thread> workers;
        for (int w = 1; w < jobs; ++w) workers.emplace_back(work);
        work();
        for (std::thread& t : workers) t.join();
    }
    progress.Summary();
    return progress.FailedCount() > 0 ? kExitFailure : kExitOk;
}

}  // namespace Batch
