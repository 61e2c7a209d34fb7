/*
 * Holds one top-down bitmap surface together with the drawing context it is selected into, and
 * creates, copies, scales, loads and saves it. The context and the bitmap are set up and torn down
 * as a pair, so the methods test only the bitmap before using either. Size, depth, stride and byte
 * count are cached beside them, and a file header is kept ready for saving. Pixels arrive by
 * creation, from a picture or from a file; they leave through Stretch, which also serves Resize
 * and Image, or through EncodeDIB, which Save drives.
 */
#include "imaging/cDIB.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

#include "imaging/BmpReader.h"
#include "imaging/RowBands.h"

// Any earlier surface is gone before the new one is attempted, so a failure leaves this object
// empty rather than unchanged.
bool cDIB::Create(int32_t NewWidth, int32_t NewHeight, int32_t NewBPP) {
    Destroy();
    header_ = BitmapInfoHeader{};
    header_.size = 40;
    header_.width = NewWidth;
    // A negative height marks rows stored from the top down, which lets EncodeDIB write the pixel
    // memory in the order it lies.
    header_.height = -NewHeight;
    header_.planes = 1;
    header_.bitCount = uint16_t(NewBPP);

    const int64_t stride = Bitmap::RowBytes(NewWidth, NewBPP);
    width_ = NewWidth;
    height_ = NewHeight;
    bpp_ = NewBPP;
    bytesPerScanline_ = stride < 0 ? 0 : int32_t(stride);
    // Multiplied in 64 bits so that an oversized surface is noticed instead of wrapping; size_
    // then becomes 0.
    const int64_t size = int64_t(bytesPerScanline_) * NewHeight;
    size_ = (size < 0 || size > INT32_MAX) ? 0 : int32_t(size);

    dc_ = std::make_unique<DrawContext>();
    dib_ = Bitmap::Create(NewWidth, NewHeight, NewBPP);
    if (!dib_) {
        Destroy();
        return false;
    }
    // The context's former selection is kept so that Destroy can put it back before the bitmap is
    // freed.
    previous_ = dc_->Select(dib_.get());
    return true;
}

// Order matters: the bitmap is deselected while both objects live, then freed, and the context
// goes last. Calling this on an empty surface is harmless. header_ keeps its old contents, since
// each way of making a surface fills it again.
void cDIB::Destroy() {
    if (dc_) {
        if (dib_) {
            dc_->Select(previous_);
            dib_.reset();
        }
        dc_.reset();
    }
    previous_ = nullptr;
    width_ = height_ = bpp_ = bytesPerScanline_ = size_ = 0;
}

// The target's old contents are lost even if its creation fails. Create gives both surfaces the
// same size and depth, hence the same stride, so rows can be copied as raw bytes with their
// padding.
void cDIB::CloneTo(cDIB& oDIB) const {
    if (&oDIB == this) return;
    if (!oDIB.Create(width_, height_, bpp_)) return;
    oDIB.SetHasAlpha(HasAlpha());
    if (dib_ && oDIB.dib_) oDIB.dib_->setBackdrop(dib_->backdrop());
    if (bpp_ <= 8) {
        std::vector<uint8_t> table;
        GetPalette(table);
        oDIB.SetPalette(table);
    }
    // Two bands for a large surface: a fresh copy's first touch of its pages dominates.
    const size_t stride = size_t(bytesPerScanline_);
    uint8_t* to = oDIB.lpBits();
    const uint8_t* from = lpBits();
    // Each band copies its own range of whole rows, so the two never write the same bytes.
    RowBands::Run(height_, size_t(size_), [=](int32_t first, int32_t end) {
        std::memcpy(to + stride * size_t(first), from + stride * size_t(first),
                    stride * size_t(end - first));
    });
}

