/*
 * Turns the finished figures of a comparison into a folder with one HTML page and the PNG pictures
 * it shows. Write drives it: it picks two regions of the picture, saves the original and each
 * usable result whole and cropped to those regions, then has Html build the page, which is saved
 * last. Html ranks the rows, draws the chart through Chart and fills the cards, the table and the
 * two galleries. Rows are known throughout by their index in the caller's vector, and an index
 * equal to rows.size() means "no such row". Page and pictures meet only through the file names
 * that PictureName and SmoothCropName make, so both sides must pass the same index and method.
 */
#include "app/compare/CompareReport.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "codec/gif/mGIFSave.h"
#include "codec/png/PngWriter.h"
#include "imaging/AlphaPicture.h"
#include "io/FileOutput.h"
#include "quality/DetailRegion.h"
#include "quality/SmoothRegion.h"

namespace CompareReport {

namespace {

using Compare::Row;

// Covers <, >, & and the double quote, so the result fits both in text and in a double-quoted
// attribute, but not in a single-quoted one. Method and input names go through here before they
// reach the page.
QString Escape(const QString& text) {
    return text.toHtmlEscaped();
}

// QString::number ignores the user's locale, so the decimal sign is a point wherever the page is
// made; the SVG and CSS numbers need that too.
QString Fixed(double v, int decimals) {
    return QString::number(v, 'f', decimals);
}

// Decimal units (1 kB = 1000 bytes), as file managers on Linux show sizes; the chart's axis uses
// the same kilobyte.
constexpr double kKilobyte = 1000.0;

// Megabytes start at ten million bytes, not one million: 2,500,000 gives "2500.0 kB" and
// 12,345,678 gives "12.3 MB". Below 1000 the exact count is shown. A negative length would print
// as a negative number of bytes, so callers that may hold one test it first or use GifKb.
QString Kb(int64_t bytes) {
    return bytes >= 10'000'000 ? Fixed(double(bytes) / (kKilobyte * kKilobyte), 1) + " MB"
           : bytes >= 1000     ? Fixed(double(bytes) / kKilobyte, 1) + " kB"
                               : QString::number(bytes) + " B";
}

// A GIF's length, or why there is none.
QString GifKb(int64_t bytes) {
    // A negative length is the mark for a picture that cannot be a GIF; the same test decides
    // which rows Html lets into the chart.
    return bytes < 0 ? QString::fromLatin1(Compare::kTooLargeForGif) : Kb(bytes);
}

QString Ms(double ms) {
    return ms >= 1000 ? Fixed(ms / 1000.0, 2) + " s" : Fixed(ms, ms < 10 ? 1 : 0) + " ms";
}

// The ratio is infinite when the result equals the original, and a formatted infinity would read
// "inf".
QString PsnrText(double psnr) {
    return std::isinf(psnr) ? QStringLiteral("∞") : Fixed(psnr, 2);
}

// The quality the page ranks by: the perceived difference, which counts what a viewer sees
// (a dither's fine noise is averaged away, bands are not).
double Seen(const Row& r) {
    // Lower is better. The cards, the chart, the front and the order of the table all take the
    // quality from here, so a change of measure needs this one line and the texts that name it.
    return r.quality.perceivedDeltaE;
}

// The time to make the palette plus the time to map the pixels to it; encoding the files is not
// part of it.
double TotalMs(const Row& r) {
    return r.paletteMs + r.remapMs;
}

// Encodes the name the way the local file system expects, as SaveToFile is given a byte string
// rather than a QString.
std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The palette family of a method, for the chart's colours.
int Family(const QString& method) {
    // The order of the tests matters: "optimal-weighted" also starts with "optimal", so the longer
    // prefix has to be tried first. The results index kFamilyColour and kFamilyName, and must stay
    // below kFamilies.
    if (method.startsWith(QLatin1String("halftone"))) return 0;
    if (method.startsWith(QLatin1String("optimal-weighted"))) return 2;
    if (method.startsWith(QLatin1String("optimal"))) return 1;
    if (method.startsWith(QLatin1String("refined"))) return 3;
    // This test is negated: a name that matched nothing above and is not a "file:" palette lands
    // in family 4, so a new method without a prefix of its own gets that colour and legend text.
    if (!method.startsWith(QLatin1String("file:"))) return 4;  // median-cut, wu, neuquant
    return 5;
}
// The two arrays below run parallel to Family's return values; a new family needs an entry at the
// same position in both.
constexpr int kFamilies = 6;
const char* const kFamilyColour[kFamilies] = {"#5b6b8c", "#e07b24", "#c0392b",
                                              "#1e9e6a", "#2b8cc4", "#8e44ad"};
const char* const kFamilyName[kFamilies] = {
    "halftone",    "optimal", "optimal-weighted", "refined", "median cut, Wu, NeuQuant",
    "palette file"};

// Indices of the rows that have figures.
std::vector<size_t> Good(const std::vector<Row>& rows) {
    // Keeps the input order, which later settles ties: BestBy takes the first of equals and the
    // stable sorts leave equals as they stand here.
    std::vector<size_t> good;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].status.ok()) good.push_back(i);
    return good;
}

template <class Key>
size_t BestBy(const std::vector<Row>& rows, const std::vector<size_t>& good, Key key) {
    // `good` must not be empty, or front() is undefined; Html returns early in that case. The
    // comparison is strict, so of several equal rows the first one wins.
    size_t best = good.front();
    for (size_t i : good)
        if (key(rows[i]) < key(rows[best])) best = i;
    return best;
}

