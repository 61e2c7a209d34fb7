#pragma once
// Which decoder a picture file calls for, from its first bytes alone: the file's name says
// nothing reliable. One answer for every front end, so that the batch's choice of loading the
// window's library (for the formats only Qt reads) and the loader's choice of decoder agree.

#include <cstddef>
#include <cstdint>
#include <span>

enum class PictureFormat { Unknown, Bmp, Jpeg, Gif, Png };

// How many leading bytes DetectFormat looks at; fewer (a short file) are fine.
inline constexpr size_t kFormatSignatureBytes = 6;

// Unknown for anything we do not decode ourselves, an empty or one-byte file included.
PictureFormat DetectFormat(std::span<const uint8_t> head);
