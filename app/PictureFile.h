#pragma once
// Pictures from files and from the clipboard, as picture objects the surfaces import. A damaged
// or truncated file is an error, never a picture with made-up rows; a header that claims more
// pixels than the machine can hold is refused before any large allocation.

#include <QImage>
#include <QString>
#include <memory>

#include "imaging/StdPicture.h"

namespace PictureFile {

struct Loaded {
    std::unique_ptr<StdPicture> picture;  // null on failure
    QString error;                        // one line, on failure
};

// Sets the picture memory limit from the machine's memory (and Qt's reader limit with it).
void SetLimitFromMachineMemory();
size_t LimitBytes();

// BMP, JPEG (orientation tag honoured) and GIF (first frame), and whatever else Qt reads.
// When to32bpp is set the bitmap is decoded straight into 32 bpp.
Loaded Load(const QString& path, bool to32bpp = false);

// A clipboard or other in-memory image as a bitmap picture (32 bpp).
std::unique_ptr<StdPicture> FromImage(const QImage& image);

}  // namespace PictureFile
