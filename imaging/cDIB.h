#pragma once
// The surface: a bitmap of a given width, height and depth with its own memory drawing
// context. Rows are top-down; each row takes BytesPerScanline bytes. The rest of the system
// reads and writes the pixel memory directly through lpBits.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/DrawContext.h"
#include "imaging/StdPicture.h"
#include "imaging/SystemColors.h"
#include "io/FileOutput.h"

// The 40-byte information header as Create fills it and the DIB writer stores it.
struct BitmapInfoHeader {
    uint32_t size = 0;
    int32_t width = 0;
    int32_t height = 0;  // negative: rows stored top row first
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

class cDIB {
  public:
    cDIB() = default;
    ~cDIB() { Destroy(); }
    cDIB(const cDIB&) = delete;
    cDIB& operator=(const cDIB&) = delete;

    // --- core ---
    [[nodiscard]] bool Create(int32_t NewWidth, int32_t NewHeight, int32_t NewBPP);
    void Destroy();
    // Re-creates oDIB as a byte-for-byte copy (fill bytes and colour table included). When oDIB
    // cannot be created nothing is copied and oDIB is left empty.
    void CloneTo(cDIB& oDIB) const;
    // Hands this surface (pixels, header and colour table) over to oDIB without copying and
    // leaves this one empty.
    void MoveTo(cDIB& oDIB);
    // Writes floor(size / 4) entries from byte 0 on into the colour table (at most 2^bpp).
    void SetPalette(std::span<const uint8_t> Palette);
    // Re-dimensions Palette to 4 * 2^bpp bytes and fills it; untouched without a table.
    void GetPalette(std::vector<uint8_t>& Palette) const;

    DrawContext* hDIBDC() const { return dc_.get(); }
    const Bitmap* hDIB() const { return dib_.get(); }
    // Whether a 32-bpp surface's fourth bytes are straight alpha (Bitmap::hasAlpha): false for
    // every surface Create makes, carried by CloneTo and by a 32-bpp picture imported at 32 bpp.
    bool HasAlpha() const { return dib_ && dib_->hasAlpha(); }
    void SetHasAlpha(bool alpha) {
        if (dib_) dib_->setHasAlpha(alpha);
    }
    // What shows under clear pixels when the picture is flattened for a way without alpha
    // (Bitmap::backdrop): black, or a GIF's screen colour. Carried with HasAlpha.
    RgbQuad Backdrop() const { return dib_ ? dib_->backdrop() : RgbQuad{0, 0, 0, 0}; }
    uint8_t* lpBits() const { return dib_ ? dib_->bits() : nullptr; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t bpp() const { return bpp_; }
    int32_t BytesPerScanline() const { return bytesPerScanline_; }
    int32_t Size() const { return size_; }
    const BitmapInfoHeader& InfoHeader() const { return header_; }

    // --- import and transfer ---
    // The picture's bits per pixel (low 8 bits) on success; 0 for a missing or non-bitmap
    // picture (surface untouched) or a surface that cannot be created (surface empty).
    [[nodiscard]] uint8_t CreateFromStdPicture(const StdPicture* Image, bool Force32bpp);
    // The same result and the same surface bytes as CreateFromStdPicture, without the copy where
    // the copy would change nothing: a 32-bpp picture imported at 32 bpp hands its pixel memory
    // over and is left empty. Any other picture is copied as CreateFromStdPicture does and kept.
    [[nodiscard]] uint8_t AdoptStdPicture(StdPicture& Image, bool Force32bpp);
    // Loads a BMP file at its own depth. 0 on failure, and *why says why (ErrorCode::NotFound
    // when the file does not exist, the one failure callers tell apart from the others).
    [[nodiscard]] uint8_t CreateFromBitmapFile(const std::string& Filename, Status* why = nullptr);
    int32_t LoadBlt(const DrawContext& hSrcDC, int32_t x, int32_t y, int32_t nWidth,
                    int32_t nHeight);
    int32_t Stretch(DrawContext& hDstDC, int32_t x, int32_t y, int32_t nWidth, int32_t nHeight,
                    int32_t xSrc = 0, int32_t ySrc = 0, int32_t nSrcWidth = 0,
                    int32_t nSrcHeight = 0, uint32_t lROP = SRCCOPY) const;
    void Cls(SystemColors::OleColor BackColor = 0);
    void Resize(int32_t NewWidth, int32_t NewHeight, bool StretchDIB = false);
    void GetBestFitInfo(int32_t DstW, int32_t DstH, int32_t& bfx, int32_t& bfy, int32_t& bfW,
                        int32_t& bfH, bool StretchFit = false) const;
    // A new picture holding a 32-bpp copy of the surface.
    std::unique_ptr<StdPicture> Image() const;

    // --- DIB file ---
    // Writes the file header, the information header, the colour table (bpp <= 8) and the pixel
    // bits, unchanged. Fails without a surface or when a write fails.
    Status EncodeDIB(ByteSink& sink) const;
    // EncodeDIB into a temporary file renamed over Filename once complete; *why says why not.
    [[nodiscard]] bool Save(const std::string& Filename, Status* why = nullptr) const;

  private:
    std::unique_ptr<DrawContext> dc_;
    std::unique_ptr<Bitmap> dib_;
    Bitmap* previous_ = nullptr;
    int32_t width_ = 0, height_ = 0, bpp_ = 0, bytesPerScanline_ = 0, size_ = 0;
    BitmapInfoHeader header_;
};
