#pragma once
// The page of a comparison: DIR/index.html and the pictures it shows, written by us with nothing
// fetched from elsewhere (inline style, an inline SVG chart, no script). At the top, which way
// wins on quality (the lowest perceived difference), which makes the smallest file and which is
// fastest; then a chart of the perceived difference against GIF size with the time as the dots'
// size; the table; and the original and every result on the same two 1:1 crops, the picture's
// most detailed region and its smoothest gradient (where banding shows first), each a link to
// the whole picture.

#include <QString>
#include <cstdint>
#include <vector>

#include "app/compare/CompareRun.h"
#include "imaging/cDIB.h"
#include "io/Status.h"

namespace CompareReport {

struct Page {
    QString inputName;  // as shown in the title
    int32_t colors = 256;
    double viewingPpd = 40.0;  // the perceived difference's viewing condition, for the page's note
    int32_t cropWidth = 256, cropHeight = 256;
    PngCompression pngCompression = PngCompression::Default;  // of the PNG sizes and files
};

// The file names the page uses for row `index` (0-based) of a method: "03-refined-blue-noise.png"
// for the whole result and "03-refined-blue-noise-crop.png" for its crop; the original is
// "original.png" and "original-crop.png".
QString PictureName(size_t index, const QString& method, bool crop);
// The second crop's name, on the smoothest gradient: "03-refined-blue-noise-smooth.png",
// "original-smooth.png".
QString SmoothCropName(size_t index, const QString& method);

// Writes the pictures, then index.html, each through a temporary file renamed over its name.
// The rows need their reductions (RunOptions::keepResults); their PNG bytes are used when kept
// (RunOptions::keepPng) and encoded again otherwise. On failure, *failedPath names the file.
Status Write(const QString& dir, const Page& page, const cDIB& picture,
             const std::vector<Compare::Row>& rows, QString* failedPath);

}  // namespace CompareReport
