#include "codec/PictureFormat.h"

#include <string_view>

PictureFormat DetectFormat(std::span<const uint8_t> head) {
    const std::string_view bytes(reinterpret_cast<const char*>(head.data()), head.size());
    // A PNG's first four bytes already rule out every other format; the PNG reader itself says
    // what is wrong with a file whose remaining signature bytes are damaged.
    if (bytes.starts_with("BM")) return PictureFormat::Bmp;
    if (bytes.starts_with("\xFF\xD8\xFF")) return PictureFormat::Jpeg;
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return PictureFormat::Gif;
    if (bytes.starts_with("\x89PNG")) return PictureFormat::Png;
    return PictureFormat::Unknown;
}