// Nothing is copied or reselected: the context and the bitmap keep their addresses when their
// owners move, so the selection between them stays valid. This object ends up empty.
void cDIB::MoveTo(cDIB& oDIB) {
    if (&oDIB == this) return;
    oDIB.Destroy();
    oDIB.dc_ = std::move(dc_);
    oDIB.dib_ = std::move(dib_);
    oDIB.previous_ = std::exchange(previous_, nullptr);
    oDIB.width_ = std::exchange(width_, 0);
    oDIB.height_ = std::exchange(height_, 0);
    oDIB.bpp_ = std::exchange(bpp_, 0);
    oDIB.bytesPerScanline_ = std::exchange(bytesPerScanline_, 0);
    oDIB.size_ = std::exchange(size_, 0);
    oDIB.header_ = header_;
}

void cDIB::SetPalette(std::span<const uint8_t> Palette) {
    if (!dib_ || bpp_ > 8) return;
    // Four bytes make an entry and a trailing partial one is dropped: 10 bytes set 2 entries.
    // Entries beyond the supplied ones keep their colours.
    const size_t n = std::min<size_t>(Palette.size() / 4, size_t(dib_->colorCount()));
    if (n) std::memcpy(dib_->colorTable(), Palette.data(), n * 4);
}

// Without a colour table the vector is left as the caller passed it, not emptied.
void cDIB::GetPalette(std::vector<uint8_t>& Palette) const {
    if (!dib_ || bpp_ > 8) return;
    const size_t n = size_t(dib_->colorCount());
    Palette.resize(n * 4);
    std::memcpy(Palette.data(), dib_->colorTable(), n * 4);
}

// Returns the picture's own depth, not the surface's: an 8-bpp picture forced to 32 bpp gives 8. 0
// means failure; with no bitmap to read the surface is untouched, but after a failed Create it is
// empty.
uint8_t cDIB::CreateFromStdPicture(const StdPicture* Image, bool Force32bpp) {
    if (!Image) return 0;
    const Bitmap* bm = Image->Handle();
    if (!bm) return 0;
    const int32_t depth = Force32bpp ? 32 : bm->bpp();
    if (!Create(bm->width(), bm->height(), depth)) return 0;
    if (bm->bpp() <= 8 && !Force32bpp) {
        // The table must be in place before the pixels, because Copy matches colours against the
        // destination's table; with equal tables each index is kept.
        std::memcpy(dib_->colorTable(), bm->colorTable(), size_t(bm->colorCount()) * 4);
    }
    // Converts to the surface's depth; both bitmaps are top-down, so row 0 is the top row.
    (void)PixelOps::Copy(*bm, 0, 0, *dib_, 0, 0, bm->width(), bm->height());
    dib_->setHasAlpha(bm->hasAlpha());  // only a 32-bpp copy of a 32-bpp picture keeps it
    dib_->setBackdrop(bm->backdrop());
    return uint8_t(bm->bpp() & 0xFF);
}

// Takes the bitmap over instead of copying it when no conversion is needed, which leaves the
// picture empty. Otherwise it falls back to a copy and the picture keeps its bitmap.
uint8_t cDIB::AdoptStdPicture(StdPicture& Image, bool Force32bpp) {
    const Bitmap* bm = Image.Handle();
    if (!bm || bm->bpp() != 32 || !Force32bpp || !bm->bits())
        return CreateFromStdPicture(&Image, Force32bpp);
    // A 32-bpp copy of a 32-bpp bitmap takes every byte as it is (both have rows of exactly
    // Width * 4 bytes, top-down) and leaves the colour table as Create makes it: all zero.
    Destroy();
    std::unique_ptr<Bitmap> taken = Image.TakeBitmap();
    std::memset(taken->colorTable(), 0, sizeof(RgbQuad) * 256);
    const int32_t w = taken->width(), h = taken->height();
    header_ = BitmapInfoHeader{};
    header_.size = 40;
    header_.width = w;
    header_.height = -h;
    header_.planes = 1;
    header_.bitCount = 32;
    width_ = w;
    height_ = h;
    bpp_ = 32;
    bytesPerScanline_ = taken->stride();
    size_ = int32_t(taken->sizeBytes());
    dc_ = std::make_unique<DrawContext>();
    dib_ = std::move(taken);
    previous_ = dc_->Select(dib_.get());
    return 32;
}

