/*
 * Checks the picture's size, then drives libpng row by row from a 32-bpp view into the caller's
 * sink. One Io record is shared by the encoder and libpng's callbacks: a refused write or a libpng
 * error is noted there, then control jumps back into Write, which frees libpng's structures and
 * returns false. EncodeRgbPNG turns what the record holds into a Status.
 */
#include "png/RgbPngWriter.h"

#include <png.h>

#include <cstdio>
#include <vector>

namespace {

struct Io {
    ByteSink* sink = nullptr;
    bool sinkFailed = false;
    char message[128] = {};
};

void OnError(png_structp png, png_const_charp message) {
    auto* io = static_cast<Io*>(png_get_error_ptr(png));
    std::snprintf(io->message, sizeof io->message, "%s", message ? message : "libpng failed");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnWrite(png_structp png, png_bytep data, size_t size) {
    auto* io = static_cast<Io*>(png_get_io_ptr(png));
    // The flag is set first because png_error does not return: it reaches OnError, which jumps to
    // the setjmp in Write.
    if (!io->sink->Write(data, size)) {
        io->sinkFailed = true;
        png_error(png, "write failed");
    }
}

// Given a null flush callback, libpng would fall back on its own, which treats the io pointer as a
// FILE.
void OnFlush(png_structp) {}

// Everything libpng may jump out of lives here, with no object that needs destroying: the row
// buffer belongs to the caller.
bool Write(Io& io, const PixelView32& picture, png_byte* rgb) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(io.message, sizeof io.message, "out of memory for libpng");
        return false;
    }
    // Set before the first call that may raise an error. png and info are not changed afterwards,
    // so both are still valid here after a jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &io, OnWrite, OnFlush);
    png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t(*row)[4] = picture.row(y);
        for (int32_t x = 0; x < picture.width; ++x) {
            // Bytes 10, 20, 30 of a pixel go out as 30, 20, 10.
            rgb[3 * x] = row[x][2];
            rgb[3 * x + 1] = row[x][1];
            rgb[3 * x + 2] = row[x][0];
        }
        png_write_row(png, rgb);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Status EncodeRgbPNG(ByteSink& sink, const PixelView32& picture) {
    if (picture.empty() || picture.width <= 0 || picture.height <= 0)
        return Status(ErrorCode::InvalidArgument, "a picture needs at least one pixel");
    // Keeps the index 3 * x + 2 within int32_t: at the widest width accepted, 715827882, it
    // reaches 2147483645.
    if (picture.width > 0x7FFFFFFF / 3)
        return Status(ErrorCode::TooLarge, "the picture is too wide for a PNG row");
    std::vector<png_byte> rgb(size_t(picture.width) * 3);
    Io io;
    io.sink = &sink;
    if (Write(io, picture, rgb.data())) return Status::Ok();
    if (io.sinkFailed) return SinkFailed();
    return Status(ErrorCode::Internal, io.message);
}