// The same, or none (rows.size()) when every row ties: a column of equal figures marks nothing.
template <class Key>
size_t StrictBestBy(const std::vector<Row>& rows, const std::vector<size_t>& good, Key key) {
    // One row worse than the best is enough to make the best worth marking: keys 3, 3, 5 give the
    // first row, while 3, 3, 3 give rows.size(), which matches no row when the table compares
    // indices.
    const size_t best = BestBy(rows, good, key);
    for (size_t i : good)
        if (key(rows[best]) < key(rows[i])) return best;
    return rows.size();
}

// A row is on the front when no other row is at least as good on both the colour difference and
// the GIF size and better on one: the only rows worth choosing between.
std::vector<bool> Front(const std::vector<Row>& rows, const std::vector<size_t>& good) {
    // Indexed by row number, not by position in `good`, so callers can look up a row directly;
    // rows left out of `good` stay false.
    std::vector<bool> front(rows.size(), false);
    for (size_t i : good) {
        bool dominated = false;
        for (size_t j : good) {
            // Take A (ΔE 1.0, 50 kB), B (1.2, 40 kB) and C (1.3, 50 kB). A and B each win on one
            // figure and both stay; C loses to A on ΔE at equal size and drops out. Two rows with
            // identical figures do not dominate each other, as the second line asks for a real
            // gain, so both remain.
            const Row &a = rows[j], &b = rows[i];
            if (j != i && Seen(a) <= Seen(b) && a.gifBytes <= b.gifBytes &&
                (Seen(a) < Seen(b) || a.gifBytes < b.gifBytes))
                dominated = true;
        }
        front[i] = !dominated;
    }
    return front;
}

// A round step for about `ticks` divisions of [0, top].
double NiceStep(double top, int ticks) {
    // `top` must be positive, because its logarithm is taken. For top 210 and 6 ticks, raw is 35
    // and p is 10; 10, 20 and 25 are too small, so the step is 50. Rounding upwards means there
    // are never more divisions than asked for.
    const double raw = top / ticks;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * p >= raw) return m * p;
    // Reached only if rounding in log10 or pow leaves even 10 * p just short of raw.
    return 10 * p;
}

