#pragma once
// Pictures through Qt's image reader: the formats PictureFile does not decode itself (PNG and
// the rest), and images from the clipboard. Part of the window's library, since it needs Qt's
// GUI library; loading that library hands the decoder to PictureFile.

#include <QImage>
#include <memory>

#include "imaging/StdPicture.h"

namespace PictureFile {

// A clipboard or other in-memory image as a bitmap picture (32 bpp); null for a null image or
// one past the memory limit.
std::unique_ptr<StdPicture> FromImage(const QImage& image);

}  // namespace PictureFile
