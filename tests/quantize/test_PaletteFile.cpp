/*
 * Tests two sources of a palette: the text of a GIMP palette file, read by ParseGimpPalette, and
 * the distinct colours of a picture, listed by DistinctColors and DistinctColorsWithAlpha. Tables
 * of good and bad texts pair each input with its exact colours or with its error code and message.
 * The pictures are small enough to list their colours by hand, in row order from the top left.
 * Results pass through Colours where the order and values of a whole list are compared. A list may
 * hold 256 colours unless the caller sets a lower limit, and going over it is TooLarge rather than
 * a shortened list.
 */
#include "quantize/PaletteFile.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "QuantizeTestSupport.h"

namespace {

struct Rgb {
    int r, g, b;
};

// Turns entries into red, green, blue order for comparison and checks on the way that the reserved
// byte is 0, as both ParseGimpPalette and DistinctColors must leave it.
std::vector<Rgb> Colours(const std::vector<RgbQuad>& palette) {
    std::vector<Rgb> out;
    for (const RgbQuad& c : palette) {
        EXPECT_EQ(c.reserved, 0);
        out.push_back({c.r, c.g, c.b});
    }
    return out;
}

// Comparing two vectors of Rgb with == relies on this operator for their elements.
bool operator==(const Rgb& a, const Rgb& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

struct GoodFile {
    const char* what;
    std::string text;
    std::vector<Rgb> colours;
};

TEST(ParseGimpPalette, ReadsGoodFiles) {
    // Digits in a comment line must not become a colour, and after three numbers the rest of the
    // line is a name, even 456. In the byte order mark case the \xBF escape ends before GIMP
    // because G is no hex digit.
    const GoodFile cases[] = {
        {"plain", "GIMP Palette\n0 0 0\n255 255 255\n", {{0, 0, 0}, {255, 255, 255}}},
        {"name, columns, comments, names, tabs and blank lines",
         "GIMP Palette\nName: Sunset\nColumns: 4\n#\n# comment 1 2 3\n\n"
         "255\t128   0\tOrange\n  12  34  56   deep blue sea \n",
         {{255, 128, 0}, {12, 34, 56}}},
        {"windows line ends, no final line end",
         "GIMP Palette\r\nName: x\r\n1 2 3\r\n4 5 6",
         {{1, 2, 3}, {4, 5, 6}}},
        {"byte order mark", "\xEF\xBB\xBFGIMP Palette\n7 8 9\n", {{7, 8, 9}}},
        {"a repeated colour is kept", "GIMP Palette\n9 9 9\n9 9 9\n", {{9, 9, 9}, {9, 9, 9}}},
        {"numbers then a name made of digits", "GIMP Palette\n1 2 3 456\n", {{1, 2, 3}}},
    };
    for (const GoodFile& c : cases) {
        SCOPED_TRACE(c.what);
        Result<std::vector<RgbQuad>> r = ParseGimpPalette(c.text);
        ASSERT_TRUE(r.ok()) << r.status.message();
        EXPECT_TRUE(Colours(r.value) == c.colours);
    }
}

TEST(ParseGimpPalette, Reads256ColoursAndRefusesMore) {
    std::string text = "GIMP Palette\n";
    // Line i holds i, 255 - i and i / 2, so entry 200 must be 200, 55, 100.
    for (int i = 0; i < 256; ++i)
        text +=
            std::to_string(i) + " " + std::to_string(255 - i) + " " + std::to_string(i / 2) + "\n";
    Result<std::vector<RgbQuad>> r = ParseGimpPalette(text);
    ASSERT_TRUE(r.ok()) << r.status.message();
    ASSERT_EQ(r.value.size(), 256u);
    EXPECT_EQ(r.value[200].r, 200);
    EXPECT_EQ(r.value[200].g, 55);
    EXPECT_EQ(r.value[200].b, 100);

    // One more valid line is refused outright, with TooLarge and not Corrupt, because the text
    // itself is well formed.
    r = ParseGimpPalette(text + "1 1 1\n");
    EXPECT_EQ(r.status.code(), ErrorCode::TooLarge);
    EXPECT_EQ(r.status.message(), "more than 256 colours");
}

struct BadFile {
    std::string text;
    ErrorCode code;
    std::string message;
};

TEST(ParseGimpPalette, NamesTheFaultOfBadFiles) {
    const BadFile cases[] = {
        {"", ErrorCode::Corrupt, "not a gimp palette"},
        {"JASC-PAL\n0100\n2\n0 0 0\n", ErrorCode::Corrupt, "not a gimp palette"},
        {"\nGIMP Palette\n0 0 0\n", ErrorCode::Corrupt, "not a gimp palette"},
        {"GIMP Palette\n", ErrorCode::Corrupt, "no colours"},
        {"GIMP Palette\nName: empty\n# nothing\n\n", ErrorCode::Corrupt, "no colours"},
        {"GIMP Palette\n1 2\n", ErrorCode::Corrupt, "line 2: expected three numbers 0..255"},
        {"GIMP Palette\n0 0 0\n1 2 256\n", ErrorCode::Corrupt,
         "line 3: expected three numbers 0..255"},
        {"GIMP Palette\n-1 0 0\n", ErrorCode::Corrupt, "line 2: expected three numbers 0..255"},
        {"GIMP Palette\n1.5 0 0\n", ErrorCode::Corrupt, "line 2: expected three numbers 0..255"},
        {"GIMP Palette\n1 2 3x\n", ErrorCode::Corrupt, "line 2: expected three numbers 0..255"},
        {"GIMP Palette\n0255 0 0\n", ErrorCode::Corrupt, "line 2: expected three numbers 0..255"},
        {"GIMP Palette\nred green blue\n", ErrorCode::Corrupt,
         "line 2: expected three numbers 0..255"},
        {"GIMP Palette\nColumns: many\n0 0 0\n", ErrorCode::Corrupt,
         "line 2: expected a number of columns 0..256"},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.text);
        Result<std::vector<RgbQuad>> r = ParseGimpPalette(c.text);
        EXPECT_EQ(r.status.code(), c.code);
        EXPECT_EQ(r.status.message(), c.message);
        EXPECT_TRUE(r.value.empty());
    }
}

TEST(DistinctColors, ListsColoursInOrderOfFirstAppearance) {
    TestPicture pic(4, 3);
    // Row 0 brings three new colours, row 1 adds black and (255,0,0), and row 2 adds just (3,2,1),
    // six in all. (1,2,3) and (1,2,4) differ by a single level and must stay apart.
    const Rgb rows[3][4] = {{{9, 9, 9}, {1, 2, 3}, {9, 9, 9}, {1, 2, 4}},
                            {{1, 2, 3}, {0, 0, 0}, {0, 0, 0}, {255, 0, 0}},
                            {{1, 2, 4}, {3, 2, 1}, {9, 9, 9}, {0, 0, 0}}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            pic.Set(x, y, uint8_t(rows[y][x].r), uint8_t(rows[y][x].g), uint8_t(rows[y][x].b));
    Result<std::vector<RgbQuad>> r = DistinctColors(pic.view());
    ASSERT_TRUE(r.ok()) << r.status.message();
    const std::vector<Rgb> expected = {{9, 9, 9}, {1, 2, 3},   {1, 2, 4},
                                       {0, 0, 0}, {255, 0, 0}, {3, 2, 1}};
    EXPECT_TRUE(Colours(r.value) == expected);

    // Exactly as many colours as allowed is fine; one fewer allowed is not.
    EXPECT_TRUE(DistinctColors(pic.view(), 6).ok());
    r = DistinctColors(pic.view(), 5);
    EXPECT_EQ(r.status.code(), ErrorCode::TooLarge);
    EXPECT_EQ(r.status.message(), "more than 5 colours");
}

TEST(DistinctColors, Refuses257ColoursAndKeeps256) {
    // Colours that collide in any small hash, spread over rows of a padded picture.
    TestPicture pic(64, 5);
    // 320 pixels run through 257 colours, so the one too many first appears at i = 256, the start
    // of the last row, and the other 63 pixels there are repeats.
    for (int i = 0; i < 64 * 5; ++i) {
        const int c = i % 257;
        // Number 256 gives (0,0,1) and number 0 gives (0,0,0): green wraps to 0, and blue alone
        // tells them apart.
        pic.Set(i % 64, i / 64, uint8_t(c & 1 ? 255 : 0), uint8_t(c), uint8_t(c >> 8));
    }
    Result<std::vector<RgbQuad>> r = DistinctColors(pic.view());
    EXPECT_EQ(r.status.code(), ErrorCode::TooLarge);
    EXPECT_EQ(r.status.message(), "more than 256 colours");

    TestPicture fits(64, 4);
    // Red alone makes the 256 colours distinct, so entry i must be pixel i. Green wraps past 255:
    // i = 100 gives 300, stored as 44.
    for (int i = 0; i < 256; ++i) fits.Set(i % 64, i / 64, uint8_t(i), uint8_t(i * 3), 7);
    r = DistinctColors(fits.view());
    ASSERT_TRUE(r.ok()) << r.status.message();
    ASSERT_EQ(r.value.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(r.value[size_t(i)].r, i);
        EXPECT_EQ(r.value[size_t(i)].g, uint8_t(i * 3));
    }
}

// With alpha: colours told apart by their alpha too, every clear pixel one (0,0,0,0) entry
// whatever colour it carries, in order of first appearance; the same limit.
TEST(DistinctColors, WithAlphaOneClearEntry) {
    TestPicture pic(4, 2);
    const uint8_t px[2][4][4] = {{{10, 20, 30, 255}, {10, 20, 30, 128}, {1, 2, 3, 0}, {9, 9, 9, 0}},
                                 {{10, 20, 30, 128}, {0, 0, 0, 0}, {0, 0, 0, 255}, {1, 2, 3, 0}}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            pic.Set(x, y, px[y][x][0], px[y][x][1], px[y][x][2]);
            // Set is given just red, green and blue, so alpha is written straight into the pixel's
            // fourth byte, after the call.
            pic.bytes[size_t(y) * size_t(pic.stride) + size_t(x) * 4 + 3] = px[y][x][3];
        }
    Result<std::vector<RgbQuad>> r = DistinctColorsWithAlpha(pic.view());
    ASSERT_TRUE(r.ok()) << r.status.message();
    // The clear entry stands where the first clear pixel was met, third here, and is not moved to
    // the front. Opaque black stays an entry of its own, since its alpha differs.
    const std::vector<std::array<int, 4>> expected = {
        {10, 20, 30, 255}, {10, 20, 30, 128}, {0, 0, 0, 0}, {0, 0, 0, 255}};
    ASSERT_EQ(r.value.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const RgbQuad& e = r.value[i];
        EXPECT_EQ((std::array<int, 4>{e.r, e.g, e.b, e.reserved}), expected[i]) << i;
    }
    // Four entries against a limit of 3: the clear entry counts towards the limit like the others.
    r = DistinctColorsWithAlpha(pic.view(), 3);
    EXPECT_EQ(r.status.message(), "more than 3 colours");
}

TEST(DistinctColors, RefusesAnEmptyPicture) {
    // A default view has no pixels, and that is reported as an error instead of an empty list.
    Result<std::vector<RgbQuad>> r = DistinctColors(PixelView32{});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.status.message(), "no colours");
}

}  // namespace
