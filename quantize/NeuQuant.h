#pragma once
// Dekker's self-organising network (1994): a one-dimensional chain of `colors` neurons, started
// along the grey axis, learns from a sample of the picture's pixels. Each sample moves the
// winning neuron (the nearest by the sum of the channels' differences, less a bias that favours
// neurons seldom chosen, so none is left unused) towards it, and its neighbours along the chain
// less and less with their distance; the learning rate and the neighbourhood's radius shrink as
// the sample goes on. The palette is the neurons' colours, rounded.
//
// The sample is every `sampleFactor`-th pixel (1: all of them; up to 30), taken by stepping
// through the pixels by a prime the pixel count does not divide, so that it is spread over the
// picture: the factor is the speed setting. Whole-number arithmetic throughout, so the palette
// is the same everywhere. A picture of no more colours than asked gets exactly its colours, as
// the refined palette does.

#include <cstdint>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "io/CancelToken.h"
#include "io/Status.h"

inline constexpr int32_t kNeuQuantDefaultSample = 10;
inline constexpr int32_t kNeuQuantMaxSample = 30;

// colors 2..256, sampleFactor 1..30. The learning is long on a large picture (over a second at
// 24 MP): each picture width of samples learnt counts as a row done, and the token is looked at
// after it; once it is cancelled the result is Cancelled.
Result<std::vector<RgbQuad>> BuildNeuQuantPalette(const PixelView32& picture, int32_t colors,
                                                  int32_t sampleFactor = kNeuQuantDefaultSample,
                                                  const CancelToken& cancel = {});
