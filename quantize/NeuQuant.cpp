#include "quantize/NeuQuant.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "quantize/PaletteFile.h"

namespace {

// Fixed point of the network: colours in 1/16 of a level; frequencies and biases in 1/65536.
constexpr int32_t kColourShift = 4;
constexpr int32_t kFreqShift = 16;
constexpr int32_t kFreqOne = 1 << kFreqShift;
constexpr int32_t kBetaShift = 10;  // a winner's frequency moves 1/1024 of the way
constexpr int32_t kBeta = kFreqOne >> kBetaShift;
constexpr int32_t kGammaShift = 10;  // the bias is 1024 times the frequency's shortfall
constexpr int32_t kBetaGamma = kFreqOne << (kGammaShift - kBetaShift);
// Learning rate in 1/1024, the neighbourhood's weights in 1/256, the radius in 1/64.
constexpr int32_t kAlphaShift = 10;
constexpr int32_t kAlphaOne = 1 << kAlphaShift;
constexpr int32_t kRadWeightShift = 8;
constexpr int32_t kRadiusShift = 6;
constexpr int32_t kCycles = 100;         // the rate and the radius shrink this many times
constexpr int32_t kRadiusDecrease = 30;  // by 1/30 of the radius each time
// Step primes, the first the pixel count does not divide is used.
constexpr int32_t kPrimes[] = {499, 491, 487, 503};
// Pictures of fewer pixels are learned from whole.
constexpr int64_t kMinSampledPixels = 503;

struct Neuron {
    int32_t c[3];  // blue, green, red in 1/16 of a level
    int32_t freq, bias;
};

class Network {
  public:
    explicit Network(int32_t size) : n_(size_t(size)) {
        for (int32_t i = 0; i < size; ++i) {
            Neuron& v = n_[size_t(i)];
            v.c[0] = v.c[1] = v.c[2] = (i << (kColourShift + 8)) / size;
            v.freq = kFreqOne / size;
            v.bias = 0;
        }
    }

    // The neuron that learns from a colour: the nearest less its bias. Every neuron's frequency
    // decays and its bias grows; the nearest's frequency gains and its bias falls.
    int32_t Contest(const int32_t* c) {
        int32_t best = INT32_MAX, bestBiased = INT32_MAX, bestPos = 0, bestBiasedPos = 0;
        for (size_t i = 0; i < n_.size(); ++i) {
            Neuron& v = n_[i];
            const int32_t d =
                std::abs(v.c[0] - c[0]) + std::abs(v.c[1] - c[1]) + std::abs(v.c[2] - c[2]);
            if (d < best) best = d, bestPos = int32_t(i);
            const int32_t biased = d - (v.bias >> (kFreqShift - kColourShift));
            if (biased < bestBiased) bestBiased = biased, bestBiasedPos = int32_t(i);
            const int32_t decay = v.freq >> kBetaShift;
            v.freq -= decay;
            v.bias += decay << kGammaShift;
        }
        n_[size_t(bestPos)].freq += kBeta;
        n_[size_t(bestPos)].bias -= kBetaGamma;
        return bestBiasedPos;
    }

    // Moves neuron i by alpha / 1024 of the way to the colour.
    void Move(int32_t i, int32_t alpha, const int32_t* c) {
        Neuron& v = n_[size_t(i)];
        for (int32_t k = 0; k < 3; ++k)
            v.c[k] -= int32_t(int64_t(alpha) * (v.c[k] - c[k]) / kAlphaOne);
    }

    // Moves the neighbours within `rad` of neuron i along the chain, by weight[m] / 2^18 for
    // the neighbours m places away.
    void MoveNeighbours(int32_t i, int32_t rad, const std::vector<int32_t>& weight,
                        const int32_t* c) {
        const int32_t size = int32_t(n_.size());
        const int32_t lo = std::max(i - rad, -1), hi = std::min(i + rad, size);
        int32_t up = i + 1, down = i - 1;
        for (int32_t m = 1; up < hi || down > lo; ++m) {
            const int64_t a = weight[size_t(m)];
            for (const int32_t j : {up, down}) {
                if (j == up ? j >= hi : j <= lo) continue;
                Neuron& v = n_[size_t(j)];
                for (int32_t k = 0; k < 3; ++k)
                    v.c[k] -= int32_t(a * (v.c[k] - c[k]) /
                                      (int64_t(1) << (kAlphaShift + kRadWeightShift)));
            }
            ++up, --down;
        }
    }

