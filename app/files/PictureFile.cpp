#include "app/files/PictureFile.h"

#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <fstream>
#include <limits>
#include <mutex>
#include <span>
#include <string>

#include "app/ErrorText.h"
#include "app/files/GuiModule.h"
#include "codec/PictureFormat.h"
#include "codec/gif/GifReader.h"
#include "codec/jpeg/JpegReader.h"
#include "codec/png/PngReader.h"
#include "imaging/BmpReader.h"
#include "io/LargeMemory.h"

namespace PictureFile {
namespace {

bool g_limitSet = false;
OtherFormats g_other;

// The decoder of every other format, set by the window's library or loaded on first need. The
// load happens once, whichever thread meets such a file first.
DecodedPicture DecodeOther(const QByteArray& bytes, bool keepAlpha) {
    static std::once_flag loaded;
    static QString loadFailure;
    std::call_once(loaded, [] {
        if (!g_other.decode) GuiModule::Load(&loadFailure);
    });
    if (!g_other.decode && !loadFailure.isEmpty())
        return Status(ErrorCode::Internal, ErrorText::CannotLoadReaders(loadFailure).toStdString());
    if (!g_other.decode) return Status(ErrorCode::Unsupported, "not a picture file");
    return g_other.decode(bytes, keepAlpha);
}
}  // namespace

void SetLimitFromMachineMemory() {
    int64_t physical = 0;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        physical = int64_t(pages) * pageSize;
    } else {
        std::ifstream meminfo("/proc/meminfo");
        std::string key;
        int64_t kib = 0;
        while (meminfo >> key >> kib)
            if (key == "MemTotal:") {
                physical = kib * 1024;
                break;
            } else {
                meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            }
    }
    // A quarter of the machine for one picture leaves room for the copies the work makes of it
    // (source, result, canvas, the decoder's own buffers).
    const int64_t limit = physical > 0 ? physical / 4 : int64_t(256) << 20;
    Bitmap::SetMemoryLimit(size_t(std::min<int64_t>(limit, std::numeric_limits<int32_t>::max())));
    if (g_other.setLimit) g_other.setLimit(Bitmap::MemoryLimit());
    g_limitSet = true;
}

void SetOtherFormats(const OtherFormats& decoder) {
    g_other = decoder;
    if (g_other.setLimit) g_other.setLimit(Bitmap::MemoryLimit());
}

namespace {
// A picture within the limit has a file smaller than the limit; the slack is for headers.
qint64 FileCap() {
    return qint64(LimitBytes()) + (qint64(16) << 20);
}

Status FileTooLarge() {
    return {ErrorCode::TooLarge, "file larger than " + std::to_string(FileCap() >> 20) + " MB"};
}
}  // namespace

size_t LimitBytes() {
    return Bitmap::MemoryLimit();
}

Status ReadToEnd(QIODevice& in, QByteArray& bytes) {
    if (!g_limitSet) SetLimitFromMachineMemory();
    bytes.clear();
    // A device such as /dev/zero never ends: stop one chunk past the cap.
    for (QByteArray chunk; !(chunk = in.read(qint64(1) << 20)).isEmpty();) {
        bytes += chunk;
        if (bytes.size() > FileCap()) {
            bytes.clear();
            return FileTooLarge();
        }
    }
    return Status::Ok();
}

Loaded Load(const QString& path, bool to32bpp, bool keepAlpha) {
    if (!g_limitSet) SetLimitFromMachineMemory();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Status(file.error() == QFileDevice::OpenError && !QFile::exists(path)
                          ? ErrorCode::NotFound
                          : ErrorCode::Io,
                      file.errorString().toStdString());
    }
    if (file.size() > FileCap()) return FileTooLarge();
    // A BMP file is decoded as it is read: its rows go from the file into the bitmap through a
    // small buffer, with no copy of the whole file in memory.
    const QByteArray head = file.isSequential() ? QByteArray() : file.peek(kFormatSignatureBytes);
    if (DetectFormat({reinterpret_cast<const uint8_t*>(head.constData()), size_t(head.size())}) ==
            PictureFormat::Bmp &&
        file.size() > 2) {
        Result<BmpReader::DecodedBmp> r =
            BmpReader::DecodeFile(QFile::encodeName(path).toStdString(), to32bpp, keepAlpha);
        if (!r.value.bitmap) return std::move(r.status);
        return std::make_unique<StdPicture>(std::move(r.value.bitmap));
    }
    // Other files whole, into memory that faults in 2 MB at a time: a large picture file
    // read into ordinary fresh memory costs more in page faults than decoding it. Something
    // that tells no size (a pipe, a special file) is read to its end as it comes.
    const qint64 expected = file.isSequential() ? 0 : file.size();
    LargeMemory::Buffer buffer;
    QByteArray bytes;
    if (expected > 0) {
        buffer = LargeMemory::Buffer(size_t(expected));
        if (!buffer.data()) return Status(ErrorCode::OutOfMemory, "out of memory");
        qint64 got = 0;
        while (got < expected) {
            const qint64 n =
                file.read(reinterpret_cast<char*>(buffer.data()) + got, expected - got);
            if (n <= 0) break;
            got += n;
        }
        // A view of the buffer, not a copy; it lives no longer than the buffer.
        bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(buffer.data()), got);
    } else if (Status read = ReadToEnd(file, bytes); !read.ok()) {
        return read;
    }
    if (file.error() != QFileDevice::NoError)
        return Status(ErrorCode::Io, file.errorString().toStdString());
    return LoadBytes(bytes, to32bpp, keepAlpha);
}

Loaded LoadBytes(const QByteArray& bytes, bool to32bpp, bool keepAlpha) {
    if (!g_limitSet) SetLimitFromMachineMemory();
    if (bytes.isEmpty()) return Status(ErrorCode::Truncated, "file is empty");
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                        size_t(bytes.size()));

    DecodedPicture d;
    switch (DetectFormat(data)) {
        case PictureFormat::Bmp: {
            Result<BmpReader::DecodedBmp> r = BmpReader::Decode(data, to32bpp, keepAlpha);
            d = r.value.bitmap ? DecodedPicture(std::move(r.value.bitmap))
                               : DecodedPicture(r.status);
            break;
        }
        case PictureFormat::Jpeg:
            d = JpegReader::Decode(data);
            break;
        case PictureFormat::Gif:
            d = GifReader::Decode(data, to32bpp, keepAlpha);
            break;
        case PictureFormat::Png:
            d = PngReader::Decode(data, keepAlpha);
            break;
        case PictureFormat::Unknown:
            d = DecodeOther(bytes, keepAlpha);
            break;
    }
    if (!d.value)
        return d.status.ok() ? Status(ErrorCode::Unsupported, "not a picture file")
                             : std::move(d.status);
    return std::make_unique<StdPicture>(std::move(d.value));
}

}  // namespace PictureFile