// Builds the SVG as text, in units of a 1000 by 440 view box whose y grows downwards. `good` must
// hold only rows with a GIF length, since the length is the x coordinate; Html passes its `sized`
// list. The drawing order is the stacking order: grid, front line, dots, labels, legend.
QString Chart(const std::vector<Row>& rows, const std::vector<size_t>& good,
              const std::vector<bool>& front) {
    // The wide right margin holds the legend, the left and bottom ones the tick numbers and axis
    // titles.
    const double W = 1000, H = 440, left = 70, right = 190, top = 24, bottom = 56;
    const double plotW = W - left - right, plotH = H - top - bottom;
    double maxKb = 0, maxDe = 0, maxMs = 0;
    for (size_t i : good) {
        maxKb = std::max(maxKb, double(rows[i].gifBytes) / kKilobyte);
        maxDe = std::max(maxDe, Seen(rows[i]));
        maxMs = std::max(maxMs, TotalMs(rows[i]));
    }
    // The 5% of headroom keeps the outermost dot off the border. With a largest GIF of 200 kB the
    // target is 210, the step 50, and the axis then ends at the next whole step, 250.
    const double xStep = NiceStep(std::max(maxKb, 1e-3) * 1.05, 6);
    const double yStep = NiceStep(std::max(maxDe, 1e-3) * 1.05, 5);
    const double xTop = std::ceil(maxKb * 1.05 / xStep) * xStep;
    const double yTop = std::ceil(maxDe * 1.05 / yStep) * yStep;
    const auto X = [&](double kb) { return left + kb / xTop * plotW; };
    // Lower difference is better and drawn higher, so the best corner is the top left.
    const auto Y = [&](double de) { return top + de / yTop * plotH; };
    // Radii run from 5 to 18. The square root keeps quick methods visible beside slow ones: a
    // quarter of the longest time gives 5 + 13 * 0.5 = 11.5. If no time was measured at all, the
    // dots get radius 5.
    const auto R = [&](double ms) { return 5.0 + 13.0 * std::sqrt(maxMs > 0 ? ms / maxMs : 0); };

    QString s;
    // QString::arg replaces every occurrence of the lowest-numbered placeholder left, so one value
    // fills both the view box and the width. The other templates here reuse numbers in the same
    // way.
    s += QStringLiteral(
             "<svg class=\"chart\" viewBox=\"0 0 %1 %2\" width=\"%1\" height=\"%2\" role=\"img\" "
             "aria-label=\"perceived colour difference against GIF size\" "
             "xmlns=\"http://www.w3.org/2000/svg\">\n")
             .arg(W)
             .arg(H);
    s += QStringLiteral(
             "<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#fbfbfd\" "
             "stroke=\"#d5d8e0\"/>\n")
             .arg(left)
             .arg(top)
             .arg(plotW)
             .arg(plotH);
    // The half step of slack keeps the last grid line when the repeated additions end a hair above
    // xTop.
    for (double v = 0; v <= xTop + xStep / 2; v += xStep) {
        s += QStringLiteral(
                 "<line x1=\"%1\" x2=\"%1\" y1=\"%2\" y2=\"%3\" stroke=\"#e6e8ee\"/>"
                 "<text x=\"%1\" y=\"%4\" class=\"tick\" text-anchor=\"middle\">%5</text>\n")
                 .arg(X(v), 0, 'f', 1)
                 .arg(top)
                 .arg(top + plotH)
                 .arg(top + plotH + 16)
                 .arg(v, 0, 'g', 6);
    }
    for (double v = 0; v <= yTop + yStep / 2; v += yStep) {
        s += QStringLiteral(
                 "<line x1=\"%1\" x2=\"%2\" y1=\"%3\" y2=\"%3\" stroke=\"#e6e8ee\"/>"
                 "<text x=\"%4\" y=\"%5\" class=\"tick\" text-anchor=\"end\">%6</text>\n")
                 .arg(left)
                 .arg(left + plotW)
                 .arg(Y(v), 0, 'f', 1)
                 .arg(left - 8)
                 .arg(Y(v) + 4, 0, 'f', 1)
                 .arg(v, 0, 'g', 6);
    }
    s += QStringLiteral(
             "<text x=\"%1\" y=\"%2\" class=\"axis\" text-anchor=\"middle\">GIF size "
             "(kB) → smaller is better</text>\n")
             .arg(left + plotW / 2)
             .arg(H - 14);
    s += QStringLiteral(
             "<text transform=\"translate(18 %1) rotate(-90)\" class=\"axis\" "
             "text-anchor=\"middle\">perceived ΔE (lower is better)</text>\n")
             .arg(top + plotH / 2);
    s += QStringLiteral("<text x=\"%1\" y=\"%2\" class=\"better\">★ better</text>\n")
             .arg(left + 8)
             .arg(top + 18);

    // The front, left to right.
    std::vector<size_t> onFront;
    for (size_t i : good)
        if (front[i]) onFront.push_back(i);
    // A polyline joins its points in the order given, so unsorted ones would zigzag. Along the
    // front a larger file comes with a smaller difference, so the line climbs to the right.
    std::sort(onFront.begin(), onFront.end(),
              [&](size_t a, size_t b) { return rows[a].gifBytes < rows[b].gifBytes; });
    // A single point has nothing to join.
    if (onFront.size() > 1) {
        QString points;
        for (size_t i : onFront)
            points += QStringLiteral("%1,%2 ")
                          .arg(X(double(rows[i].gifBytes) / kKilobyte), 0, 'f', 1)
                          .arg(Y(Seen(rows[i])), 0, 'f', 1);
        s += QStringLiteral(
                 "<polyline points=\"%1\" fill=\"none\" stroke=\"#1e9e6a\" "
                 "stroke-width=\"2\" stroke-dasharray=\"6 4\" opacity=\"0.7\"/>\n")
                 .arg(points.trimmed());
    }
    // Big dots first, so the small ones stay visible on top.
    std::vector<size_t> order = good;
    // SVG paints later elements over earlier ones, so the slowest methods, which have the largest
    // radii, are written first.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return TotalMs(rows[a]) > TotalMs(rows[b]); });
    for (size_t i : order) {
        const Row& r = rows[i];
        const double cx = X(double(r.gifBytes) / kKilobyte), cy = Y(Seen(r));
        // The name comes first in the tooltip but carries the highest number, because arg fills
        // the lowest number first and would search text already inserted for further placeholders.
        s += QStringLiteral(
                 "<circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"%4\" fill-opacity=\"0.75\" "
                 "stroke=\"%5\" stroke-width=\"%6\"><title>%10: perceived ΔE %7, GIF %8, %9"
                 "</title></circle>\n")
                 .arg(cx, 0, 'f', 1)
                 .arg(cy, 0, 'f', 1)
                 .arg(R(TotalMs(r)), 0, 'f', 1)
                 .arg(QLatin1String(kFamilyColour[Family(r.method)]))
                 .arg(front[i] ? QStringLiteral("#123") : QStringLiteral("#fff"))
                 .arg(front[i] ? 2 : 1)
                 .arg(Seen(r), 0, 'f', 3)
                 .arg(Kb(r.gifBytes))
                 .arg(Ms(TotalMs(r)))
                 .arg(Escape(r.method));  // last: a '%' in the name is not a placeholder
    }
    // Labels beside their dots, each in the first of a few places (right, left, above, below,
    // then further down and up) where it meets no other label or dot and stays in the plot.
    struct Box {
        // Corners in SVG units, y0 being the upper edge. The comparisons in Meets are strict, so
        // boxes that merely share an edge do not collide.
        double x0, y0, x1, y1;
        bool Meets(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    };
    // Filled with the dots first, so that no label is placed without knowing all of them; labels
    // join as they are placed, which gives earlier rows the first choice.
    std::vector<Box> taken;
    for (size_t i : good) {
        const double cx = X(double(rows[i].gifBytes) / kKilobyte), cy = Y(Seen(rows[i]));
        // A box at 80% of the radius lets a label graze the rim or the empty corners of the square
        // around a circle.
        const double r = R(TotalMs(rows[i])) * 0.8;
        taken.push_back({cx - r, cy - r, cx + r, cy + r});
    }
    for (size_t i : good) {
        const Row& r = rows[i];
        const double cx = X(double(r.gifBytes) / kKilobyte), cy = Y(Seen(r));
        const double rad = R(TotalMs(r));
        // Text cannot be measured here, so the width is estimated from the number of characters at
        // the 12px label font; front labels are bold and so wider. "optimal" counts as 7 * 7.4 =
        // 51.8 on the front and 48.3 elsewhere. A change of font size in kStyle needs new factors.
        const double w = double(r.method.size()) * (front[i] ? 7.4 : 6.9), h = 14;
        // Upper left corners of the candidate boxes, in order of preference. Those left of the dot
        // subtract the label's width, so that its end, not its start, is beside the dot.
        const double places[][2] = {
            {cx + rad + 4, cy - h / 2},         {cx - rad - 4 - w, cy - h / 2},
            {cx - w / 2, cy - rad - 2 - h},     {cx - w / 2, cy + rad + 2},
            {cx + rad + 4, cy + h / 2 + 2},     {cx + rad + 4, cy - 1.5 * h - 2},
            {cx - rad - 4 - w, cy + h / 2 + 2}, {cx - rad - 4 - w, cy - 1.5 * h - 2},
            {cx - w / 2, cy + rad + 2 + h},     {cx - w / 2, cy - rad - 2 - 2 * h},
        };
        // The place to the right is also the fallback: if none of the ten fits, the label goes
        // there even if it overlaps, as a dot without a name would be worse.
        Box chosen{places[0][0], places[0][1], places[0][0] + w, places[0][1] + h};
        for (const auto& p : places) {
            const Box b{p[0], p[1], p[0] + w, p[1] + h};
            if (b.x0 < left + 2 || b.x1 > left + plotW - 2 || b.y0 < top + 2 ||
                b.y1 > top + plotH - 2)
                continue;
            if (std::any_of(taken.begin(), taken.end(), [&](const Box& t) { return t.Meets(b); }))
                continue;
            chosen = b;
            break;
        }
        // A fallback label is recorded too, so that later ones keep away from it.
        taken.push_back(chosen);
        // SVG places text by its baseline, not its top, hence the bottom edge less 3 for the
        // descenders. The name is filled in last, so a '%' in it is left alone.
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" class=\"label%3\">%4</text>\n")
                 .arg(chosen.x0, 0, 'f', 1)
                 .arg(chosen.y1 - 3, 0, 'f', 1)
                 .arg(front[i] ? QStringLiteral(" front") : QString())
                 .arg(Escape(r.method));
    }
    // Legend: the families present, the dot sizes, the front.
    double ly = top + 6;
    const double lx = left + plotW + 24;
    // Only colours that occur in the chart get a legend line, and `ly` moves down only for those,
    // so there are no gaps.
    bool present[kFamilies] = {};
    for (size_t i : good) present[Family(rows[i].method)] = true;
    for (int f = 0; f < kFamilies; ++f) {
        if (!present[f]) continue;
        s += QStringLiteral(
                 "<circle cx=\"%1\" cy=\"%2\" r=\"6\" fill=\"%3\" fill-opacity=\"0.75\"/>"
                 "<text x=\"%4\" y=\"%5\" class=\"legend\">%6</text>\n")
                 .arg(lx)
                 .arg(ly + 6)
                 .arg(QLatin1String(kFamilyColour[f]))
                 .arg(lx + 14)
                 .arg(ly + 10)
                 .arg(QLatin1String(kFamilyName[f]));
        ly += 22;
    }
    ly += 10;
    s += QStringLiteral("<text x=\"%1\" y=\"%2\" class=\"legend\">dot size: time</text>\n")
             .arg(lx - 6)
             .arg(ly + 4);
    ly += 20;
    // Sample dots for a tenth of the longest time and for the longest itself, drawn with the same
    // R as the chart: radii of about 9.1 and 18.
    for (double f : {0.1, 1.0}) {
        const double ms = maxMs * f;
        s += QStringLiteral(
                 "<circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"none\" stroke=\"#778\"/>"
                 "<text x=\"%4\" y=\"%5\" class=\"legend\">%6</text>\n")
                 .arg(lx + 12)
                 .arg(ly + R(ms))
                 .arg(R(ms), 0, 'f', 1)
                 .arg(lx + 36)
                 .arg(ly + R(ms) + 4, 0, 'f', 1)
                 .arg(Ms(ms));
        // The centre lies one radius below `ly`, so the next entry starts a whole diameter further
        // down, plus a gap of 10.
        ly += 2 * R(ms) + 10;
    }
    // Colour, width and dashes repeat those of the front's polyline and have to change with it.
    s += QStringLiteral(
             "<line x1=\"%1\" x2=\"%2\" y1=\"%3\" y2=\"%3\" stroke=\"#1e9e6a\" "
             "stroke-width=\"2\" stroke-dasharray=\"6 4\"/>"
             "<text x=\"%4\" y=\"%5\" class=\"legend\">best trade-offs</text>\n")
             .arg(lx - 6)
             .arg(lx + 18)
             .arg(ly + 6)
             .arg(lx + 24)
             .arg(ly + 10);
    s += QStringLiteral("</svg>\n");
    return s;
}