    std::vector<RgbQuad> Palette() const {
        std::vector<RgbQuad> out;
        for (const Neuron& v : n_) {
            uint8_t ch[3];
            for (int32_t k = 0; k < 3; ++k)
                ch[k] = uint8_t(
                    std::clamp((v.c[k] + (1 << (kColourShift - 1))) >> kColourShift, 0, 255));
            out.push_back({ch[0], ch[1], ch[2], 0});
        }
        return out;
    }

  private:
    std::vector<Neuron> n_;
};

// weight[m] = alpha x (rad^2 - m^2) / rad^2 in 1/256, for m < rad.
void NeighbourWeights(int32_t alpha, int32_t rad, std::vector<int32_t>& weight) {
    weight.assign(size_t(std::max(rad, 1)) + 1, 0);
    for (int32_t m = 0; m < rad; ++m)
        weight[size_t(m)] =
            int32_t(int64_t(alpha) * (((int64_t(rad) * rad - int64_t(m) * m) << kRadWeightShift) /
                                      (int64_t(rad) * rad)));
}

}  // namespace

Result<std::vector<RgbQuad>> BuildNeuQuantPalette(const PixelView32& picture, int32_t colors,
                                                  int32_t sampleFactor, const CancelToken& cancel) {
    if (colors < 2 || colors > 256)
        return Status(ErrorCode::InvalidArgument, "NeuQuant: 2 to 256 colours");
    if (sampleFactor < 1 || sampleFactor > kNeuQuantMaxSample)
        return Status(ErrorCode::InvalidArgument, "NeuQuant: a sampling factor of 1 to 30");
    if (picture.width <= 0 || picture.height <= 0)
        return Status(ErrorCode::InvalidArgument, "NeuQuant: an empty picture");
    Result<std::vector<RgbQuad>> exact = DistinctColors(picture, colors);
    if (exact.ok() || exact.status.code() != ErrorCode::TooLarge) return exact;

    const int64_t pixels = int64_t(picture.width) * picture.height;
    if (pixels < kMinSampledPixels) sampleFactor = 1;
    int64_t step = 0;
    for (const int32_t p : kPrimes)
        if (pixels % p != 0) {
            step = p;
            break;
        }
    const int64_t samples = pixels / sampleFactor;
    const int64_t delta = std::max<int64_t>(1, samples / kCycles);
    const int32_t alphaDecrease = 30 + (sampleFactor - 1) / 3;

    Network net(colors);
    int32_t alpha = kAlphaOne;
    int32_t radius = (colors >> 3) << kRadiusShift;
    auto radOf = [](int32_t r) {
        const int32_t rad = r >> kRadiusShift;
        return rad <= 1 ? 0 : rad;
    };
    int32_t rad = radOf(radius);
    std::vector<int32_t> weight;
    NeighbourWeights(alpha, rad, weight);
    int64_t pos = 0;
    int32_t untilRow = picture.width;  // samples left before the next look at the token
    for (int64_t i = 0; i < samples;) {
        const uint8_t* p = picture.row(int32_t(pos / picture.width))[pos % picture.width];
        const int32_t c[3] = {int32_t(p[0]) << kColourShift, int32_t(p[1]) << kColourShift,
                              int32_t(p[2]) << kColourShift};
        const int32_t j = net.Contest(c);
        net.Move(j, alpha, c);
        if (rad) net.MoveNeighbours(j, rad, weight, c);
        pos = (pos + step) % pixels;
        if (--untilRow == 0) {
            untilRow = picture.width;
            cancel.AddRows(1);
            if (cancel.Cancelled()) return CancelToken::CancelledStatus();
        }
        if (++i % delta == 0) {
            alpha -= alpha / alphaDecrease;
            radius -= radius / kRadiusDecrease;
            rad = radOf(radius);
            NeighbourWeights(alpha, rad, weight);
        }
    }
    return net.Palette();
}
