/*
 * Conversion to Lab and comparison in Lab are separate stages here. The constructor fills a
 * 256-entry table once, so converting an 8-bit colour takes three lookups, a matrix and a
 * cube-root curve, while XYZ input enters at the curve. DeltaE00 takes Lab values from either
 * route and keeps no state.
 */
#include "quality/Ciede2000.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// The two branches meet at the knee, both giving about 0.2069 there. The straight part avoids the
// cube root's endless slope at 0 and gives 16/116 for t = 0, which makes L exactly the 0 that
// black needs.
double LabCurve(double t) {
    return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}

}  // namespace

SrgbToLab::SrgbToLab() {
    for (int32_t v = 0; v < 256; ++v) {
        const double c = v / 255.0;
        linear_[v] = c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92;
    }
}

LabColor SrgbToLab::operator()(uint8_t r, uint8_t g, uint8_t b) const {
    const double lr = linear_[r], lg = linear_[g], lb = linear_[b];
    const double x = (0.412453 * lr + 0.357580 * lg + 0.180423 * lb) / 0.95047;
    const double y = 0.212671 * lr + 0.715160 * lg + 0.072169 * lb;
    const double z = (0.019334 * lr + 0.119193 * lg + 0.950227 * lb) / 1.08883;
    const double fx = LabCurve(x), fy = LabCurve(y), fz = LabCurve(z);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

LabColor XyzToLab(double x, double y, double z) {
    const double fx = LabCurve(x / 0.95047), fy = LabCurve(y), fz = LabCurve(z / 1.08883);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double DeltaE00(const LabColor& p, const LabColor& q) {
    constexpr double k25to7 = 6103515625.0;  // 25^7
    const double c1 = std::sqrt(p.a * p.a + p.b * p.b), c2 = std::sqrt(q.a * q.a + q.b * q.b);
    const double cMean = (c1 + c2) / 2.0;
    const double cMean7 = std::pow(cMean, 7.0);
    // g is 0.5 for greys and fades to 0 as chroma grows (about 0.15 at mean chroma 25), so a is
    // stretched mostly near the grey axis.
    const double g = 0.5 * (1.0 - std::sqrt(cMean7 / (cMean7 + k25to7)));
    const double a1 = (1.0 + g) * p.a, a2 = (1.0 + g) * q.a;
    const double c1p = std::sqrt(a1 * a1 + p.b * p.b), c2p = std::sqrt(a2 * a2 + q.b * q.b);
    // Hue angles in degrees 0..360; a grey has hue 0.
    double h1 = (a1 == 0.0 && p.b == 0.0) ? 0.0 : std::atan2(p.b, a1) / kDeg;
    double h2 = (a2 == 0.0 && q.b == 0.0) ? 0.0 : std::atan2(q.b, a2) / kDeg;
    if (h1 < 0.0) h1 += 360.0;
    if (h2 < 0.0) h2 += 360.0;

    const double dL = q.L - p.L;
    const double dC = c2p - c1p;
    const double cc = c1p * c2p;
    // Stays 0 when either colour is grey, since a grey's hue means nothing. Otherwise the shorter
    // way round is taken: hues 350 and 10 give -340, then 20.
    double dh = 0.0;
    if (cc != 0.0) {
        dh = h2 - h1;
        if (dh > 180.0) dh -= 360.0;
        if (dh < -180.0) dh += 360.0;
    }
    const double dH = 2.0 * std::sqrt(cc) * std::sin(dh * kDeg / 2.0);

    const double lMean = (p.L + q.L) / 2.0;
    const double cpMean = (c1p + c2p) / 2.0;
    // With a grey its hue is 0, so the sum is simply the other colour's hue. Otherwise the mean
    // must lie on the shorter arc: 350 and 10 give 0, not 180.
    double hMean = h1 + h2;
    if (cc != 0.0) {
        if (std::fabs(h1 - h2) <= 180.0)
            hMean = (h1 + h2) / 2.0;
        else if (h1 + h2 < 360.0)
            hMean = (h1 + h2 + 360.0) / 2.0;
        else
            hMean = (h1 + h2 - 360.0) / 2.0;
    }
    const double t =
        1.0 - 0.17 * std::cos((hMean - 30.0) * kDeg) + 0.24 * std::cos(2.0 * hMean * kDeg) +
        0.32 * std::cos((3.0 * hMean + 6.0) * kDeg) - 0.20 * std::cos((4.0 * hMean - 63.0) * kDeg);
    const double dTheta = 30.0 * std::exp(-((hMean - 275.0) / 25.0) * ((hMean - 275.0) / 25.0));
    const double cpMean7 = std::pow(cpMean, 7.0);
    const double rc = 2.0 * std::sqrt(cpMean7 / (cpMean7 + k25to7));
    const double l50 = (lMean - 50.0) * (lMean - 50.0);
    const double sl = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
    const double sc = 1.0 + 0.045 * cpMean;
    const double sh = 1.0 + 0.015 * cpMean * t;
    const double rt = -std::sin(2.0 * dTheta * kDeg) * rc;
    const double tl = dL / sl, tc = dC / sc, th = dH / sh;
    // rt is never beyond about 1.73 in size (2 sin 60), so the sum can fall below zero only by
    // rounding; the max keeps that from becoming a NaN.
    return std::sqrt(std::max(0.0, tl * tl + tc * tc + th * th + rt * tc * th));
}
