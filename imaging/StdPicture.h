#pragma once
// A picture object: one graphics handle of a kind. Only a bitmap can become a surface; the
// other kinds exist so that an importer can tell them apart and refuse them.

#include <memory>

#include "imaging/Bitmap.h"

enum class PictureKind {
    None,
    Bitmap,
    Metafile,
    Icon,
};

class StdPicture {
  public:
    StdPicture() = default;
    // A bitmap picture that owns its bitmap.
    explicit StdPicture(std::unique_ptr<Bitmap> bitmap)
        : kind_(bitmap ? PictureKind::Bitmap : PictureKind::None), bitmap_(std::move(bitmap)) {}
    // A picture of another kind, carrying no pixels the importer could use.
    explicit StdPicture(PictureKind kind) : kind_(kind) {}

    PictureKind Kind() const { return kind_; }
    // The handle: the bitmap when the picture is one, else null.
    const Bitmap* Handle() const { return kind_ == PictureKind::Bitmap ? bitmap_.get() : nullptr; }
    Bitmap* Handle() { return kind_ == PictureKind::Bitmap ? bitmap_.get() : nullptr; }
    // Gives the bitmap away, leaving an empty picture (kind None); null when there is none.
    std::unique_ptr<Bitmap> TakeBitmap() {
        kind_ = PictureKind::None;
        return std::move(bitmap_);
    }

  private:
    PictureKind kind_ = PictureKind::None;
    std::unique_ptr<Bitmap> bitmap_;
};
