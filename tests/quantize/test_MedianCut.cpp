#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "quantize/MedianCut.h"
#include "quantize/QuantizeTestSupport.h"
#include "support/PythonScript.h"
#include "support/TempDir.h"

namespace {

std::vector<RgbQuad> Reference(TestPicture& pic, int32_t colors) {
    std::ostringstream json;
    json << "{\"colors\": " << colors << ", \"pixels\": [";
    for (int32_t y = 0; y < pic.height; ++y)
        for (int32_t x = 0; x < pic.width; ++x) {
            const uint8_t* p = pic.view().row(y)[x];
            json << (x || y ? "," : "") << "[" << int(p[2]) << "," << int(p[1]) << "," << int(p[0])
                 << "]";
        }
    json << "]}";
    TempDir dir;
    const std::string path = dir.File("case.json");
    std::ofstream(path) << json.str();
    std::string out;
    EXPECT_TRUE(RunSupportScript("quantize_median_cut_reference.py", {path}, &out)) << out;
    std::vector<RgbQuad> entries;
    std::istringstream in(out);
    for (int r, g, b; in >> r >> g >> b;)
        entries.push_back({uint8_t(b), uint8_t(g), uint8_t(r), 0});
    return entries;
}

bool Same(const std::vector<RgbQuad>& a, const std::vector<RgbQuad>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b) return false;
    return true;
}

// Against the reference: a photo-like picture at several sizes of palette (boxes split many
// times, medians at a box's far end included), and a picture of few colours in many cells where
// the boxes run out before the colours asked.
TEST(MedianCut, MatchesTheReference) {
    TestPicture photo = PhotoLike(40, 30, 3);
    for (int32_t colors : {1, 2, 7, 16, 64}) {
        Result<std::vector<RgbQuad>> built = BuildMedianCutPalette(photo.view(), colors);
        ASSERT_TRUE(built.ok());
        EXPECT_TRUE(Same(built.value, Reference(photo, colors))) << colors;
    }
    TestPicture few(6, 5);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x) few.Set(x, y, uint8_t(x * 50), uint8_t(y * 3), 9);
    // 30 colours in 24 cells: 24 boxes of one cell each for 26 asked.
    Result<std::vector<RgbQuad>> built = BuildMedianCutPalette(few.view(), 26);
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(built.value.size(), 24u);
    EXPECT_TRUE(Same(built.value, Reference(few, 26)));
}

// No more colours than asked: exactly the picture's colours, in order of first appearance.
TEST(MedianCut, KeepsTheColoursOfAPictureOfFewColours) {
    TestPicture pic(4, 3);
    const uint8_t colours[3][3] = {{10, 200, 30}, {11, 200, 30}, {250, 0, 7}};
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            const uint8_t* c = colours[(x + y) % 3];
            pic.Set(x, y, c[0], c[1], c[2]);
        }
    Result<std::vector<RgbQuad>> built = BuildMedianCutPalette(pic.view(), 3);
    ASSERT_TRUE(built.ok());
    ASSERT_EQ(built.value.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(built.value[i].r, colours[i][0]);
    EXPECT_EQ(BuildMedianCutPalette(pic.view(), 0).status.code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(BuildMedianCutPalette(pic.view(), 257).status.code(), ErrorCode::InvalidArgument);
}

TEST(MedianCut, GivesTheSamePaletteOnOneAndTwoThreads) {
    TestPicture photo = PhotoLike(800, 700, 9);
    Result<std::vector<RgbQuad>> one = BuildMedianCutPalette(photo.view(), 256, 1);
    Result<std::vector<RgbQuad>> two = BuildMedianCutPalette(photo.view(), 256, 2);
    ASSERT_TRUE(one.ok() && two.ok());
    EXPECT_EQ(one.value.size(), 256u);
    EXPECT_TRUE(Same(one.value, two.value));
}

}  // namespace