uint8_t cDIB::CreateFromBitmapFile(const std::string& Filename, Status* why) {
    if (why) *why = Status::Ok();
    // The length comes first: a file that cannot be measured (missing above all) and an empty
    // file both leave the surface as it was.
    std::error_code ec;
    const std::uintmax_t length = std::filesystem::file_size(Filename, ec);
    if (ec || length == 0) {
        if (why)
            *why = ec ? (std::filesystem::exists(Filename, ec)
                             ? Status(ErrorCode::Io, "cannot measure the file")
                             : Status(ErrorCode::NotFound, "no such file"))
                      : Status(ErrorCode::Truncated, "empty file");
        return 0;
    }
    // From here on the old surface is gone, so a file that fails to decode leaves this object
    // empty.
    Destroy();
    Result<BmpReader::DecodedBmp> r = BmpReader::DecodeFile(Filename, false);
    if (!r.value.bitmap) {
        if (why) *why = std::move(r.status);
        return 0;
    }
    // The loader decodes top-down, so the header is filled as Create fills it and a loaded
    // surface saves like any other.
    header_ = BitmapInfoHeader{};
    header_.size = 40;
    header_.width = r.value.bitmap->width();
    header_.height = -r.value.bitmap->height();
    header_.planes = 1;
    header_.bitCount = uint16_t(r.value.bitmap->bpp());
    dc_ = std::make_unique<DrawContext>();
    dib_ = std::move(r.value.bitmap);
    previous_ = dc_->Select(dib_.get());
    bpp_ = dib_->bpp();
    width_ = dib_->width();
    height_ = dib_->height();
    bytesPerScanline_ = dib_->stride();
    size_ = int32_t(dib_->sizeBytes());
    return uint8_t(bpp_ & 0xFF);
}

// The same x and y serve as source and destination position, so a block lands where it came from.
// A width or height of zero or less means the whole surface.
int32_t cDIB::LoadBlt(const DrawContext& hSrcDC, int32_t x, int32_t y, int32_t nWidth,
                      int32_t nHeight) {
    if (!dib_) return 0;
    if (nWidth <= 0) nWidth = width_;
    if (nHeight <= 0) nHeight = height_;
    return dc_->BlockCopy(x, y, nWidth, nHeight, hSrcDC, x, y, SRCCOPY);
}

int32_t cDIB::Stretch(DrawContext& hDstDC, int32_t x, int32_t y, int32_t nWidth, int32_t nHeight,
                      int32_t xSrc, int32_t ySrc, int32_t nSrcWidth, int32_t nSrcHeight,
                      uint32_t lROP) const {
    if (!dib_) return 0;
    if (nSrcWidth <= 0) nSrcWidth = width_;
    if (nSrcHeight <= 0) nSrcHeight = height_;
    // The caller's context gets its own stretch mode back afterwards, so drawing here does not
    // change its later output.
    const StretchMode previous = hDstDC.SetStretchMode(StretchMode::ColorOnColor);
    const int32_t result =
        hDstDC.StretchCopy(x, y, nWidth, nHeight, *dc_, xSrc, ySrc, nSrcWidth, nSrcHeight, lROP);
    hDstDC.SetStretchMode(previous);
    return result;
}

void cDIB::Cls(SystemColors::OleColor BackColor) {
    if (!dib_) return;
    dc_->FillRect({0, 0, width_, height_}, SystemColors::Translate(BackColor));
}

// Creating the new surface destroys the old pixels, so they are first drawn into a temporary of
// the new size and then copied back.
void cDIB::Resize(int32_t NewWidth, int32_t NewHeight, bool StretchDIB) {
    const int32_t depth = bpp_;
    cDIB temp;
    const bool tempOk = temp.Create(NewWidth, NewHeight, depth);
    std::vector<uint8_t> table;
    if (depth <= 8) {
        GetPalette(table);
        temp.SetPalette(table);
    }
    if (tempOk) {
        if (StretchDIB)
            (void)Stretch(*temp.hDIBDC(), 0, 0, NewWidth, NewHeight);
        else
            (void)Stretch(*temp.hDIBDC(), 0, 0, width_, height_);
    }
    // Without the temporary the surface is still re-created, and stays blank.
    if (!Create(NewWidth, NewHeight, depth)) return;
    if (depth <= 8) SetPalette(table);
    if (tempOk) (void)LoadBlt(*temp.hDIBDC(), 0, 0, 0, 0);
}

