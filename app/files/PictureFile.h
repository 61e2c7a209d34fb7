#pragma once
// Pictures from files and from the clipboard, as picture objects the surfaces import. A damaged
// or truncated file is an error, never a picture with made-up rows; a header that claims more
// pixels than the machine can hold is refused before any large allocation.
//
// The format is told by the file's first bytes (DetectFormat), whatever its name says, and the
// core's reader for it does the work: BMP (imaging/BmpReader), JPEG (codec/jpeg), GIF
// (codec/gif, the first frame) and PNG (codec/png). Each refuses damaged or truncated data and
// checks the size in the header against the memory limit before allocating.
// - Anything else Qt can read (TIFF, WebP...), converted to 32 bpp; transparent areas come out
//   black, or keep their straight alpha when it is asked for. Qt's TIFF and WebP readers give no
//   picture for a file that ends early; WebP holds no checksum, so damage inside its data may
//   decode to other colours. Qt's image reader needs Qt's GUI library, which lives with the window
//   (PictureFileQt, in the window's library): the command line loads it only for such files.
// Failures are a Status with one short line: "file is empty", "not a picture file", "file is
// truncated", "picture too large: W × H", the system's reason for a file that cannot be read, or
// a damaged-file message.

#include <QByteArray>
#include <QString>
#include <memory>

#include "imaging/StdPicture.h"
#include "io/Status.h"

class QIODevice;

namespace PictureFile {

// A picture, or the one-line reason there is none.
using Loaded = Result<std::unique_ptr<StdPicture>>;

// Sets the picture memory limit (Bitmap::SetMemoryLimit and Qt's reader limit) to a quarter of
// the machine's memory, at most INT32_MAX bytes. Load calls it on first use unless it was
// called before.
void SetLimitFromMachineMemory();
size_t LimitBytes();

// BMP, JPEG, GIF and PNG, and whatever else Qt reads. When to32bpp is set every picture comes out
// as 32 bpp, decoded straight into that layout; otherwise BMP and GIF keep their own depth.
// With keepAlpha, a PNG that declares transparency, a GIF with a transparent index, a 32-bpp BMP
// with an alpha mask and whatever Qt reads with an alpha channel keep their straight alpha
// (Bitmap::hasAlpha); every other picture, and every picture without it, is read as before.
Loaded Load(const QString& path, bool to32bpp = false, bool keepAlpha = false);

// Something that tells no size (a pipe, a device, standard input) read to its end as it comes,
// but no further than a picture file may be: TooLarge, with that cap in its message, beyond it.
Status ReadToEnd(QIODevice& in, QByteArray& bytes);

// The same as Load for a file's bytes already in memory (standard input, a dropped buffer):
// the format told by the first bytes, the same decoders, limits and messages ("file is empty"
// for no bytes).
Loaded LoadBytes(const QByteArray& bytes, bool to32bpp = false, bool keepAlpha = false);

// The decoder of every other format, and how it learns the memory limit. Set by the window's
// library when it is loaded; without one, Load loads that library itself when it meets such a
// file.
struct OtherFormats {
    // A bitmap, or the one-line reason there is none; keepAlpha as for Load.
    DecodedPicture (*decode)(const QByteArray& bytes, bool keepAlpha) = nullptr;
    void (*setLimit)(size_t bytes) = nullptr;
};
void SetOtherFormats(const OtherFormats& decoder);

}  // namespace PictureFile
