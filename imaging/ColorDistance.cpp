/*
 * Maps channel values onto the axes where colour distances are measured, unchanged or along a
 * weighed power curve. The integer tables are rounded from the same real-valued curve that callers
 * can evaluate and invert.
 */
#include "imaging/ColorDistance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

constexpr double kExponent = 1.2;
constexpr double kWeights[3] = {0.7, 1.0, 0.6};
constexpr double kScale = 2000.0;

// Clamping keeps negative bases out of pow; green 128 gives about 874.65, which the table rounds
// to 875.
double CurveOf(int32_t c, double value) {
    return kWeights[c] * kScale * std::pow(std::clamp(value, 0.0, 255.0) / 255.0, kExponent);
}

ChannelAxes MakeIdentity() {
    ChannelAxes a{};
    for (auto& axis : a)
        for (int32_t v = 0; v < 256; ++v) axis[size_t(v)] = v;
    return a;
}

ChannelAxes MakePerceptual() {
    ChannelAxes a{};
    // Blue has the smallest step, about 1.55 from 0 to 1, so rounding never merges two levels.
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t v = 0; v < 256; ++v)
            a[size_t(c)][size_t(v)] = int32_t(std::lround(PerceptualAxis(c, double(v))));
    return a;
}

}  // namespace

double PerceptualAxis(int32_t c, double value) {
    // Whole levels (exact colours, the corners of cells) from a table of the same values.
    static const auto wholeLevels = [] {
        std::array<std::array<double, 256>, 3> t{};
        for (int32_t ch = 0; ch < 3; ++ch)
            for (int32_t v = 0; v < 256; ++v) t[size_t(ch)][size_t(v)] = CurveOf(ch, double(v));
        return t;
    }();
    if (value >= 0.0 && value <= 255.0 && value == std::floor(value))
        return wholeLevels[size_t(c)][size_t(value)];
    return CurveOf(c, value);
}

// Negative input gives 0, but input above the channel's maximum gives more than 255, so callers
// must clamp.
double PerceptualAxisInverse(int32_t c, double axis) {
    const double t = std::max(0.0, axis) / (kWeights[c] * kScale);
    return 255.0 * std::pow(t, 1.0 / kExponent);
}

// Both tables are built on the first call and last until exit.
const ChannelAxes& AxesOf(ColorDistance distance) {
    static const ChannelAxes identity = MakeIdentity();
    static const ChannelAxes perceptual = MakePerceptual();
    return distance == ColorDistance::Perceptual ? perceptual : identity;
}

const char* NameOf(ColorDistance distance) {
    return distance == ColorDistance::Perceptual ? "perceptual" : "rgb";
}

// Matching is case-sensitive; an unknown name leaves distance untouched.
bool DistanceOfName(const char* name, ColorDistance& distance) {
    if (std::strcmp(name, "rgb") == 0) {
        distance = ColorDistance::Rgb;
        return true;
    }
    if (std::strcmp(name, "perceptual") == 0) {
        distance = ColorDistance::Perceptual;
        return true;
    }
    return false;
}