// The %1 in the .crops rule is filled by Html with the crop width. Any other '%' followed by a
// digit would be taken for a placeholder as well; the plain "100%" values are followed by a
// semicolon and stay as they are. The short class names are the ones that Html, Tags and Chart
// write out.
const char kStyle[] = R"(
:root { color-scheme: light; }
body { font: 15px/1.45 "DejaVu Sans", "Liberation Sans", Arial, sans-serif; color: #1d2330;
       background: #f3f4f7; margin: 0; }
main { max-width: 1180px; margin: 0 auto; padding: 22px 28px 40px; }
h1 { font-size: 24px; margin: 0 0 2px; }
h2 { font-size: 17px; margin: 28px 0 10px; }
.sub { color: #5a6275; margin: 0 0 18px; }
.cards { display: grid; grid-template-columns: repeat(3, 1fr); gap: 14px; }
.card { background: #fff; border-radius: 10px; padding: 14px 18px; border-top: 5px solid;
        box-shadow: 0 1px 3px rgba(0,0,0,.08); }
.card .k { font-size: 13px; text-transform: uppercase; letter-spacing: .06em; color: #5a6275; }
.card .v { font-size: 21px; font-weight: bold; margin: 2px 0; word-break: break-all; }
.card .d { color: #3b4252; }
.q { border-color: #1e9e6a; } .s { border-color: #2f6fd6; } .f { border-color: #e0a024; }
.panel { background: #fff; border-radius: 10px; padding: 14px 18px;
         box-shadow: 0 1px 3px rgba(0,0,0,.08); }
svg.chart { max-width: 100%; height: auto; display: block; }
svg .tick { font-size: 12px; fill: #6a7185; }
svg .axis { font-size: 13px; fill: #3b4252; }
svg .label { font-size: 12px; fill: #3b4252; }
svg .label.front { font-weight: bold; fill: #111; }
svg .legend { font-size: 12px; fill: #3b4252; }
svg .better { font-size: 13px; fill: #1e9e6a; font-weight: bold; }
table { border-collapse: collapse; width: 100%; font-size: 14px; }
th, td { padding: 6px 9px; text-align: right; border-bottom: 1px solid #e6e8ee;
         white-space: nowrap; }
th { font-size: 12px; text-transform: uppercase; letter-spacing: .04em; color: #5a6275; }
th:first-child, td:first-child { text-align: left; }
td.m { font-weight: bold; }
tr.front td.m::after { content: " ◆"; color: #1e9e6a; }
td.bq { background: #d9f2e6; font-weight: bold; }
td.bs { background: #dce8fb; font-weight: bold; }
td.bf { background: #fbeecf; font-weight: bold; }
.bar { display: inline-block; height: 6px; border-radius: 3px; background: #9aa3b8;
       vertical-align: middle; margin-right: 6px; }
.note { color: #5a6275; font-size: 13px; margin: 8px 0 0; }
.crops { display: grid; grid-template-columns: repeat(auto-fill, minmax(%1px, 1fr)); gap: 14px; }
figure { margin: 0; background: #fff; border-radius: 8px; padding: 8px;
         box-shadow: 0 1px 3px rgba(0,0,0,.08); }
figure img { display: block; image-rendering: pixelated; max-width: 100%; height: auto; }
figure a { display: block; }
figcaption { font-size: 13px; margin-top: 6px; }
figcaption b { display: block; word-break: break-all; }
.tag { display: inline-block; font-size: 11px; padding: 0 6px; border-radius: 8px;
       margin-right: 4px; color: #fff; }
.tq { background: #1e9e6a; } .ts { background: #2f6fd6; } .tf { background: #c98a10; }
)";

// For a picture with alpha only: a checkerboard under the crops' clear pixels, drawn by the
// page's own style so that the PNGs stay the files `dither` writes.
const char kCheckerStyle[] =
    R"(.crops.alpha img { background: repeating-conic-gradient(#c8ccd4 0 25%, #fff 0 50%) 0 0 / 16px 16px; }
)";

// One row can earn several tags. When no row has a GIF length, `smallest` is rows.size() and
// matches nothing.
QString Tags(size_t i, size_t bestQ, size_t smallest, size_t fastest) {
    QString t;
    if (i == bestQ) t += QStringLiteral("<span class=\"tag tq\">best quality</span>");
    if (i == smallest) t += QStringLiteral("<span class=\"tag ts\">smallest GIF</span>");
    if (i == fastest) t += QStringLiteral("<span class=\"tag tf\">fastest</span>");
    return t;
}

// `alpha` says whether the picture really has transparent pixels; it switches on the checkerboard
// and the closing note. `crop` and `smooth` must be the regions Write cut the PNGs from, because
// their size and position are printed and set as image dimensions.
QString Html(const Page& page, const cDIB& picture, const Region& crop, const Region& smooth,
             const std::vector<Row>& rows, bool alpha) {
    const std::vector<size_t> good = Good(rows);
    QString h;
    // Both texts go in through one arg call, which replaces in a single pass: a '%1' in the file's
    // name stays text. The style needs its own arg first, for the crop width.
    h += QStringLiteral(
             "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
             "<title>PaletteLab comparison: %1</title>\n<style>%2</style>\n</head>\n"
             "<body>\n<main>\n")
             .arg(Escape(page.inputName),
                  QString::fromUtf8(kStyle).arg(page.cropWidth) +
                      (alpha ? QString::fromUtf8(kCheckerStyle) : QString()));
    // The arg calls bind to the last literal alone, so the name added before it is never searched
    // for placeholders.
    h += QStringLiteral("<h1>") + Escape(page.inputName) +
         QStringLiteral(
             "</h1>\n<p class=\"sub\">%1 × %2 pixels · %3 ways of reducing it · "
             "adaptive palettes of up to %4 colours · quality against the original, sizes "
             "of the files <code>palettelab dither</code> writes (PNG at "
             "<code>--png-compression %5</code>)</p>\n")
             .arg(picture.Width())
             .arg(picture.Height())
             .arg(rows.size())
             .arg(page.colors)
             .arg(QLatin1String(PngCompressionName(page.pngCompression)));
    // Has to come before the first BestBy, which needs at least one row.
    if (good.empty()) {
        h += QStringLiteral(
            "<p>No way of reducing the picture succeeded.</p>\n</main>\n</body>\n"
            "</html>\n");
        return h;
    }
    // The rows with a GIF length: all of them, or none for a picture too large for a GIF.
    std::vector<size_t> sized;
    for (size_t i : good)
        if (rows[i].gifBytes >= 0) sized.push_back(i);
    const size_t bestQ = BestBy(rows, good, Seen);
    // rows.size() stands for "no smallest GIF". The card below tests for it before indexing, while
    // the tags and table cells simply never match it.
    const size_t smallest =
        sized.empty() ? rows.size() : BestBy(rows, sized, [](const Row& r) { return r.gifBytes; });
    const size_t fastest = BestBy(rows, good, [](const Row& r) { return TotalMs(r); });
    // Works on `sized` because a negative length would count as the smallest file and dominate
    // real ones.
    const std::vector<bool> front = Front(rows, sized);

    // `detail` goes in as it is, so it must already be valid HTML; the method name is escaped
    // here.
    const auto card = [&](const char* cls, const char* what, size_t i, const QString& detail) {
        return QStringLiteral(
                   "<div class=\"card %1\"><div class=\"k\">%2</div><div class=\"v\">%3"
                   "</div><div class=\"d\">%4</div></div>\n")
            .arg(QLatin1String(cls), QLatin1String(what), Escape(rows[i].method), detail);
    };
    h += QStringLiteral("<div class=\"cards\">\n");
    h += card("q", "Best quality", bestQ,
              QStringLiteral("perceived ΔE %1 · mean ΔE00 %2 · PSNR %3 dB · GIF %4 · %5")
                  .arg(Fixed(Seen(rows[bestQ]), 3), Fixed(rows[bestQ].quality.meanDeltaE00, 3),
                       PsnrText(rows[bestQ].quality.psnr), GifKb(rows[bestQ].gifBytes),
                       Ms(TotalMs(rows[bestQ]))));
    if (smallest < rows.size())
        h += card("s", "Smallest GIF", smallest,
                  QStringLiteral("%1 · perceived ΔE %2 · %3")
                      .arg(Kb(rows[smallest].gifBytes), Fixed(Seen(rows[smallest]), 3),
                           Ms(TotalMs(rows[smallest]))));
    // Each way is timed once: the card says so rather than claim more than one run shows.
    h += card("f", "Fastest (one run)", fastest,
              QStringLiteral("%1 (palette %2 + remap %3) · perceived ΔE %4")
                  .arg(Ms(TotalMs(rows[fastest])), Ms(rows[fastest].paletteMs),
                       Ms(rows[fastest].remapMs), Fixed(Seen(rows[fastest]), 3)));
    h += QStringLiteral("</div>\n");
    h += QStringLiteral(
             "<p class=\"note\">Quality is the <b>perceived</b> colour difference (S-CIELAB): "
             "both pictures are blurred as the eye blurs them when viewed at %1 pixels per "
             "degree (40 is a desktop screen at arm's length, the picture at 1:1), then "
             "compared by CIEDE2000, so a dither's fine noise counts as little as it shows and "
             "bands as "
             "much.</p>\n")
             .arg(page.viewingPpd, 0, 'g', 6);

    if (!sized.empty()) {
        h += QStringLiteral("<h2>Quality against size</h2>\n<div class=\"panel\">\n");
        h += Chart(rows, sized, front);
        h += QStringLiteral(
            "<p class=\"note\">Up and to the left is better. The dashed line joins "
            "the best trade-offs: no other way is both smaller and closer to the "
            "original. A dot's size is the time of its palette and remap.</p>\n"
            "</div>\n");
    }

    // The table, best quality first.
    std::vector<size_t> sorted = good;
    // Being stable, the sort puts the same row first that BestBy chose as best, even when several
    // tie.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](size_t a, size_t b) { return Seen(rows[a]) < Seen(rows[b]); });
    // The starting values keep the bar widths below from dividing by zero when the differences are
    // all zero or no row has a GIF length; the -1 style lengths never raise the maximum.
    int64_t maxGif = 1;
    double maxDe = 1e-9;
    for (size_t i : good) {
        maxGif = std::max(maxGif, rows[i].gifBytes);
        maxDe = std::max(maxDe, Seen(rows[i]));
    }
    // Unlike the three winners named on the cards, these columns go unmarked when their figures
    // are all equal.
    const size_t bestMeanDe =
        StrictBestBy(rows, good, [](const Row& r) { return r.quality.meanDeltaE00; });
    // Negated because a higher ratio is better, while the search looks for the lowest key.
    const size_t bestPsnr = StrictBestBy(rows, good, [](const Row& r) { return -r.quality.psnr; });
    const size_t smallestBmp = StrictBestBy(rows, good, [](const Row& r) { return r.bmpBytes; });
    const size_t smallestPng = StrictBestBy(rows, good, [](const Row& r) { return r.pngBytes; });
    const size_t fastestPalette =
        StrictBestBy(rows, good, [](const Row& r) { return r.paletteMs; });
    const size_t fastestRemap = StrictBestBy(rows, good, [](const Row& r) { return r.remapMs; });
    h += QStringLiteral(
        "<h2>Every way, best quality first</h2>\n<div class=\"panel\">\n<table>\n<thead><tr>"
        "<th>method</th><th>colours</th><th>perceived ΔE</th><th>mean ΔE00</th><th>PSNR dB</th>"
        "<th>GIF</th>"
        "<th>PNG</th><th>BMP</th><th>palette</th><th>remap</th><th>total</th></tr></thead>\n"
        "<tbody>\n");
    // Takes finished HTML, as the text may carry a bar in front of the number; nothing is escaped
    // here.
    const auto cell = [](bool best, const char* cls, const QString& text) {
        return best ? QStringLiteral("<td class=\"%1\">%2</td>").arg(QLatin1String(cls), text)
                    : QStringLiteral("<td>%1</td>").arg(text);
    };
    for (size_t i : sorted) {
        const Row& r = rows[i];
        // Bars are relative to the worst row, which gets 60 pixels: a ΔE of 1.5 against a maximum
        // of 3 gives 30.
        const QString deBar = QStringLiteral("<span class=\"bar\" style=\"width:%1px\"></span>")
                                  .arg(int(std::lround(60.0 * Seen(r) / maxDe)));
        const QString gifBar =
            r.gifBytes < 0 ? QString()
                           : QStringLiteral("<span class=\"bar\" style=\"width:%1px\"></span>")
                                 .arg(int(std::lround(60.0 * double(r.gifBytes) / double(maxGif))));
        // The name is added by concatenation, outside the templates, so a '%' in it has no effect.
        // front[i] is false for a row without a GIF length, so such rows get no diamond.
        h += QStringLiteral("<tr%1><td class=\"m\">")
                 .arg(front[i] ? QStringLiteral(" class=\"front\"") : QString()) +
             Escape(r.method) + QStringLiteral("</td><td>%1</td>").arg(r.colorsUsed);
        h += cell(i == bestQ, "bq", deBar + Fixed(Seen(r), 3));
        h += cell(i == bestMeanDe, "bq", Fixed(r.quality.meanDeltaE00, 3));
        h += cell(i == bestPsnr, "bq", PsnrText(r.quality.psnr));
        h += cell(i == smallest, "bs", gifBar + GifKb(r.gifBytes));
        h += cell(i == smallestPng, "bs", r.pngBytes < 0 ? QStringLiteral("—") : Kb(r.pngBytes));
        h += cell(i == smallestBmp, "bs", Kb(r.bmpBytes));
        h += cell(i == fastestPalette, "bf", Ms(r.paletteMs));
        h += cell(i == fastestRemap, "bf", Ms(r.remapMs));
        h += cell(i == fastest, "bf", Ms(TotalMs(r)));
        h += QStringLiteral("</tr>\n");
    }
    h += QStringLiteral(
        "</tbody>\n</table>\n<p class=\"note\">Green: the best quality; blue: the "
        "smallest file; amber: the fastest. ◆ marks the best trade-offs of the "
        "chart. Sizes are of the files <code>palettelab dither</code> writes "
        "(GIF without palette compaction); times are one run's.</p>\n</div>\n");

    // Two crops: the most detailed region shows texture, the smoothest gradient shows banding.
    const auto crops = [&](const QString& heading, const Region& region, bool smoothCrop) {
        QString c = QStringLiteral(
                        "<h2>%1 %2 × %3 region at 1:1 (x %4, y %5)</h2>\n"
                        "<div class=\"crops%6\">\n")
                        .arg(heading)
                        .arg(region.width)
                        .arg(region.height)
                        .arg(region.x)
                        .arg(region.y)
                        .arg(alpha ? QStringLiteral(" alpha") : QString());
        const auto figure = [&](size_t i, const QString& method, const QString& title,
                                const QString& caption) {
            // Must pick the same name function that Write uses for this region, or the image link
            // would lead nowhere.
            const QString cropped =
                smoothCrop ? SmoothCropName(i, method) : PictureName(i, method, true);
            // The names need no escaping, as PictureName leaves only lowercase letters, digits,
            // '-' and its own ending. Title and caption go in together at the end, so a '%' in a
            // method's name is not searched again.
            return QStringLiteral(
                       "<figure><a href=\"%1\" title=\"the whole picture\"><img src=\"%2\" "
                       "width=\"%3\" height=\"%4\" alt=\"%5\"></a><figcaption><b>%5</b>%6"
                       "</figcaption></figure>\n")
                .arg(PictureName(i, method, false), cropped)
                .arg(region.width)
                .arg(region.height)
                .arg(Escape(title), caption);
        };
        // With an empty method the name functions ignore the index and return the names of the
        // original's files.
        c += figure(0, QString(), QStringLiteral("original"), QStringLiteral("true colour"));
        for (size_t i : sorted) {
            const Row& r = rows[i];
            c += figure(
                i, r.method, r.method,
                Tags(i, bestQ, smallest, fastest) + QStringLiteral("perceived ΔE %1 · GIF %2")
                                                        .arg(Fixed(Seen(r), 3), GifKb(r.gifBytes)));
        }
        return c + QStringLiteral("</div>\n");
    };
    h += crops(QStringLiteral("The most detailed"), crop, false);
    h += crops(QStringLiteral("The smoothest gradient (where banding shows first):"), smooth, true);
    h += QStringLiteral(
        "<p class=\"note\">Each picture links to the whole result (the "
        "PNG <code>palettelab dither --png</code> writes).");
    if (alpha)
        h += QStringLiteral(
            " The picture has transparent areas: the crops show a checkerboard through them. The "
            "ways with alpha keep it; the others see the picture over black, and every figure is "
            "the worse of the result and the original laid over black and over white.");
    h += QStringLiteral("</p>\n</main>\n</body>\n</html>\n");
    return h;
}

// The view type holds a writable pointer, hence the cast. It borrows the pixels and must not
// outlive `d`, and a view of a const picture must not be written through; Write flattens a clone
// of its own for that reason.
PixelView32 View32(const cDIB& d) {
    return {const_cast<uint8_t*>(d.lpBits()), d.BytesPerScanline(), d.Width(), d.Height()};
}

// Runs the encoder into the file at dir/name, atomically.
template <class Encode>
Status WriteFile(const QString& dir, const QString& name, QString* failedPath, Encode&& encode) {
    // `encode` gets the open sink and returns a Status. `failedPath` may be null and is touched
    // only on failure, so the caller can name the file that could not be written.
    const QString path = QDir(dir).filePath(name);
    Status s = SaveToFile(LocalPath(path), std::forward<Encode>(encode));
    if (!s.ok() && failedPath) *failedPath = path;
    return s;
}

}  // namespace

QString SmoothCropName(size_t index, const QString& method) {
    // The 9 characters cut off are "-crop.png", so "03-wu-crop.png" becomes "03-wu-smooth.png". If
    // PictureName's ending changes, this count has to follow.
    return PictureName(index, method, true).chopped(9) + QStringLiteral("-smooth.png");
}

QString PictureName(size_t index, const QString& method, bool crop) {
    // Both names for one picture differ only in this ending.
    const QString tail = crop ? QStringLiteral("-crop.png") : QStringLiteral(".png");
    if (method.isEmpty()) return QStringLiteral("original") + tail;
    // Letters, digits and '-' only, so a palette file's path makes a plain name too.
    QString slug;
    for (const QChar c : method) {
        // Only lowercase ASCII letters and digits are kept; a run of anything else becomes a
        // single '-'. Thus "file:/tmp/a.gpl" gives "file-tmp-a-gpl".
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (plain)
            slug += c;
        else if (!slug.endsWith(QLatin1Char('-')))
            slug += QLatin1Char('-');
        // Bounds the length of the file name for long paths. Names that become equal by the cut or
        // the replacement still differ by their number.
        if (slug.size() >= 40) break;
    }
    while (slug.endsWith(QLatin1Char('-'))) slug.chop(1);
    // Counts from 1 with at least two digits, so a listing of the folder follows the order of the
    // rows: index 2 with "wu" gives "03-wu.png".
    return QStringLiteral("%1-%2%3").arg(index + 1, 2, 10, QLatin1Char('0')).arg(slug, tail);
}

// Stops at the first file that fails and returns its status; files already saved stay in the
// folder. Since index.html comes last, a new page is written only after the pictures it shows.
Status Write(const QString& dir, const Page& page, const cDIB& picture,
             const std::vector<Compare::Row>& rows, QString* failedPath) {
    // A picture with alpha: the original keeps it, and the regions are found on the picture as
    // the ways without alpha see it (over black), whatever colour its clear pixels carry.
    const bool alpha = picture.HasAlpha() && !SpreadOfAlpha(View32(picture)).opaque();
    // Declared outside the branch because `seen` may refer to it until the regions have been
    // found.
    cDIB flattened;
    if (alpha) {
        picture.CloneTo(flattened);
        // CloneTo is followed by a test of the handle, as a large picture may not fit in memory
        // twice. The copy is needed because the original is still to be written with its alpha.
        if (!flattened.hDIB()) return Status(ErrorCode::OutOfMemory, "out of memory for the page");
        FlattenOverMatte(View32(flattened), flattened.Backdrop());
    }
    const cDIB& seen = alpha ? flattened : picture;
    // The regions are chosen once and used for the original and all results, so the crops in a
    // gallery show the same spot and can be compared directly.
    const Region crop = MostDetailedRegion(View32(seen), page.cropWidth, page.cropHeight);
    const Region smooth = SmoothestGradientRegion(View32(seen), page.cropWidth, page.cropHeight);
    PixelView32 original = View32(picture);
    Status s = WriteFile(dir, PictureName(0, QString(), false), failedPath,
                         [&](ByteSink& sink) { return EncodeRgbPNG(sink, original, alpha); });
    if (!s.ok()) return s;
    for (const auto& [region, name] : {std::pair{crop, PictureName(0, QString(), true)},
                                       std::pair{smooth, SmoothCropName(0, QString())}}) {
        // A crop copies no pixels: the base moves to the region's first pixel and the stride
        // stays, because the rows are still a full picture row apart. With a stride of 4000, x 10
        // and y 2 the base moves by 2 * 4000 + 10 * 4 = 8040 bytes.
        PixelView32 originalCrop = original;
        originalCrop.base += ptrdiff_t(region.y) * original.stride + ptrdiff_t(region.x) * 4;
        originalCrop.width = region.width;
        originalCrop.height = region.height;
        s = WriteFile(dir, name, failedPath,
                      [&](ByteSink& sink) { return EncodeRgbPNG(sink, originalCrop, alpha); });
        if (!s.ok()) return s;
    }

    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // A failed way has no pixels to save, and Html leaves it out as well. The index still
        // counts it, so the numbers in the file names can have gaps.
        if (!r.status.ok() || !r.reduction) continue;
        const cDIB& result = *r.reduction->result;
        // A way that kept alpha: its entries with their alpha, into PNGs with tRNS.
        const bool keptAlpha = !r.reduction->alphaEntries.empty();
        // The span borrows its entries from the row's reduction, which outlives this turn of the
        // loop.
        const std::span<const RgbQuad> entries =
            keptAlpha ? std::span<const RgbQuad>(r.reduction->alphaEntries)
                      : r.reduction->colors.entries();
        // Shared by the crops and, as a starting point, the whole picture. The page's compression
        // setting goes only into the copy made for the whole picture, whose size the page reports.
        PngOptions cropPng;
        cropPng.paletteAlpha = keptAlpha;
        const PixelView8 whole = mGIFSave::MapPixelView8(result);
        s = WriteFile(dir, PictureName(i, r.method, false), failedPath, [&](ByteSink& sink) {
            // Bytes that were already encoded are written as they are, which saves compressing the
            // picture a second time.
            if (r.png)
                return sink.Write(r.png->data(), r.png->size()) ? Status::Ok() : SinkFailed();
            PngOptions png = cropPng;
            png.compression = page.pngCompression;
            return EncodePNG(sink, whole, entries, png);
        });
        if (!s.ok()) return s;
        for (const auto& [region, name] : {std::pair{crop, PictureName(i, r.method, true)},
                                           std::pair{smooth, SmoothCropName(i, r.method)}}) {
            PixelView8 cropView = whole;
            // One byte per pixel here, a palette index, so x is not multiplied by 4 as for the
            // original. The crop keeps the full palette, and its indices stay valid unchanged.
            cropView.base += ptrdiff_t(region.y) * whole.stride + region.x;
            cropView.width = region.width;
            cropView.height = region.height;
            s = WriteFile(dir, name, failedPath, [&](ByteSink& sink) {
                return EncodePNG(sink, cropView, entries, cropPng);
            });
            if (!s.ok()) return s;
        }
    }

    // Encoded as UTF-8 to match the charset the page declares; the length passed on is therefore
    // that of the bytes, not of the QString.
    const QByteArray html = Html(page, picture, crop, smooth, rows, alpha).toUtf8();
    return WriteFile(dir, QStringLiteral("index.html"), failedPath, [&](ByteSink& sink) {
        return sink.Write(html.constData(), size_t(html.size())) ? Status::Ok() : SinkFailed();
    });
}

}  // namespace CompareReport