// Centres the picture in the box, shrinking it in proportion if it does not fit and enlarging it
// only with StretchFit. The outputs stay untouched when there is no surface.
void cDIB::GetBestFitInfo(int32_t DstW, int32_t DstH, int32_t& bfx, int32_t& bfy, int32_t& bfW,
                          int32_t& bfH, bool StretchFit) const {
    if (!dib_) return;
    if (width_ <= DstW && height_ <= DstH && !StretchFit) {
        bfW = width_;
        bfH = height_;
    } else {
        const double xr = double(DstW) / double(width_);
        const double yr = double(DstH) / double(height_);
        // 64-bit products: a 32-bit product of a large picture's side and the box would wrap.
        if (yr > xr) {
            bfW = DstW;
            bfH = int32_t(int64_t(height_) * DstW / width_);
        } else {
            bfH = DstH;
            bfW = int32_t(int64_t(width_) * DstH / height_);
        }
    }
    bfx = (DstW - bfW) / 2;
    bfy = (DstH - bfH) / 2;
}

std::unique_ptr<StdPicture> cDIB::Image() const {
    // An empty surface still yields a 1 x 1 picture; if the bitmap cannot be made, the picture has
    // kind None.
    std::unique_ptr<Bitmap> copy = Bitmap::Create(std::max(width_, 1), std::max(height_, 1), 32);
    if (copy && dib_) {
        DrawContext dc;
        dc.Select(copy.get());
        (void)Stretch(dc, 0, 0, width_, height_);
        dc.Select(nullptr);
    }
    return std::make_unique<StdPicture>(std::move(copy));
}

Status cDIB::EncodeDIB(ByteSink& sink) const {
    if (!dib_) return {ErrorCode::InvalidArgument, "no picture to save"};
    const uint32_t tableBytes = bpp_ <= 8 ? 4u << bpp_ : 0u;
    // The pixels follow 14 bytes of file header, 40 of info header and the table: 8 bpp has 4 << 8
    // = 1024 table bytes, so they start at 1078.
    const uint32_t offset = 54 + tableBytes;
    const uint32_t fileSize = offset + uint32_t(size_);

    // Fields go out one by one in file order, and the chain stops at the first write that fails.
    bool ok = sink.Byte('B') && sink.Byte('M') && sink.U32(fileSize) && sink.U16(0) &&
              sink.U16(0) && sink.U32(offset);
    const BitmapInfoHeader& h = header_;
    ok = ok && sink.U32(h.size) && sink.U32(uint32_t(h.width)) && sink.U32(uint32_t(h.height)) &&
         sink.U16(h.planes) && sink.U16(h.bitCount) && sink.U32(h.compression) &&
         sink.U32(h.sizeImage) && sink.U32(uint32_t(h.xPelsPerMeter)) &&
         sink.U32(uint32_t(h.yPelsPerMeter)) && sink.U32(h.clrUsed) && sink.U32(h.clrImportant);
    if (ok && tableBytes) ok = sink.Write(dib_->colorTable(), tableBytes);
    if (ok) ok = sink.Write(dib_->bits(), size_t(size_));
    return ok ? Status::Ok() : SinkFailed();
}

bool cDIB::Save(const std::string& Filename, Status* why) const {
    Status status = dib_ ? SaveToFile(Filename, [this](ByteSink& sink) { return EncodeDIB(sink); })
                         : Status(ErrorCode::InvalidArgument, "no picture to save");
    // Read before the status is moved out to the caller.
    const bool ok = status.ok();
    if (why) *why = std::move(status);
    return ok;
}
